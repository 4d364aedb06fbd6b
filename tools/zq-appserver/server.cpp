#include "tools/zq-appserver/server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/error.h"
#include "common/text.h"
#include "protocol/errors.h"
#include "protocol/value_codec.h"
#include "tools/zq-appserver/json_values.h"
#include "tools/zq-appserver/password_hash.h"

namespace zq::appserver {

using nlohmann::json;
using protocol::MemoryResultSet;
using protocol::ScrambleState;
using protocol::TRequestBatch;
using protocol::Value;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kFileChunk = 64 * 1024;
// Scrambled bytes kept ready for the socket; file offers are read lazily.
constexpr std::size_t kWireHighWater = 256 * 1024;
// A client that lets this much output pile up is not reading its replies.
constexpr std::size_t kMaxBacklog = 64u << 20;
constexpr std::size_t kMaxLoginValue = 64 * 1024;
constexpr std::size_t kResultSetsPerRequest = 4;
constexpr int kEpollBatch = 256;
constexpr int kIdleWaitMs = 1000;
constexpr std::int64_t kClosingGraceMs = 5000;
constexpr std::size_t kMaxQueuedItems = 10000;
// "Wrong user name or password."
constexpr const char* kWrongCredentials = "Неверное имя пользователя или пароль.";

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t toMs(double seconds) { return static_cast<std::int64_t>(seconds * 1000.0); }

std::uint64_t tagOf(std::uint64_t id, std::uint64_t kind) { return (id << 3) | kind; }

std::string utf8(const std::string& cp1251) { return cp1251ToUtf8(cp1251); }

std::string dumpJson(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

class MessageTooLarge : public Error {
 public:
  MessageTooLarge() : Error("message larger than the limit") {}
};

// Reads from the connection's received bytes without consuming them; the
// caller commits position and scrambling state only when a whole unit (a
// value, a head, a reply) was there.
class AttemptSource : public protocol::ByteSource {
 public:
  AttemptSource(const std::string& raw, std::size_t pos, const std::string& key,
                ScrambleState state, std::size_t limit)
      : raw_(raw), pos_(pos), key_(key), state_(state), limit_(limit) {}

  std::string_view take(std::size_t n, int) override {
    if (n > limit_ - std::min(limit_, consumed_)) throw MessageTooLarge();
    if (n > raw_.size() - pos_ - consumed_) {
      needed_ = pos_ + consumed_ + n;
      throw protocol::TruncatedError();
    }
    scratch_.assign(raw_.data() + pos_ + consumed_, n);
    protocol::scrambleIn(key_, state_, scratch_.data(), n);
    consumed_ += n;
    return scratch_;
  }

  std::size_t consumed() const { return consumed_; }
  std::size_t needed() const { return needed_; }
  const ScrambleState& state() const { return state_; }

 private:
  const std::string& raw_;
  std::size_t pos_;
  const std::string& key_;
  ScrambleState state_;
  std::size_t limit_;
  std::size_t consumed_ = 0;
  std::size_t needed_ = 0;
  std::string scratch_;
};

int bindListener(const std::string& address, int port, int& boundPort) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(address.c_str(), service.c_str(), &hints, &res) != 0 || !res)
    throw Error("Bad listening address " + address + ".");
  const int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    freeaddrinfo(res);
    throw Error(std::string("socket: ") + std::strerror(errno));
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd, 1024) != 0) {
    const std::string why = std::strerror(errno);
    freeaddrinfo(res);
    ::close(fd);
    throw Error("Cannot listen on " + address + ":" + service + ": " + why + ".");
  }
  freeaddrinfo(res);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  boundPort = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return fd;
}

std::string peerAddress(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

std::string readTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Cannot read " + path + ".");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string encoded(const Value& v) {
  std::string out;
  protocol::encodeValue(out, v);
  return out;
}

}  // namespace

// --- connections

struct OutItem {
  enum class Type { Bytes, File, Key } type = Type::Bytes;
  std::string data;  // Bytes: plain bytes; Key: the new sending key
  UniqueFd file;
  std::int64_t offset = 0;
  std::int64_t remaining = 0;
  std::int64_t dropAfter = -1;
  std::int64_t sent = 0;
};

struct Server::PushJob {
  std::uint64_t controlId = 0;  // 0: the server's own keep-alive
  json requestId;
  std::string key;
  std::unique_ptr<TRequestBatch> batch;
  std::vector<std::unique_ptr<MemoryResultSet>> sets;
  std::int64_t timeoutMs = 0;
  std::int64_t waitUntilMs = 0;
  std::uint8_t number = 0;
  std::int64_t sentMs = 0;
};

enum class PeerState { Identification, Challenge, Credentials, Ready, Reverse, Closing, Closed };

struct Server::Peer {
  std::uint64_t id = 0;
  int fd = -1;
  std::string address;
  std::string who;
  PeerState state = PeerState::Identification;
  std::string seed, challenge, login;

