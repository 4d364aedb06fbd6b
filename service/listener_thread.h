#pragma once
// The listener: the service's reverse channel for requests that concern the
// service as a whole (liveness, a scan of the COM ports, registers to add to
// the connection list). Announces itself with request 1051.

#include <memory>
#include <string>

#include "common/thread.h"
#include "protocol/batch.h"
#include "protocol/client.h"
#include "protocol/server_transport.h"
#include "service/cash_register_thread.h"

namespace zq::service {

class TGlobalThread;

class TListenerThread : public Thread {
 public:
  explicit TListenerThread(TGlobalThread& supervisor, WorkerOptions options = {});
  ~TListenerThread() override;

  protocol::TJClient& client() { return *client_; }
  // One pushed request (types 2, 3, 4).
  void ExecuteRequest(protocol::TRequest& request);
  void ScanComPorts(protocol::TRequest& request);
  void AddRegisters(protocol::TRequest& request);

 protected:
  void execute() override;
  void onTerminate() override { wake_.raise(); }

 private:
  void runPass();
  // The pause after a pass: until the server sends or a period falls due.
  void idleWait();
  void renewServerLink();
  bool waitAfterFailure();
  const ServiceTiming& timing() const;

  TGlobalThread& supervisor_;
  WorkerOptions options_;
  std::unique_ptr<protocol::TJClient> client_;
  std::unique_ptr<protocol::TServerTransport> transport_;
  // Raised by terminate(): ends a wait on the server's socket.
  WakeSignal wake_;
};

}  // namespace zq::service
