#pragma once
// A scripted application-server peer for the protocol tests. It speaks the
// server side byte by byte from hand-written bytes and its own scrambler, so
// that what it checks does not come from the code under test.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/tcp_socket.h"

namespace peer {

// "51 01 00 00" -> bytes; blanks are optional separators.
std::string hex(std::string_view text);
std::string toHex(std::string_view bytes);
// Hand-made value forms: a short string (tag 1) and a one-byte integer (tag 4).
std::string str(std::string_view s);
std::string int8(int v);

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The protocol's stream scrambling, one direction.
class Chain {
 public:
  void setKey(std::string key) { key_ = std::move(key); }
  std::string apply(std::string_view bytes, bool sending);

 private:
  std::string key_;
  unsigned position_ = 0;
  unsigned previous_ = 0;
};

class Connection {
 public:
  explicit Connection(zq::TcpSocket socket) : socket_(std::move(socket)) {}

  // Exactly n bytes (unscrambled when a key is set) or Failure after timeoutMs.
  std::string read(std::size_t n, int timeoutMs = 5000);
  // Reads bytes.size() bytes and fails unless they are these.
  void expect(std::string_view bytes, std::string_view what = "bytes");
  void send(std::string_view bytes);
  // Bypasses the scrambling (never used by a real server; for broken peers).
  void sendRaw(std::string_view bytes);
  // Keeps both chains' positions, as the protocol does.
  void setKey(const std::string& key) {
    in_.setKey(key);
    out_.setKey(key);
  }
  // Both chains start again from zero under a new key.
  void restart(const std::string& key) {
    in_ = Chain();
    out_ = Chain();
    setKey(key);
  }
  // True when the other side closed (or reset) within timeoutMs, reading
  // and discarding anything still in flight.
  bool waitClosed(int timeoutMs = 5000, std::string* leftover = nullptr);
  // True when nothing arrives within ms.
  bool quiet(int ms) { return !socket_.waitEvent(ms); }
  void close() { socket_.close(); }

 private:
  zq::TcpSocket socket_;
  Chain in_;
  Chain out_;
};

// Listens on the loopback; run() plays a script on its own thread; finish()
// joins and returns what went wrong ("" when the script passed).
class ScriptedPeer {
 public:
  ScriptedPeer();
  ~ScriptedPeer();
  int port() const { return listener_.port(); }
  std::string portText() const { return std::to_string(port()); }

  void run(std::function<void(ScriptedPeer&)> script);
  std::string finish();

  Connection accept(int timeoutMs = 5000);
  // Fails the script unless no connection arrives within timeoutMs.
  void expectNoConnection(int timeoutMs);

 private:
  zq::TcpListener listener_;
  std::thread thread_;
  std::mutex mutex_;
  std::string failures_;
};

// The server side of the login: greeting, identification, challenge under
// the seed, credentials under seed + challenge, then the verdict bytes
// (plain, scrambled here). Leaves the connection keyed for the session.
struct LoginScript {
  std::string serverType = "ZQ";
  int serverId = 7;
  std::string version = "2.1.5";
  std::string seed = "abcd";
  std::string identification;  // expected, CRs included
  std::string login = "user";
  std::string password = "secret";
  std::string verdict = hex("04 00 04 05") + str("ok");
};
void serveLogin(Connection& c, const LoginScript& s);

}  // namespace peer