  std::string recvKey;
  ScrambleState recvState;
  std::string sendKey;
  ScrambleState sendState;

  std::string raw;  // received, not yet consumed (scrambled as it came)
  std::size_t rawPos = 0;
  std::size_t needed = 0;  // no use parsing before raw holds this many
  std::string wire;        // scrambled, not yet sent
  std::size_t wirePos = 0;
  std::deque<OutItem> out;
  bool writeInterest = false;
  bool closeAfterFlush = false;
  std::string closeReason;
  std::int64_t holdUntilMs = 0;
  std::int64_t loginDeadlineMs = 0;
  std::int64_t lastActivityMs = 0;

  // The batch being read: its bytes so far unscrambled, and the receiving
  // chain after them. raw keeps them too, from rawPos on, until the batch is
  // whole: bytes past its end are unscrambled again then, maybe under a new key.
  std::optional<protocol::BatchDecoder> batch;
  std::string plain;
  ScrambleState plainState;

  // As a reverse channel.
  std::string channelKey;
  std::uint8_t pushNo = 0;
  std::deque<std::unique_ptr<PushJob>> pushes;
  std::unique_ptr<PushJob> inFlight;
  std::int64_t pushDeadlineMs = 0;

  bool closed() const { return state == PeerState::Closed; }

  // One unit of input: runs fn over the received bytes and commits them only
  // when it went through; false when more bytes are needed.
  template <typename F>
  bool attempt(std::size_t limit, F&& fn) {
    AttemptSource src(raw, rawPos, recvKey, recvState, limit);
    try {
      fn(src);
    } catch (const protocol::TruncatedError&) {
      needed = src.needed();
      return false;
    }
    recvState = src.state();
    consume(src.consumed());
    return true;
  }

  void consume(std::size_t n) {
    rawPos += n;
    needed = 0;
    if (rawPos > kReadChunk && rawPos * 2 > raw.size()) {
      raw.erase(0, rawPos);
      rawPos = 0;
    }
  }
};

struct Server::Control {
  std::uint64_t id = 0;
  int fd = -1;
  std::string in;
  std::string out;
  std::size_t outPos = 0;
  bool writeInterest = false;
  bool closed = false;
};

Server::Server(ServerOptions options, Log& log) : options_(std::move(options)), log_(log) {}

Server::~Server() {
  for (auto& [id, p] : peers_)
    if (p->fd >= 0) ::close(p->fd);
  for (auto& [id, c] : controls_)
    if (c->fd >= 0) ::close(c->fd);
  for (int fd : {listener_, controlListener_, wake_, epoll_})
    if (fd >= 0) ::close(fd);
}

void Server::start() {
  for (const std::string& f : options_.faults) faults_.addRule(f);
  db_ = std::make_unique<Database>(options_.database);
  if (!options_.initSql.empty()) db_->execute(utf8ToCp1251(readTextFile(options_.initSql)));
  if (!options_.usersFile.empty()) {
    std::istringstream lines(readTextFile(options_.usersFile));
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      const auto colon = line.find(':');
      if (colon == std::string::npos || colon == 0)
        throw Error("A line of " + options_.usersFile + " is not login:password.");
      db_->setUser(utf8ToCp1251(line.substr(0, colon)), utf8ToCp1251(line.substr(colon + 1)),
                   options_.hashIterations);
    }
  }
  handler_ = std::make_unique<RequestHandler>(*db_, faults_, options_.filesDir, log_);

  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_ < 0 || wake_ < 0) throw Error(std::string("epoll: ") + std::strerror(errno));
  listener_ = bindListener(options_.listenAddress, options_.port, port_);
  controlListener_ = bindListener(options_.controlAddress, options_.controlPort, controlPort_);
  auto watch = [&](int fd, Kind kind) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = tagOf(0, static_cast<std::uint64_t>(kind));
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
  };
  watch(listener_, Kind::Listener);
  watch(controlListener_, Kind::ControlListener);
  watch(wake_, Kind::Wake);

  const std::int64_t users = db_->userCount();
  log_.line("zq-appserver: server type " + utf8(options_.serverType) + ", id " +
            std::to_string(options_.serverId) + ", version " + options_.serverVersion +
            ", database " + options_.database + ", " + std::to_string(users) + " user(s)" +
            (options_.filesDir.empty() ? "" : ", files from " + options_.filesDir));
  if (users == 0) log_.line("warning: no users, every login will be refused (see --users)");
  log_.line("listening on " + options_.listenAddress + ":" + std::to_string(port_) +
            ", control on " + options_.controlAddress + ":" + std::to_string(controlPort_));
}

void Server::stop() {
  stopping_ = true;
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
  }
}

