#pragma once
// The emulator's network side: one epoll loop over the protocol port, the
// control port and every connection. What a protocol connection says and
// answers is its Connection's business (connection.h); this class moves the
// bytes, keeps the time-outs and the reverse channels, and hands pushes from
// the control port (control.cpp) to the channels.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/tcp_socket.h"
#include "tools/zq-appserver/connection.h"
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
  int port() const { return listener_.port(); }
  int controlPort() const { return controlListener_.port(); }
  // Serves until stop() is called.
  void run();
  // Safe from a signal handler and from other threads.
  void stop();

  // The answer to one control line as a control connection would get it
  // (nothing for a push, whose answer comes later and here goes nowhere).
  // After start(); for tests and the fuzz target, without the loop running.
  std::optional<nlohmann::json> answerControlLine(const std::string& line);

 private:
  // A protocol connection with its socket.
  struct Peer : Connection {
    using Connection::Connection;
    int fd = -1;
    bool writeInterest = false;
  };
  // A connection of the control port: JSON lines in and out.
  struct Control {
    std::uint64_t id = 0;
    int fd = -1;
    std::string in;
    std::string out;
    std::size_t outPos = 0;
    bool writeInterest = false;
    bool closed = false;
  };
  // The commands of the control port (control.cpp).
  struct ControlCommands;

  // epoll bookkeeping: what an event's data stands for.
  enum class Kind : std::uint64_t { Listener = 1, ControlListener, Wake, Peer, Control };
  static std::uint64_t tagOf(std::uint64_t id, Kind kind) {
    return (id << 3) | static_cast<std::uint64_t>(kind);
  }
  // EPOLL_CTL_ADD/MOD/DEL; the system's error text when it failed, else empty.
  std::string watch(int op, int fd, std::uint64_t tag, bool wantWrite);
  // Asks for EPOLLOUT while output waits, and stops asking once it is out;
  // the system's error text when that failed.
  std::string setWriteInterest(int fd, std::uint64_t tag, bool& interest, bool want);

  void acceptPeers();
  void onPeerReadable(Peer& p);
  void processPeer(Peer& p);
  void flush(Peer& p);
  void closePeer(Peer& p, const std::string& why);

  void addChannel(Peer& p);
  Peer* channelFor(const std::string& key);
  void submitPush(std::unique_ptr<PushJob> job);
  void startNextPush(Peer& channel);
  void finishPush(Peer& channel);
  void failPush(PushJob& job, const std::string& why);

  void acceptControls();
  void onControlReadable(Control& c);
  void handleControlLine(Control& c, const std::string& line);
  std::optional<nlohmann::json> controlReply(Control& c, const std::string& line);
  void sendControl(std::uint64_t controlId, const nlohmann::json& reply);
  void flushControl(Control& c);
  void closeControl(Control& c, const std::string& why = std::string());

  void runTimers();
  int nextTimeoutMs();
  std::int64_t now() const { return clock_(); }

  ServerOptions options_;
  Log& log_;
  std::function<std::int64_t()> clock_{monotonicMs};
  std::unique_ptr<Database> db_;
  Faults faults_;
  std::unique_ptr<RequestHandler> handler_;
  std::unique_ptr<ConnectionServices> services_;

  int epoll_ = -1;
  int wake_ = -1;
  TcpListener listener_;
  TcpListener controlListener_;
  std::atomic<bool> stopping_{false};

  std::uint64_t nextId_ = 1;
  std::unordered_map<std::uint64_t, std::unique_ptr<Peer>> peers_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Control>> controls_;
  std::map<std::string, std::uint64_t> channels_;  // reverse-channel key -> peer
  std::vector<std::unique_ptr<PushJob>> waiting_;  // pushes waiting for their channel
};

}  // namespace zq::appserver
