#pragma once
// One connection of the protocol port without its socket: the bytes received
// and not yet used, the output queue and its scrambling, and the state
// machine over them. The client logs in (identification, six random bytes,
// credentials), then sends batches and gets replies; after request 1050 or
// 1051 the connection is a reverse channel, where the server pushes batches
// and the client replies. The server feeds the received bytes in, sends what
// pump() scrambled and acts on the steps process() reports.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "protocol/batch.h"
#include "protocol/result_set.h"
#include "protocol/scrambler.h"
#include "tools/zq-appserver/database.h"
#include "tools/zq-appserver/faults.h"
#include "tools/zq-appserver/log.h"
#include "tools/zq-appserver/options.h"
#include "tools/zq-appserver/request_handler.h"

namespace zq::appserver {

// Result sets a pushed request may bring back.
inline constexpr std::size_t kResultSetsPerRequest = 4;

// Input over --max-message (or a login value over its own limit).
class MessageTooLarge : public Error {
 public:
  MessageTooLarge() : Error("message larger than the limit") {}
};

// What the connections share of the server.
struct ConnectionServices {
  const ServerOptions& options;
  Log& log;
  Faults& faults;
  Database& db;
  RequestHandler& handler;
  std::function<std::int64_t()> clock;  // milliseconds, monotonic
};

enum class PeerState { Identification, Challenge, Credentials, Ready, Reverse, Closing, Closed };

// A batch for a reverse channel, from the control port or the keep-alive.
struct PushJob {
  std::uint64_t controlId = 0;  // 0: the server's own keep-alive
  nlohmann::json requestId;
  std::string key;
  std::unique_ptr<protocol::TRequestBatch> batch;
  std::vector<std::unique_ptr<protocol::MemoryResultSet>> sets;
  std::int64_t timeoutMs = 0;
  std::int64_t waitUntilMs = 0;
  std::uint8_t number = 0;
  std::int64_t sentMs = 0;
};

// One piece of output: plain bytes, a file offer read as it goes out, or the
// key the bytes after it are scrambled with.
struct OutItem {
  enum class Type { Bytes, File, Key } type = Type::Bytes;
  std::string data;  // Bytes: plain bytes; Key: the new sending key
  UniqueFd file;
  std::int64_t offset = 0;
  std::int64_t remaining = 0;
  std::int64_t dropAfter = -1;
  std::int64_t sent = 0;
};

class Connection {
 public:
  // What handling the input came to.
  enum class Step {
    Idle,          // the input is used up or ends inside a unit
    NewChannel,    // the connection has just become the reverse channel channelKey
    PushAnswered,  // the reply to inFlight is in
  };

  // Queues the greeting: server type, server ID, version, seed.
  Connection(std::uint64_t id, std::string address, ConnectionServices& services);

  bool closed() const { return state == PeerState::Closed; }
  // A message begun and not finished.
  bool unfinishedInput() const;

  // Bytes from the socket (dropped once the connection is closing).
  void received(const char* data, std::size_t n);
  // Takes in every whole unit of the input, up to the first step the server
  // has to act on. Raises MessageTooLarge or the decoders' errors for input
  // that ends the connection.
  Step process();

  // The next pushed batch goes out when none is waiting for its reply; false
  // when none went.
  bool startNextPush();
  // Output ends with what is queued; the client gets a few seconds to read it.
  void closeAfterFlush(const std::string& reason);

  // Scrambles queued output onto wire up to a high-water mark, reading
  // offered files on the way. Returns why the connection has to close at
  // once (empty: it need not).
  std::string pump();
  // What pump() left for the socket.
  std::string_view pendingWire() const { return std::string_view(wire_).substr(wirePos_); }
  void sent(std::size_t n) { wirePos_ += n; }
  // Output queued but not yet on wire (pump() has more to do).
  bool moreToPump() const;

  const std::uint64_t id;
  const std::string address;
  const std::string who;  // "#id", the prefix of its log lines
  PeerState state = PeerState::Identification;
  std::string login;
  std::string closeReason;
  bool closeWhenFlushed = false;
  std::int64_t holdUntilMs = 0;
  std::int64_t loginDeadlineMs = 0;
  std::int64_t lastActivityMs = 0;
  std::deque<OutItem> out;

  // As a reverse channel.
  std::string channelKey;
  std::string channelLabel;
  std::deque<std::unique_ptr<PushJob>> pushes;
  std::unique_ptr<PushJob> inFlight;
  std::int64_t pushDeadlineMs = 0;

 private:
  std::int64_t now() const { return services_.clock(); }
  void queue(std::string plain);
  void queueKey(const std::string& key);

  bool readLogin();
  void finishLogin(const std::string& login, const std::string& password);
  std::optional<Step> readBatch();
  bool readReply();

  // The plain bytes of the input from its position on, at most limit + 1 of
  // them (one past the limit shows a unit is too large).
  std::string_view plainInput(std::size_t limit);
  // The first `count` values of the input, once they are all in.
  bool takeValues(std::size_t count, std::size_t limit, std::vector<protocol::Value>& values);
  // Uses up n bytes of the input and carries the receiving chain past them.
  void use(std::size_t n);

  ConnectionServices& services_;
  std::string seed_, challenge_;
  std::string recvKey_;
  protocol::ScrambleState recvState_;
  std::string sendKey_;
  protocol::ScrambleState sendState_;

  std::string raw_;  // received, not yet used (scrambled as it came)
  std::size_t rawPos_ = 0;
  std::size_t needed_ = 0;  // no use looking again before raw_ holds this many
  // The input from rawPos_ on, unscrambled under the receiving key, and the
  // chain after it. Bytes past a unit are unscrambled again once it is used,
  // maybe under a new key.
  std::string plain_;
  protocol::ScrambleState plainState_;
  // The batch being read.
  std::optional<protocol::BatchDecoder> batch_;

  std::string wire_;  // scrambled, not yet sent
  std::size_t wirePos_ = 0;
  std::uint8_t pushNo_ = 0;
};

}  // namespace zq::appserver
