#pragma once
// The supervisor: owns what every thread of the service shares (paths,
// settings, the cash-server number, the log, the check history) and starts
// and stops the long-lived threads.

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

#include "common/thread.h"
#include "service/check_history.h"
#include "service/service_config.h"
#include "service/service_log.h"
#include "service/timing.h"

namespace zq::service {

class TGlobalThread;

// Makes one of the long-lived threads (main, listener) for a supervisor. The
// thread is returned suspended; the supervisor resumes it.
using ThreadMaker = std::function<std::unique_ptr<Thread>(TGlobalThread&)>;

struct SupervisorOptions {
  std::string baseDir;  // with its trailing separator
  ServiceTiming timing;
  std::string passwordKeyDefault = std::string(kStoredPasswordKey);
  ThreadMaker makeMainThread;      // empty: no main thread is started
  ThreadMaker makeListenerThread;  // empty: no listener thread is started
};

class TGlobalThread : public Thread {
 public:
  explicit TGlobalThread(SupervisorOptions options);
  ~TGlobalThread() override;

  const std::string& connectionListPath() const { return connectionListPath_; }
  const std::string& configPath() const { return configPath_; }
  const std::string& logPath() const { return logPath_; }
  const std::string& historyDir() const { return historyDir_; }
  const ServiceConfig& config() const { return config_; }
  const ServiceTiming& timing() const { return options_.timing; }
  TCheckCreationHistory& history() { return *history_; }
  Thread* mainThread() const { return mainThread_.get(); }
  Thread* listenerThread() const { return listenerThread_.get(); }

  int GetServerID() const;
  void SetServerID(int id);
  void WriteToLog(const std::string& text) { log_.write(text); }

 protected:
  void execute() override;

 private:
  // Steps 4 to 7 of the start-up; false when the run ends there.
  bool startUp();
  void stopThreads();

  SupervisorOptions options_;
  std::string connectionListPath_;
  std::string configPath_;
  std::string logPath_;
  std::string historyDir_;
  ServiceLog log_;
  std::unique_ptr<TCheckCreationHistory> history_;
  ServiceConfig config_;
  mutable std::shared_mutex serverIDLock_;
  int cashServerID_ = 0;
  std::unique_ptr<Thread> mainThread_;
  std::unique_ptr<Thread> listenerThread_;
};

}  // namespace zq::service