void Server::run() {
  epoll_event events[kEpollBatch];
  while (!stopping_) {
    const int n = epoll_wait(epoll_, events, kEpollBatch, nextTimeoutMs());
    if (n < 0 && errno != EINTR) throw Error(std::string("epoll_wait: ") + std::strerror(errno));
    for (int i = 0; i < n; ++i) {
      const std::uint64_t tag = events[i].data.u64;
      const auto kind = static_cast<Kind>(tag & 7);
      const std::uint64_t id = tag >> 3;
      try {
        switch (kind) {
          case Kind::Listener:
            acceptPeers();
            break;
          case Kind::ControlListener:
            acceptControls();
            break;
          case Kind::Wake: {
            std::uint64_t v = 0;
            [[maybe_unused]] const auto r = ::read(wake_, &v, sizeof v);
            break;
          }
          case Kind::Peer: {
            auto it = peers_.find(id);
            if (it == peers_.end() || it->second->closed()) break;
            Peer& p = *it->second;
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) onPeerReadable(p);
            if (!p.closed() && (events[i].events & EPOLLOUT)) flush(p);
            break;
          }
          case Kind::Control: {
            auto it = controls_.find(id);
            if (it == controls_.end() || it->second->closed) break;
            Control& c = *it->second;
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) onControlReadable(c);
            if (!c.closed && (events[i].events & EPOLLOUT)) flushControl(c);
            break;
          }
        }
      } catch (const std::exception& e) {
        // Whatever one connection did, the others go on.
        log_.line(std::string("internal error: ") + utf8(e.what()));
      }
    }
    try {
      runTimers();
    } catch (const std::exception& e) {
      log_.line(std::string("internal error: ") + utf8(e.what()));
    }
    std::erase_if(peers_, [](const auto& kv) { return kv.second->closed(); });
    std::erase_if(controls_, [](const auto& kv) { return kv.second->closed; });
  }
  log_.line("stopped");
}

void Server::setWriteInterest(int fd, std::uint64_t tag, bool want) {
  epoll_event ev{};
  ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
  ev.data.u64 = tag;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
}

// --- protocol connections

void Server::acceptPeers() {
  for (;;) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const int fd =
        accept4(listener_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const std::string address = peerAddress(ss);
    if (peers_.size() >= static_cast<std::size_t>(options_.maxConnections)) {
      log_.line("refused connection from " + address + ": " + std::to_string(peers_.size()) +
                " connections already");
      ::close(fd);
      continue;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto p = std::make_unique<Peer>();
    p->id = nextId_++;
    p->fd = fd;
    p->address = address;
    p->who = "#" + std::to_string(p->id);
    p->loginDeadlineMs = nowMs() + toMs(options_.loginTimeoutSeconds);
    p->lastActivityMs = nowMs();
    p->seed = randomBytes(static_cast<std::size_t>(options_.seedLength));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = tagOf(p->id, static_cast<std::uint64_t>(Kind::Peer));
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    Peer& peer = *p;
    peers_[p->id] = std::move(p);
    log_.line(peer.who + " connection from " + address);
    queue(peer, encoded(Value(options_.serverType)) + encoded(Value(options_.serverId)) +
                    encoded(Value(options_.serverVersion)) + encoded(Value(peer.seed)));
    flush(peer);
  }
}

void Server::onPeerReadable(Peer& p) {
  char buf[kReadChunk];
  std::string ended;  // why the stream ended, once what came before it is handled
  for (int reads = 0; reads < 4; ++reads) {
    const ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
    if (n == 0) {
      ended = "closed by the client";
      break;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR) continue;
      ended = std::string("receive failed: ") + std::strerror(errno);
      break;
    }
    p.lastActivityMs = nowMs();
    if (p.state != PeerState::Closing) p.raw.append(buf, static_cast<std::size_t>(n));
  }
  try {
    processPeer(p);
  } catch (const MessageTooLarge&) {
    closePeer(p, "message larger than " + std::to_string(options_.maxMessageBytes) + " bytes");
    return;
  } catch (const std::exception& e) {
    closePeer(p, "malformed input: " + logText(e.what()));
    return;
  }
  if (!ended.empty()) {
    closePeer(p, ended);
    return;
  }
  if (!p.closed()) flush(p);
}

void Server::processPeer(Peer& p) {
  while (!p.closed() && p.state != PeerState::Closing && p.rawPos < p.raw.size() &&
         p.raw.size() >= p.needed) {
    const std::size_t before = p.rawPos;
    const PeerState stateBefore = p.state;
    switch (p.state) {
      case PeerState::Identification:
      case PeerState::Challenge:
      case PeerState::Credentials:
        processLogin(p);
        break;
      case PeerState::Ready:
        processBatches(p);
        break;
      case PeerState::Reverse:
        processReverse(p);
        break;
      default:
        return;
    }
    if (p.rawPos == before && p.state == stateBefore && p.needed > p.raw.size()) break;
  }
}

