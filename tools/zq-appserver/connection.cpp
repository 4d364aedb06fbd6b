/*
 * Runs one client's session: a login handshake, then request batches, and, when a handler asks for
 * it, a reverse channel where the server pushes batches and reads the replies. Incoming bytes pile
 * up in raw_ through received(). process() descrambles them lazily through plainInput, measures a
 * whole message before decoding it, and commits it with use(), which moves the receive cipher
 * state forward. Outgoing data and key switches queue in order in out, and pump() scrambles them
 * into wire_, switching keys at exactly the point a Key item sits in the stream.
 */
#include "tools/zq-appserver/connection.h"

#include <unistd.h>

#include <algorithm>

#include "common/text.h"
#include "protocol/byte_io.h"
#include "protocol/value_codec.h"
#include "tools/zq-appserver/message_extent.h"
#include "tools/zq-appserver/password_hash.h"

namespace zq::appserver {

using protocol::TRequestBatch;
using protocol::Value;

namespace {

constexpr std::size_t kCompactAfter = 64 * 1024;
constexpr std::size_t kFileChunk = 64 * 1024;
// Scrambled bytes kept ready for the socket; file offers are read lazily.
constexpr std::size_t kWireHighWater = 256 * 1024;
// Login values are capped below the general message limit as well.
constexpr std::size_t kMaxLoginValue = 64 * 1024;
// A client that stops reading after its last answer is not waited for long.
constexpr std::int64_t kClosingGraceMs = 5000;
// "Wrong user name or password."
constexpr const char* kWrongCredentials = "Неверное имя пользователя или пароль.";

std::string encoded(const Value& v) {
  std::string out;
  protocol::encodeValue(out, v);
  return out;
}

}  // namespace

// The greeting carries four values: server type, id, version and the random seed. That seed later
// keys both directions.
Connection::Connection(std::uint64_t id, std::string address, ConnectionServices& services)
    : id(id), address(std::move(address)), who("#" + std::to_string(id)), services_(services) {
  const ServerOptions& o = services_.options;
  loginDeadlineMs = now() + static_cast<std::int64_t>(o.loginTimeoutSeconds * 1000.0);
  lastActivityMs = now();
  seed_ = randomBytes(static_cast<std::size_t>(o.seedLength));
  queue(encoded(Value(o.serverType)) + encoded(Value(o.serverId)) +
        encoded(Value(o.serverVersion)) + encoded(Value(seed_)));
}

// A Ready connection with batch_ set is partway through reading a batch.
bool Connection::unfinishedInput() const {
  return rawPos_ < raw_.size() || (batch_ && state == PeerState::Ready);
}

void Connection::received(const char* data, std::size_t n) {
  lastActivityMs = now();
  // Bytes that arrive while closing are dropped.
  if (state != PeerState::Closing) raw_.append(data, n);
}

// --- input

Connection::Step Connection::process() {
  // needed_ is an absolute offset into raw_ set by an incomplete read. The loop does not try again
  // until that many bytes exist. Several login steps or batches can be handled in one call, but a
  // reverse reply ends the call.
  while (state != PeerState::Closing && state != PeerState::Closed && rawPos_ < raw_.size() &&
         raw_.size() >= needed_) {
    switch (state) {
      case PeerState::Identification:
      case PeerState::Challenge:
      case PeerState::Credentials:
        if (!readLogin()) return Step::Idle;
        break;
      case PeerState::Ready:
        if (const auto step = readBatch()) return *step;
        break;
      case PeerState::Reverse:
        return readReply() ? Step::PushAnswered : Step::Idle;
      default:
        return Step::Idle;
    }
  }
  return Step::Idle;
}

// The receive key changes only after the value has been consumed with use(), so each value is
// descrambled under the key that was in force when the client sent it.
bool Connection::readLogin() {
  const std::size_t limit = std::min(kMaxLoginValue, services_.options.maxMessageBytes);
  std::vector<Value> values;
  switch (state) {
    case PeerState::Identification: {
      if (!takeValues(1, limit, values)) return false;
      std::string shown = values[0].toString();
      // Carriage returns would break the log line.
      std::replace(shown.begin(), shown.end(), '\r', ' ');
      services_.log.line(who + " client " + logText(shown));
      recvKey_ = seed_;
      state = PeerState::Challenge;
      return true;
    }
    case PeerState::Challenge:
      if (!takeValues(1, limit, values)) return false;
      challenge_ = values[0].toString();
      recvKey_ = seed_ + challenge_;
      state = PeerState::Credentials;
      return true;
    case PeerState::Credentials:
      if (!takeValues(2, limit, values)) return false;
      finishLogin(values[0].toString(), values[1].toString());
      return true;
    default:
      return false;
  }
}

void Connection::finishLogin(const std::string& user, const std::string& password) {
  // Both directions go on under the seed and the client's six bytes; the
  // greeting went out plain, so the sending chain starts here.
  queueKey(seed_ + challenge_);
  std::string refusal;
  std::string reason;
  // The fault hook is checked before the password, so it refuses even valid users.
  if (auto injected = services_.faults.refuseLogin()) {
    refusal = *injected;
    reason = "refused by fault";
  } else if (!services_.db.checkUser(user, password)) {
    refusal = ru(kWrongCredentials);
    reason = "wrong user name or password";
  }
  if (!refusal.empty()) {
    services_.log.line(who + " login " + logText(user) + " refused: " + reason);
    // A refusal is 1 and a message; acceptance is 0, the connection id as int32, and an empty
    // string.
    queue(encoded(Value(1)) + encoded(Value(refusal)));
    closeAfterFlush("login refused");
    return;
  }
  login = user;
  state = PeerState::Ready;
  loginDeadlineMs = 0;
  services_.log.line(who + " login " + logText(user) + " accepted");
  queue(encoded(Value(0)) + encoded(Value(static_cast<std::int32_t>(id))) +
        encoded(Value(std::string())));
}

std::optional<Connection::Step> Connection::readBatch() {
  const std::size_t limit = services_.options.maxMessageBytes;
  // batch_ keeps the partial reader between calls and is handed the whole descrambled input each
  // time.
  if (!batch_) batch_.emplace(true);  // the main connection takes the long parameter count
  std::unique_ptr<TRequestBatch> batch = batch_->read(plainInput(limit));
  if (!batch) {
    // A message declared longer than the limit is refused at once instead of being waited for.
    if (batch_->needed() > limit) throw MessageTooLarge();
    needed_ = rawPos_ + batch_->needed();
    return Step::Idle;
  }
  const std::size_t used = batch_->consumed();
  if (used > limit) throw MessageTooLarge();
  const std::uint8_t number = batch_->number();
  batch_.reset();
  use(used);

  BatchOutcome o = services_.handler.handle(*batch, number, login, who);
  if (o.stallMs > 0) {
    services_.log.line(who + " holding the reply for " + std::to_string(o.stallMs) + " ms (fault)");
    holdUntilMs = now() + o.stallMs;
  }
  // The size value goes out even when no bytes remain. Files and their sizes are queued before the
  // reply, so their data reaches the wire ahead of it.
  for (FileOffer& f : o.files) {
    queue(encoded(Value(f.size)));
    if (f.size > f.offset) {
      OutItem item;
      item.type = OutItem::Type::File;
      item.file = std::move(f.file);
      item.offset = f.offset;
      item.remaining = f.size - f.offset;
      if (auto drop = services_.faults.dropDownloadAfter()) item.dropAfter = *drop;
      out.push_back(std::move(item));
    }
  }
  if (o.reply) {
    protocol::StringSink s;
    protocol::writeReply(s, number, *batch);
    queue(std::move(s.data));
  }
  if (o.logout) {
    closeAfterFlush("logged out");
    return Step::Idle;
  }
  // nullopt tells process() to keep reading further batches from the buffer.
  if (o.reverseKey.empty()) return std::nullopt;

  // From here on the server sends batches and the client answers, both ways
  // under the reverse-channel key from a fresh chain.
  queueKey(services_.options.reverseKey);
  recvKey_ = services_.options.reverseKey;
  recvState_ = {};
  state = PeerState::Reverse;
  lastActivityMs = now();
  channelKey = o.reverseKey;
  channelLabel = o.reverseLabel;
  return Step::NewChannel;
}

bool Connection::readReply() {
  // A reply is only expected while startNextPush has a batch in flight.
  if (!inFlight) throw Error("data on a reverse channel while no batch was pushed");
  PushJob& job = *inFlight;
  const std::size_t limit = services_.options.maxMessageBytes;
  const std::string_view bytes = plainInput(limit);
  const Extent e = replyExtent(bytes, job.number, job.batch->requests.size());
  if (e.size > limit) throw MessageTooLarge();
  if (!e.whole) {
    needed_ = rawPos_ + e.size;
    return false;
  }
  protocol::BufferSource source(bytes.substr(0, e.size));
  bool started = false;
  // Fills the result sets that startNextPush attached to the batch; the bytes used are taken from
  // the source position.
  protocol::readReply(source, *job.batch, job.number, 0, 0, started);
  use(source.position());
  return true;
}

// Descrambles at most limit+1 bytes, enough to see that a message is too large. plain_ caches the
// descrambled prefix, and plainState_ is the cipher state at its end. Repeated calls descramble
// only the new bytes and restart from recvState_ once use() has cleared the cache.
std::string_view Connection::plainInput(std::size_t limit) {
  const std::size_t have = std::min(raw_.size() - rawPos_, limit + 1);
  if (plain_.empty()) plainState_ = recvState_;
  if (have > plain_.size()) {
    const std::size_t at = plain_.size();
    plain_.append(raw_, rawPos_ + at, have - at);
    protocol::scrambleIn(recvKey_, plainState_, plain_.data() + at, have - at);
  }
  return plain_;
}

bool Connection::takeValues(std::size_t count, std::size_t limit, std::vector<Value>& values) {
  const std::string_view bytes = plainInput(limit);
  const Extent e = valuesExtent(bytes, count);
  if (e.size > limit) throw MessageTooLarge();
  if (!e.whole) {
    needed_ = rawPos_ + e.size;
    return false;
  }
  protocol::BufferSource source(bytes.substr(0, e.size));
  for (std::size_t i = 0; i < count; ++i) values.push_back(protocol::readValue(source, 0));
  use(e.size);
  return true;
}

// Consuming all of plain_ means plainState_ is already correct. Otherwise the n raw bytes are
// scrambled again from recvState_ only to move the state forward by exactly n, and the leftover
// bytes are descrambled afresh next time. raw_ is compacted once more than 64 KiB and more than
// half of it has been consumed: rawPos_ 70000 in 100000 bytes compacts, in 150000 it does not.
void Connection::use(std::size_t n) {
  if (n == plain_.size()) {
    recvState_ = plainState_;
  } else {
    std::string scratch = raw_.substr(rawPos_, n);
    protocol::scrambleIn(recvKey_, recvState_, scratch.data(), n);
  }
  plain_.clear();
  rawPos_ += n;
  needed_ = 0;
  if (rawPos_ > kCompactAfter && rawPos_ * 2 > raw_.size()) {
    raw_.erase(0, rawPos_);
    rawPos_ = 0;
  }
}

// --- output

void Connection::queue(std::string plain) {
  OutItem item;
  item.data = std::move(plain);
  out.push_back(std::move(item));
}

// pump() applies the key when it reaches this item, so everything queued earlier goes out under
// the previous key. Each switch starts a fresh cipher chain.
void Connection::queueKey(const std::string& key) {
  OutItem item;
  item.type = OutItem::Type::Key;
  item.data = key;
  out.push_back(std::move(item));
}

// loginDeadlineMs doubles as the grace deadline for a closing client.
void Connection::closeAfterFlush(const std::string& reason) {
  state = PeerState::Closing;
  closeWhenFlushed = true;
  closeReason = reason;
  loginDeadlineMs = now() + kClosingGraceMs;
}

// Pushes one batch at a time and only on a reverse channel. Each request gets
// kResultSetsPerRequest fresh result sets before the batch is written, ready for readReply to
// fill. The reply deadline runs from the moment of queueing.
bool Connection::startNextPush() {
  if (inFlight || pushes.empty() || state != PeerState::Reverse) return false;
  inFlight = std::move(pushes.front());
  pushes.pop_front();
  PushJob& job = *inFlight;
  job.number = ++pushNo_;
  job.sets.clear();
  std::string types;
  for (auto& r : job.batch->requests) {
    types += (types.empty() ? "" : ",") + std::to_string(r->requestType());
    for (std::size_t j = 0; j < kResultSetsPerRequest; ++j) {
      job.sets.push_back(std::make_unique<protocol::MemoryResultSet>());
      r->addTable(job.sets.back().get());
    }
  }
  protocol::StringSink s;
  protocol::writeBatch(s, job.number, *job.batch);
  queue(std::move(s.data));
  job.sentMs = now();
  pushDeadlineMs = job.sentMs + job.timeoutMs;
  if (job.controlId)
    services_.log.line(who + " push batch " + std::to_string(job.number) + " to " +
                       cp1251ToUtf8(channelKey) + ": " +
                       std::to_string(job.batch->requests.size()) + " request(s)" +
                       (types.empty() ? "" : " [" + types + "]"));
  return true;
}

// Held output waits until holdUntilMs passes.
bool Connection::moreToPump() const { return !out.empty() && holdUntilMs <= now(); }

// Returns an empty string on success or an error text. Filling stops once 256 KiB of scrambled
// bytes are still unsent, which keeps file offers from being read ahead.
std::string Connection::pump() {
  if (holdUntilMs > now()) return {};
  auto append = [&](const char* data, std::size_t n) {
    const std::size_t at = wire_.size();
    wire_.append(data, n);
    protocol::scrambleOut(sendKey_, sendState_, wire_.data() + at, n);
  };
  while (!out.empty() && wire_.size() - wirePos_ < kWireHighWater) {
    OutItem& it = out.front();
    if (it.type == OutItem::Type::Key) {
      sendKey_ = it.data;
      sendState_ = {};
      out.pop_front();
    } else if (it.type == OutItem::Type::Bytes) {
      append(it.data.data(), it.data.size());
      out.pop_front();
    } else {
      std::int64_t chunk = std::min<std::int64_t>(it.remaining, kFileChunk);
      // The drop fault caps the chunk so that sent lands exactly on dropAfter: with 100000, one
      // pass reads 65536 bytes and the next 34464, then the connection drops.
      if (it.dropAfter >= 0) chunk = std::min(chunk, it.dropAfter - it.sent);
      if (chunk > 0) {
        std::string buf(static_cast<std::size_t>(chunk), '\0');
        const ssize_t n = ::pread(it.file.get(), buf.data(), buf.size(), it.offset);
        // A short read advances the offset by what was read, and the rest comes on a later pass.
        if (n <= 0) return "offered file could not be read";
        append(buf.data(), static_cast<std::size_t>(n));
        it.offset += n;
        it.remaining -= n;
        it.sent += n;
      }
      if (it.dropAfter >= 0 && it.sent >= it.dropAfter) {
        services_.log.line(who + " dropping the download after " + std::to_string(it.sent) +
                           " byte(s) (fault)");
        // Clears queued output, but bytes already scrambled into wire_ still go out before
        // closing.
        out.clear();
        closeAfterFlush("download dropped");
        break;
      }
      if (it.remaining == 0) out.pop_front();
    }
  }
  // The same compaction rule as raw_, with a 256 KiB threshold.
  if (wirePos_ > kWireHighWater && wirePos_ * 2 > wire_.size()) {
    wire_.erase(0, wirePos_);
    wirePos_ = 0;
  }
  return {};
}

}  // namespace zq::appserver
