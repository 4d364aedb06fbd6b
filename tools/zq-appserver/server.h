#pragma once
// The emulator's network side: one epoll loop over the protocol port, the
// control port and every connection. Client connections log in, send batches
// and get replies; after request 1050 or 1051 a connection becomes a reverse
// channel that batches are pushed to (from the control port).

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/batch.h"
#include "protocol/scrambler.h"
#include "tools/zq-appserver/database.h"
#include "tools/zq-appserver/faults.h"
#include "tools/zq-appserver/log.h"
#include "tools/zq-appserver/options.h"
#include "tools/zq-appserver/request_handler.h"

namespace zq::appserver {

class Server {
 public:
  Server(ServerOptions options, Log& log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the database, loads users and the init SQL, binds both ports.
  void start();
  int port() const { return port_; }
  int controlPort() const { return controlPort_; }
  // Serves until stop() is called.
  void run();
  // Safe from a signal handler and from other threads.
  void stop();

  struct Peer;
  struct Control;
  struct PushJob;

 private:
  // epoll bookkeeping: what an event's data stands for.
  enum class Kind : std::uint64_t { Listener = 1, ControlListener, Wake, Peer, Control };

  void acceptPeers();
  void acceptControls();
  void onPeerReadable(Peer& p);
  void processPeer(Peer& p);
  void processLogin(Peer& p);
  void processBatches(Peer& p);
  void processReverse(Peer& p);
  void finishLogin(Peer& p, const std::string& login, const std::string& password);
  void closeAfterFlush(Peer& p, const std::string& reason);
  void queue(Peer& p, std::string plain);
  void queueKey(Peer& p, const std::string& key);
  void pump(Peer& p);
  void flush(Peer& p);
  void closePeer(Peer& p, const std::string& why);

  void onControlReadable(Control& c);
  void handleControlLine(Control& c, const std::string& line);
  nlohmann::json runControlCommand(Control& c, const nlohmann::json& cmd, bool& deferred);
  void sendControl(std::uint64_t controlId, const nlohmann::json& reply);
  void flushControl(Control& c);
  void closeControl(Control& c);

  void submitPush(std::unique_ptr<PushJob> job);
  void startNextPush(Peer& channel);
  void finishPush(Peer& channel, const std::string& failure);
  void failPush(PushJob& job, const std::string& why);
  Peer* channelFor(const std::string& key);

  static bool unfinishedInput(const Peer& p);
  void runTimers();
  int nextTimeoutMs();
  void setWriteInterest(int fd, std::uint64_t tag, bool want);

  ServerOptions options_;
  Log& log_;
  std::unique_ptr<Database> db_;
  Faults faults_;
  std::unique_ptr<RequestHandler> handler_;

  int epoll_ = -1;
  int listener_ = -1;
  int controlListener_ = -1;
  int wake_ = -1;
  int port_ = 0;
  int controlPort_ = 0;
  std::atomic<bool> stopping_{false};

  std::uint64_t nextId_ = 1;
  std::unordered_map<std::uint64_t, std::unique_ptr<Peer>> peers_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Control>> controls_;
  std::map<std::string, std::uint64_t> channels_;  // reverse-channel key -> peer
  std::vector<std::unique_ptr<PushJob>> waiting_;  // pushes waiting for their channel
};

}  // namespace zq::appserver