void Server::processLogin(Peer& p) {
  const std::size_t limit = std::min(kMaxLoginValue, options_.maxMessageBytes);
  switch (p.state) {
    case PeerState::Identification: {
      std::string ident;
      if (!p.attempt(limit, [&](auto& src) { ident = protocol::readValue(src, 0).toString(); }))
        return;
      std::string shown = ident;
      for (char& c : shown)
        if (c == '\r') c = ' ';
      log_.line(p.who + " client " + logText(shown));
      p.recvKey = p.seed;
      p.state = PeerState::Challenge;
      return;
    }
    case PeerState::Challenge:
      if (!p.attempt(limit,
                     [&](auto& src) { p.challenge = protocol::readValue(src, 0).toString(); }))
        return;
      p.recvKey = p.seed + p.challenge;
      p.state = PeerState::Credentials;
      return;
    case PeerState::Credentials: {
      std::string login, password;
      if (!p.attempt(limit, [&](auto& src) {
            login = protocol::readValue(src, 0).toString();
            password = protocol::readValue(src, 0).toString();
          }))
        return;
      finishLogin(p, login, password);
      return;
    }
    default:
      return;
  }
}

void Server::finishLogin(Peer& p, const std::string& login, const std::string& password) {
  // Both directions go on under the seed and the client's six bytes; the
  // greeting went out plain, so the sending chain starts here.
  queueKey(p, p.seed + p.challenge);
  std::string refusal;
  std::string reason;
  if (auto injected = faults_.refuseLogin()) {
    refusal = *injected;
    reason = "refused by fault";
  } else if (!db_->checkUser(login, password)) {
    refusal = ru(kWrongCredentials);
    reason = "wrong user name or password";
  }
  if (!refusal.empty()) {
    log_.line(p.who + " login " + logText(login) + " refused: " + reason);
    queue(p, encoded(Value(1)) + encoded(Value(refusal)));
    closeAfterFlush(p, "login refused");
    return;
  }
  p.login = login;
  p.state = PeerState::Ready;
  p.loginDeadlineMs = 0;
  log_.line(p.who + " login " + logText(login) + " accepted");
  queue(p, encoded(Value(0)) + encoded(Value(static_cast<std::int32_t>(p.id))) +
               encoded(Value(std::string())));
}

void Server::processBatches(Peer& p) {
  const std::size_t limit = options_.maxMessageBytes;
  if (!p.batch) {
    p.batch.emplace(true);  // the main connection takes the long parameter count
    p.plain.clear();
    p.plainState = p.recvState;
  }
  // One byte past the limit is enough to know a message is too large.
  const std::size_t have = std::min(p.raw.size() - p.rawPos, limit + 1);
  if (have > p.plain.size()) {
    const std::size_t at = p.plain.size();
    p.plain.append(p.raw, p.rawPos + at, have - at);
    protocol::scrambleIn(p.recvKey, p.plainState, p.plain.data() + at, have - at);
  }
  std::unique_ptr<TRequestBatch> batch = p.batch->read(p.plain);
  if (!batch) {
    if (p.batch->needed() > limit) throw MessageTooLarge();
    p.needed = p.rawPos + p.batch->needed();
    return;
  }
  const std::size_t used = p.batch->consumed();
  if (used > limit) throw MessageTooLarge();
  if (used == p.plain.size()) {
    p.recvState = p.plainState;
  } else {
    std::string scratch = p.raw.substr(p.rawPos, used);
    protocol::scrambleIn(p.recvKey, p.recvState, scratch.data(), used);
  }
  const std::uint8_t number = p.batch->number();
  p.batch.reset();
  p.plain.clear();
  p.consume(used);

  BatchOutcome o = handler_->handle(*batch, number, p.login, p.who);
  if (o.stallMs > 0) {
    log_.line(p.who + " holding the reply for " + std::to_string(o.stallMs) + " ms (fault)");
    p.holdUntilMs = nowMs() + o.stallMs;
  }
  for (FileOffer& f : o.files) {
    queue(p, encoded(Value(f.size)));
    if (f.size > f.offset) {
      OutItem item;
      item.type = OutItem::Type::File;
      item.file = std::move(f.file);
      item.offset = f.offset;
      item.remaining = f.size - f.offset;
      if (auto drop = faults_.dropDownloadAfter()) item.dropAfter = *drop;
      p.out.push_back(std::move(item));
    }
  }
  if (o.reply) {
    protocol::StringSink s;
    protocol::writeReply(s, number, *batch);
    queue(p, std::move(s.data));
  }
  if (o.logout) {
    closeAfterFlush(p, "logged out");
    return;
  }
  if (o.reverseKey.empty()) return;

  // From here on the server sends batches and the client answers, both ways
  // under the reverse-channel key from a fresh chain.
  queueKey(p, options_.reverseKey);
  p.recvKey = options_.reverseKey;
  p.recvState = {};
  p.state = PeerState::Reverse;
  p.lastActivityMs = nowMs();
  auto old = channels_.find(o.reverseKey);
  if (old != channels_.end() && old->second != p.id) {
    auto it = peers_.find(old->second);
    if (it != peers_.end()) closePeer(*it->second, "replaced by a new reverse channel");
  }
  channels_[o.reverseKey] = p.id;
  p.channelKey = o.reverseKey;
  log_.line(p.who + " reverse channel of " + o.reverseLabel);
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if ((*it)->key == o.reverseKey) {
      p.pushes.push_back(std::move(*it));
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
  startNextPush(p);
}

void Server::processReverse(Peer& p) {
  if (!p.inFlight) throw Error("data on a reverse channel while no batch was pushed");
  PushJob& job = *p.inFlight;
  bool started = false;
  if (!p.attempt(options_.maxMessageBytes, [&](auto& src) {
        protocol::readReply(src, *job.batch, job.number, 0, 0, started);
      }))
    return;
  finishPush(p, std::string());
}

void Server::closeAfterFlush(Peer& p, const std::string& reason) {
  p.state = PeerState::Closing;
  p.closeAfterFlush = true;
  p.closeReason = reason;
  // A client that reads nothing more is not waited for long.
  p.loginDeadlineMs = nowMs() + kClosingGraceMs;
}

void Server::queue(Peer& p, std::string plain) {
  OutItem item;
  item.data = std::move(plain);
  p.out.push_back(std::move(item));
}

void Server::queueKey(Peer& p, const std::string& key) {
  OutItem item;
  item.type = OutItem::Type::Key;
  item.data = key;
  p.out.push_back(std::move(item));
}

void Server::pump(Peer& p) {
  if (p.holdUntilMs > nowMs()) return;
  auto append = [&](const char* data, std::size_t n) {
    const std::size_t at = p.wire.size();
    p.wire.append(data, n);
    protocol::scrambleOut(p.sendKey, p.sendState, p.wire.data() + at, n);
  };
  while (!p.out.empty() && p.wire.size() - p.wirePos < kWireHighWater) {
    OutItem& it = p.out.front();
    if (it.type == OutItem::Type::Key) {
      p.sendKey = it.data;
      p.sendState = {};
      p.out.pop_front();
    } else if (it.type == OutItem::Type::Bytes) {
      append(it.data.data(), it.data.size());
      p.out.pop_front();
    } else {
      std::int64_t chunk = std::min<std::int64_t>(it.remaining, kFileChunk);
      if (it.dropAfter >= 0) chunk = std::min(chunk, it.dropAfter - it.sent);
      if (chunk > 0) {
        std::string buf(static_cast<std::size_t>(chunk), '\0');
        const ssize_t n = ::pread(it.file.get(), buf.data(), buf.size(), it.offset);
        if (n <= 0) {
          closePeer(p, "offered file could not be read");
          return;
        }
        append(buf.data(), static_cast<std::size_t>(n));
        it.offset += n;
        it.remaining -= n;
        it.sent += n;
      }
      if (it.dropAfter >= 0 && it.sent >= it.dropAfter) {
        log_.line(p.who + " dropping the download after " + std::to_string(it.sent) +
                  " byte(s) (fault)");
        p.out.clear();
        closeAfterFlush(p, "download dropped");
        break;
      }
      if (it.remaining == 0) p.out.pop_front();
    }
  }
  if (p.wirePos > kWireHighWater && p.wirePos * 2 > p.wire.size()) {
    p.wire.erase(0, p.wirePos);
    p.wirePos = 0;
  }
}

void Server::flush(Peer& p) {
  for (;;) {
    pump(p);
    if (p.closed()) return;
    if (p.wire.size() - p.wirePos > kMaxBacklog || p.out.size() > kMaxQueuedItems) {
      closePeer(p, "the client does not read its replies");
      return;
    }
    bool blocked = false;
    while (p.wirePos < p.wire.size()) {
      const ssize_t n =
          ::send(p.fd, p.wire.data() + p.wirePos, p.wire.size() - p.wirePos, MSG_NOSIGNAL);
      if (n > 0) {
        p.wirePos += static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        blocked = true;
        break;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        closePeer(p, std::string("send failed: ") + std::strerror(errno));
        return;
      }
    }
    if (blocked) break;
    const bool more = !p.out.empty() && p.holdUntilMs <= nowMs();
    if (!more) break;
  }
  const bool drained = p.wirePos == p.wire.size();
  if (drained && p.out.empty() && p.closeAfterFlush) {
    closePeer(p, p.closeReason);
    return;
  }
  const bool want = !drained;
  if (want != p.writeInterest) {
    p.writeInterest = want;
    setWriteInterest(p.fd, tagOf(p.id, static_cast<std::uint64_t>(Kind::Peer)), want);
  }
}

void Server::closePeer(Peer& p, const std::string& why) {
  if (p.closed()) return;
  log_.line(p.who + " closed: " + why);
  epoll_ctl(epoll_, EPOLL_CTL_DEL, p.fd, nullptr);
  ::close(p.fd);
  p.fd = -1;
  p.state = PeerState::Closed;
  if (!p.channelKey.empty()) {
    auto it = channels_.find(p.channelKey);
    if (it != channels_.end() && it->second == p.id) channels_.erase(it);
  }
  if (p.inFlight) failPush(*p.inFlight, "reverse channel closed: " + why);
  p.inFlight.reset();
  for (auto& job : p.pushes) failPush(*job, "reverse channel closed: " + why);
  p.pushes.clear();
  p.out.clear();
}

// --- pushing

Server::Peer* Server::channelFor(const std::string& key) {
  auto it = channels_.find(key);
  if (it == channels_.end()) return nullptr;
  auto p = peers_.find(it->second);
  return p == peers_.end() || p->second->closed() ? nullptr : p->second.get();
}

void Server::submitPush(std::unique_ptr<PushJob> job) {
  if (Peer* ch = channelFor(job->key)) {
    ch->pushes.push_back(std::move(job));
    startNextPush(*ch);
  } else if (job->waitUntilMs > nowMs()) {
    waiting_.push_back(std::move(job));
  } else {
    failPush(*job, "no reverse channel for " + utf8(job->key));
  }
}

void Server::startNextPush(Peer& ch) {
  if (ch.inFlight || ch.pushes.empty() || ch.state != PeerState::Reverse) return;
  ch.inFlight = std::move(ch.pushes.front());
  ch.pushes.pop_front();
  PushJob& job = *ch.inFlight;
  job.number = ++ch.pushNo;
  job.sets.clear();
  std::string types;
  for (auto& r : job.batch->requests) {
    types += (types.empty() ? "" : ",") + std::to_string(r->requestType());
    for (std::size_t j = 0; j < kResultSetsPerRequest; ++j) {
      job.sets.push_back(std::make_unique<MemoryResultSet>());
      r->addTable(job.sets.back().get());
    }
  }
  protocol::StringSink s;
  protocol::writeBatch(s, job.number, *job.batch);
  queue(ch, std::move(s.data));
  job.sentMs = nowMs();
  ch.pushDeadlineMs = job.sentMs + job.timeoutMs;
  if (job.controlId)
    log_.line(ch.who + " push batch " + std::to_string(job.number) + " to " + utf8(ch.channelKey) +
              ": " + std::to_string(job.batch->requests.size()) + " request(s)" +
              (types.empty() ? "" : " [" + types + "]"));
  flush(ch);
}

void Server::finishPush(Peer& ch, const std::string& failure) {
  std::unique_ptr<PushJob> job = std::move(ch.inFlight);
  ch.lastActivityMs = nowMs();
  if (!failure.empty()) {
    failPush(*job, failure);
  } else if (job->controlId) {
    const TRequestBatch& b = *job->batch;
    json replies = json::array();
    std::size_t setIndex = 0;
    for (const auto& r : b.requests) {
      json results = json::array();
      for (const Value& v : r->results()) results.push_back(valueToJson(v));
      json sets = json::array();
      for (std::size_t j = 0; j < kResultSetsPerRequest; ++j, ++setIndex)
        if (job->sets[setIndex]->loaded()) sets.push_back(resultSetToJson(*job->sets[setIndex]));
      replies.push_back({{"type", r->requestType()}, {"results", results}, {"resultSets", sets}});
    }
    log_.line(ch.who + " reply to batch " + std::to_string(job->number) + " from " +
              utf8(ch.channelKey) + ": error code " + std::to_string(b.errorCode) +
              (b.errorCode
                   ? ", request " + std::to_string(b.errorRequestNo) + ": " + logText(b.errorText)
                   : std::string()) +
              ", " + std::to_string(nowMs() - job->sentMs) + " ms");
    json reply = {{"ok", true},
                  {"target", utf8(ch.channelKey)},
                  {"batch", job->number},
                  {"errorCode", b.errorCode},
                  {"errorRequestNo", b.errorRequestNo},
                  {"errorText", utf8(b.errorText)},
                  {"replies", replies},
                  {"ms", nowMs() - job->sentMs}};
    if (!job->requestId.is_null()) reply["id"] = job->requestId;
    sendControl(job->controlId, reply);
  }
  startNextPush(ch);
}

void Server::failPush(PushJob& job, const std::string& why) {
  if (!job.controlId) return;
  log_.line("push to " + utf8(job.key) + " failed: " + why);
  json reply = {{"ok", false}, {"error", why}};
  if (!job.requestId.is_null()) reply["id"] = job.requestId;
  sendControl(job.controlId, reply);
}

// --- time

bool Server::unfinishedInput(const Peer& p) {
  return p.rawPos < p.raw.size() || (p.batch && p.state == PeerState::Ready);
}

void Server::runTimers() {
  const std::int64_t now = nowMs();
  const std::int64_t keepalive = toMs(options_.keepaliveSeconds);
  const std::int64_t gap = toMs(options_.gapTimeoutSeconds);
  for (auto& [id, pp] : peers_) {
    Peer& p = *pp;
    if (p.closed()) continue;
    if (p.loginDeadlineMs && now >= p.loginDeadlineMs) {
      closePeer(p, p.state == PeerState::Closing
                       ? p.closeReason + ", the client did not read"
                       : "no login within " + std::to_string(options_.loginTimeoutSeconds) + " s");
      continue;
    }
    if (p.inFlight && now >= p.pushDeadlineMs) {
      // The reply may still come, but the stream can no longer be trusted.
      const std::string why = "no reply within " + std::to_string(p.inFlight->timeoutMs) + " ms";
      const std::unique_ptr<PushJob> job = std::move(p.inFlight);
      failPush(*job, why);
      closePeer(p, why);
      continue;
    }
    if (p.state != PeerState::Closing && unfinishedInput(p) && now - p.lastActivityMs >= gap) {
      closePeer(p,
                "message left unfinished for " + std::to_string(options_.gapTimeoutSeconds) + " s");
      continue;
    }
    if (p.holdUntilMs && now >= p.holdUntilMs) {
      p.holdUntilMs = 0;
      flush(p);
      if (p.closed()) continue;
    }
    if (p.state == PeerState::Reverse && keepalive > 0 && !p.inFlight && p.pushes.empty() &&
        now - p.lastActivityMs >= keepalive) {
      auto job = std::make_unique<PushJob>();
      job->key = p.channelKey;
      job->batch = std::make_unique<TRequestBatch>();
      job->timeoutMs = toMs(options_.pushTimeoutSeconds);
      p.pushes.push_back(std::move(job));
      startNextPush(p);
    }
  }
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (now >= (*it)->waitUntilMs) {
      failPush(**it, "no reverse channel for " + utf8((*it)->key));
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
}

int Server::nextTimeoutMs() {
  const std::int64_t now = nowMs();
  std::int64_t next = now + kIdleWaitMs;
  const std::int64_t keepalive = toMs(options_.keepaliveSeconds);
  for (auto& [id, pp] : peers_) {
    const Peer& p = *pp;
    if (p.closed()) continue;
    if (p.loginDeadlineMs) next = std::min(next, p.loginDeadlineMs);
    if (p.inFlight) next = std::min(next, p.pushDeadlineMs);
    if (p.holdUntilMs) next = std::min(next, p.holdUntilMs);
    if (unfinishedInput(p))
      next = std::min(next, p.lastActivityMs + toMs(options_.gapTimeoutSeconds));
    if (p.state == PeerState::Reverse && keepalive > 0 && !p.inFlight)
      next = std::min(next, p.lastActivityMs + keepalive);
  }
  for (const auto& job : waiting_) next = std::min(next, job->waitUntilMs);
  return static_cast<int>(std::clamp<std::int64_t>(next - now, 0, kIdleWaitMs));
}

// --- control port

void Server::acceptControls() {
  for (;;) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const int fd = accept4(controlListener_, reinterpret_cast<sockaddr*>(&ss), &len,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    auto c = std::make_unique<Control>();
    c->id = nextId_++;
    c->fd = fd;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = tagOf(c->id, static_cast<std::uint64_t>(Kind::Control));
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    controls_[c->id] = std::move(c);
  }
}

void Server::onControlReadable(Control& c) {
  char buf[kReadChunk];
  for (;;) {
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n == 0) {
      closeControl(c);
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) closeControl(c);
      break;
    }
    c.in.append(buf, static_cast<std::size_t>(n));
    if (c.in.size() > 2 * options_.maxMessageBytes + kReadChunk) {
      closeControl(c);
      return;
    }
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = c.in.find('\n', start);
    if (nl == std::string::npos) break;
    std::string line = c.in.substr(start, nl - start);
    start = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) handleControlLine(c, line);
    if (c.closed) return;
  }
  c.in.erase(0, start);
}

void Server::handleControlLine(Control& c, const std::string& line) {
  json reply;
  json id;
  bool deferred = false;
  try {
    const json cmd = json::parse(line);
    if (!cmd.is_object()) throw Error("A command is a JSON object.");
    if (cmd.contains("id")) id = cmd["id"];
    reply = runControlCommand(c, cmd, deferred);
  } catch (const json::exception& e) {
    reply = {{"ok", false}, {"error", std::string("bad JSON: ") + e.what()}};
  } catch (const std::exception& e) {
    reply = {{"ok", false}, {"error", utf8(e.what())}};
  }
  if (deferred) return;
  if (!id.is_null()) reply["id"] = id;
  sendControl(c.id, reply);
}

json Server::runControlCommand(Control& c, const json& cmd, bool& deferred) {
  const std::string name = cmd.value("cmd", "");
  auto targetKey = [&]() -> std::string {
    if (cmd.contains("register") && cmd["register"].is_string())
      return "register:" + lowerCase(utf8ToCp1251(cmd["register"].get<std::string>()));
    if (cmd.contains("listener") && cmd["listener"].is_number_integer())
      return "listener:" + std::to_string(cmd["listener"].get<std::int64_t>());
    throw Error(
        "Name the channel with \"register\" (a connection string) or \"listener\" (a server id).");
  };
  if (name == "ping") return {{"ok", true}};
  if (name == "push") {
    auto job = std::make_unique<PushJob>();
    job->controlId = c.id;
    if (cmd.contains("id")) job->requestId = cmd["id"];
    job->key = targetKey();
    job->batch = std::make_unique<TRequestBatch>();
    if (!cmd.contains("requests") || !cmd["requests"].is_array())
      throw Error("A push needs \"requests\": [{\"type\": N, \"params\": [...]}, ...].");
    for (const json& r : cmd["requests"]) {
      const int type = r.value("type", -1);
      if (type < 0 || type > 65535) throw Error("A request needs a \"type\" from 0 to 65535.");
      auto& req = job->batch->add(static_cast<std::uint16_t>(type));
      if (r.contains("params")) {
        if (!r["params"].is_array()) throw Error("\"params\" is an array of values.");
        if (r["params"].size() > 65535) throw Error("A pushed request holds at most 65535 values.");
        for (const json& v : r["params"]) req.addParam(jsonToValue(v));
      }
    }
    job->timeoutMs = toMs(cmd.value("timeout", options_.pushTimeoutSeconds));
    job->waitUntilMs = nowMs() + toMs(cmd.value("wait", 0.0));
    deferred = true;
    submitPush(std::move(job));
    return {};
  }
  if (name == "channels") {
    json list = json::array();
    for (const auto& [key, peerId] : channels_) {
      const auto it = peers_.find(peerId);
      if (it == peers_.end()) continue;
      const Peer& p = *it->second;
      list.push_back({{"target", utf8(key)},
                      {"connection", p.id},
                      {"address", p.address},
                      {"login", utf8(p.login)},
                      {"busy", static_cast<bool>(p.inFlight)},
                      {"queued", p.pushes.size()}});
    }
    return {{"ok", true}, {"channels", list}};
  }
  if (name == "close-channel") {
    Peer* ch = channelFor(targetKey());
    if (!ch) throw Error("No such reverse channel.");
    closePeer(*ch, "closed on request");
    return {{"ok", true}};
  }
  if (name == "fault") {
    faults_.addJson(cmd);
    return {{"ok", true}, {"faults", faults_.describe()}};
  }
  if (name == "faults") return {{"ok", true}, {"faults", faults_.describe()}};
  if (name == "clear-faults") {
    faults_.clear();
    return {{"ok", true}};
  }
  if (name == "add-user") {
    const std::string login = cmd.value("login", "");
    if (login.empty()) throw Error("add-user needs \"login\" and \"password\".");
    db_->setUser(utf8ToCp1251(login), utf8ToCp1251(cmd.value("password", "")),
                 options_.hashIterations);
    log_.line("user " + login + " set");
    return {{"ok", true}};
  }
  if (name == "query") {
    std::vector<SqlParam> params;
    if (cmd.contains("params"))
      for (const json& v : cmd["params"]) params.push_back({12, jsonToValue(v)});
    QueryResult q = db_->select(utf8ToCp1251(cmd.value("sql", "")), params);
    MemoryResultSet rs(std::move(q.fields), std::move(q.rows));
    json out = resultSetToJson(rs);
    out["ok"] = true;
    return out;
  }
  if (name == "execute") {
    db_->execute(utf8ToCp1251(cmd.value("sql", "")));
    return {{"ok", true}};
  }
  if (name == "stats") {
    std::size_t loggedIn = 0;
    for (const auto& [id, p] : peers_)
      if (p->state == PeerState::Ready || p->state == PeerState::Reverse) ++loggedIn;
    return {{"ok", true},
            {"connections", peers_.size()},
            {"loggedIn", loggedIn},
            {"channels", channels_.size()},
            {"waitingPushes", waiting_.size()}};
  }
  throw Error("Unknown command \"" + name + "\".");
}

void Server::sendControl(std::uint64_t controlId, const json& reply) {
  auto it = controls_.find(controlId);
  if (it == controls_.end() || it->second->closed) return;
  Control& c = *it->second;
  c.out += dumpJson(reply);
  c.out.push_back('\n');
  flushControl(c);
}

void Server::flushControl(Control& c) {
  while (c.outPos < c.out.size()) {
    const ssize_t n = ::send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL);
    if (n > 0) {
      c.outPos += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      closeControl(c);
      return;
    }
  }
  if (c.outPos == c.out.size()) {
    c.out.clear();
    c.outPos = 0;
  }
  const bool want = !c.out.empty();
  if (want != c.writeInterest) {
    c.writeInterest = want;
    setWriteInterest(c.fd, tagOf(c.id, static_cast<std::uint64_t>(Kind::Control)), want);
  }
}

void Server::closeControl(Control& c) {
  if (c.closed) return;
  epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
  ::close(c.fd);
  c.fd = -1;
  c.closed = true;
}

}  // namespace zq::appserver
