/*
 * Runs the emulator as one epoll loop on one thread. start opens the database, adds the fault
 * rules, runs the init SQL and loads users, then registers both listeners and an eventfd; every
 * epoll tag packs an id above three bits of Kind. run waits no longer than nextTimeoutMs allows,
 * dispatches each event by its tag, runs the timers, and only then erases closed peers and
 * controls, so references taken during a pass stay valid. Peer bytes go through Connection's
 * received, process and pump, and flush sends the result. Pushes find their peer through channels_
 * or wait in waiting_, and finishPush or failPush answers the control connection that sent them.
 */
#include "tools/zq-appserver/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "common/clock.h"
#include "common/error.h"
#include "common/platform.h"
#include "common/text.h"
#include "tools/zq-appserver/json_values.h"

namespace zq::appserver {

using nlohmann::json;

namespace {

// Size of the stack buffer for one recv in onPeerReadable.
constexpr std::size_t kReadChunk = 64 * 1024;
// A client that lets this much output pile up is not reading its replies.
constexpr std::size_t kMaxBacklog = 64u << 20;
// flush closes a peer whose queue of unsent items grows past this, alongside the byte limit above.
constexpr std::size_t kMaxQueuedItems = 10000;
constexpr int kListenBacklog = 1024;
constexpr int kEpollBatch = 256;
// Longest epoll_wait, so runTimers runs at least once a second even when no deadline is near.
constexpr int kIdleWaitMs = 1000;

// Truncates toward zero: 0.0015 s gives 1 ms, not 2.
std::int64_t toMs(double seconds) { return static_cast<std::int64_t>(seconds * 1000.0); }

std::string utf8(const std::string& cp1251) { return cp1251ToUtf8(cp1251); }

// Falls back to "?:0" when getpeername fails or the address is neither IPv4 nor IPv6.
std::string peerAddress(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    if (ss.ss_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
      inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
      port = ntohs(a->sin_port);
    } else if (ss.ss_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
      inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
      port = ntohs(a->sin6_port);
    }
  }
  return std::string(host) + ":" + std::to_string(port);
}

// Reads in binary mode, so CR bytes stay in the text; an unopenable file throws zq::Error.
std::string readTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Cannot read " + path + ".");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// "login:password" lines (UTF-8, '#' comments) into the users table.
void loadUsers(Database& db, const std::string& path, int hashIterations) {
  // Splits at the first colon, so a password may hold colons: "anna:pa:ss" gives login "anna" and
  // password "pa:ss". A line without a colon or with an empty login throws, and both parts are
  // converted to CP1251 before setUser.
  std::istringstream lines(readTextFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
      throw Error("A line of " + path + " is not login:password.");
    db.setUser(utf8ToCp1251(line.substr(0, colon)), utf8ToCp1251(line.substr(colon + 1)),
               hashIterations);
  }
}

}  // namespace

// Only stores its arguments; start must run before run or answerControlLine.
Server::Server(ServerOptions options, Log& log) : options_(std::move(options)), log_(log) {}

// Closes the raw descriptors of peers and controls still in the maps, plus the eventfd and the
// epoll descriptor.
Server::~Server() {
  for (auto& [id, p] : peers_)
    if (p->fd >= 0) ::close(p->fd);
  for (auto& [id, c] : controls_)
    if (c->fd >= 0) ::close(c->fd);
  for (int fd : {wake_, epoll_})
    if (fd >= 0) ::close(fd);
}

void Server::start() {
  // The order matters: the handler keeps a reference to the database, and services_ bundles
  // references to options, log, faults, database, handler and clock, so all of these must exist
  // before it.
  for (const std::string& f : options_.faults) faults_.addRule(f);
  db_ = std::make_unique<Database>(options_.database);
  // The init SQL file is read as UTF-8 and converted to CP1251 before execution.
  if (!options_.initSql.empty()) db_->execute(utf8ToCp1251(readTextFile(options_.initSql)));
  if (!options_.usersFile.empty()) loadUsers(*db_, options_.usersFile, options_.hashIterations);
  handler_ = std::make_unique<RequestHandler>(*db_, faults_, options_.filesDir, log_);
  services_ = std::make_unique<ConnectionServices>(
      ConnectionServices{options_, log_, faults_, *db_, *handler_, clock_});

  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) throw Error("epoll_create1: " + systemErrorText(errno));
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) throw Error("eventfd: " + systemErrorText(errno));
  listener_.listen(options_.listenAddress, options_.port, kListenBacklog);
  controlListener_.listen(options_.controlAddress, options_.controlPort, kListenBacklog);
  // Fixed sources get id 0, and their Kind alone tells them apart. A failed registration throws,
  // leaving the descriptors opened so far to the destructor.
  const std::pair<std::intptr_t, Kind> watched[] = {
      {listener_.handle(), Kind::Listener},
      {controlListener_.handle(), Kind::ControlListener},
      {wake_, Kind::Wake}};
  for (const auto& [fd, kind] : watched) {
    const std::string failed = watch(EPOLL_CTL_ADD, static_cast<int>(fd), tagOf(0, kind), false);
    if (!failed.empty()) throw Error("Cannot start the event loop: " + failed);
  }

  const std::int64_t users = db_->userCount();
  log_.line("zq-appserver: server type " + utf8(options_.serverType) + ", id " +
            std::to_string(options_.serverId) + ", version " + options_.serverVersion +
            ", database " + options_.database + ", " + std::to_string(users) + " user(s)" +
            (options_.filesDir.empty() ? "" : ", files from " + options_.filesDir));
  if (users == 0) log_.line("warning: no users, every login will be refused (see --users)");
  log_.line("listening on " + options_.listenAddress + ":" + std::to_string(port()) +
            ", control on " + options_.controlAddress + ":" + std::to_string(controlPort()));
}

// Sets the atomic flag, then bumps the eventfd so an epoll_wait in progress returns and the loop
// sees the flag; the write's result is ignored because the flag is already set.
void Server::stop() {
  stopping_ = true;
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
  }
}

std::string Server::watch(int op, int fd, std::uint64_t tag, bool wantWrite) {
  epoll_event ev{};
  // EPOLLIN is always requested, and no EPOLLET is used, so readiness is level-triggered: unread
  // data is reported again next pass.
  ev.events = EPOLLIN | (wantWrite ? EPOLLOUT : 0u);
  ev.data.u64 = tag;
  if (epoll_ctl(epoll_, op, fd, &ev) == 0) return {};
  return "epoll_ctl: " + systemErrorText(errno);
}

std::string Server::setWriteInterest(int fd, std::uint64_t tag, bool& interest, bool want) {
  // Skips the system call when the state already matches; interest changes only on success, so a
  // failed change is tried again on the next call.
  if (want == interest) return {};
  std::string failed = watch(EPOLL_CTL_MOD, fd, tag, want);
  if (failed.empty()) interest = want;
  return failed;
}

void Server::run() {
  epoll_event events[kEpollBatch];
  while (!stopping_) {
    const int n = epoll_wait(epoll_, events, kEpollBatch, nextTimeoutMs());
    // On EINTR n is negative, so the event loop body runs zero times and the timers still run.
    if (n < 0 && errno != EINTR) throw Error("epoll_wait: " + systemErrorText(errno));
    for (int i = 0; i < n; ++i) {
      const std::uint64_t tag = events[i].data.u64;
      // Low three bits are the Kind, the rest the id: peer 5 is tagged 5<<3|4 = 44, and 44&7 = 4
      // (Peer), 44>>3 = 5.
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
            // Draining the counter stops level-triggered EPOLLIN from firing again; the while
            // condition then checks stopping_.
            [[maybe_unused]] const auto r = ::read(wake_, &v, sizeof v);
            break;
          }
          case Kind::Peer: {
            auto it = peers_.find(id);
            // An earlier event in the same batch may have closed this peer; closed peers stay in
            // the map until the end of the pass.
            if (it == peers_.end() || it->second->closed()) break;
            Peer& p = *it->second;
            // HUP and ERR go down the read path, where recv reports the end or the error.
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
    // Erasing only here keeps every Peer& taken during the pass valid; peers closed by events or
    // timers are freed now.
    std::erase_if(peers_, [](const auto& kv) { return kv.second->closed(); });
    std::erase_if(controls_, [](const auto& kv) { return kv.second->closed; });
  }
  log_.line("stopped");
}

// --- protocol connections

void Server::acceptPeers() {
  // Accepts until acceptHandle reports no more, so one event takes every waiting connection.
  for (;;) {
    const auto handle = listener_.acceptHandle();
    if (handle == TcpSocket::kNoHandle) return;
    const int fd = static_cast<int>(handle);
    const std::string address = peerAddress(fd);
    // The cap counts every entry in peers_, including peers closed earlier in this pass and not
    // yet erased.
    if (peers_.size() >= static_cast<std::size_t>(options_.maxConnections)) {
      log_.line("refused connection from " + address + ": " + std::to_string(peers_.size()) +
                " connections already");
      ::close(fd);
      continue;
    }
    const std::uint64_t id = nextId_++;
    const std::string failed = watch(EPOLL_CTL_ADD, fd, tagOf(id, Kind::Peer), false);
    if (!failed.empty()) {
      log_.line("refused connection from " + address + ": " + failed);
      ::close(fd);
      continue;
    }
    auto p = std::make_unique<Peer>(id, address, *services_);
    p->fd = fd;
    Peer& peer = *p;
    peers_[id] = std::move(p);
    log_.line(peer.who + " connection from " + address);
    // Sends at once anything the new Connection has already queued.
    flush(peer);
  }
}

void Server::onPeerReadable(Peer& p) {
  char buf[kReadChunk];
  std::string ended;  // why the stream ended, once what came before it is handled
  // At most four reads per event, which bounds one busy client's share of a pass; level-triggered
  // epoll reports the rest later. An EINTR retry also uses up one of the four.
  for (int reads = 0; reads < 4; ++reads) {
    const ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
    if (n == 0) {
      ended = "closed by the client";
      break;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR) continue;
      ended = "receive failed: " + systemErrorText(errno);
      break;
    }
    p.received(buf, static_cast<std::size_t>(n));
  }
  // A processing error closes the peer with its own reason, taking precedence over an end of
  // stream seen in the same call.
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

// process is called until it reports Idle; NewChannel and PushAnswered need server-level work
// first, and then parsing resumes.
void Server::processPeer(Peer& p) {
  while (!p.closed()) {
    switch (p.process()) {
      case Connection::Step::Idle:
        return;
      case Connection::Step::NewChannel:
        addChannel(p);
        break;
      case Connection::Step::PushAnswered:
        finishPush(p);
        break;
    }
  }
}

// Alternates pump, which turns queued items into wire bytes, with sends until the socket blocks or
// nothing is left to pump.
void Server::flush(Peer& p) {
  for (;;) {
    const std::string failed = p.pump();
    if (!failed.empty()) {
      closePeer(p, failed);
      return;
    }
    // The limits are 64 MiB of unsent bytes or 10000 queued items, checked after each pump.
    if (p.pendingWire().size() > kMaxBacklog || p.out.size() > kMaxQueuedItems) {
      closePeer(p, "the client does not read its replies");
      return;
    }
    bool blocked = false;
    while (!p.pendingWire().empty()) {
      const std::string_view wire = p.pendingWire();
      // MSG_NOSIGNAL makes a reset connection return EPIPE instead of raising SIGPIPE.
      const ssize_t n = ::send(p.fd, wire.data(), wire.size(), MSG_NOSIGNAL);
      if (n > 0) {
        p.sent(static_cast<std::size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        blocked = true;
        break;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        closePeer(p, "send failed: " + systemErrorText(errno));
        return;
      }
    }
    // Pumps again only if every byte went out and the connection has more to produce.
    if (blocked || !p.moreToPump()) break;
  }
  const bool drained = p.pendingWire().empty();
  // A connection marked closeWhenFlushed is closed only once its last bytes are out, so the final
  // message reaches the client.
  if (drained && p.out.empty() && p.closeWhenFlushed) {
    closePeer(p, p.closeReason);
    return;
  }
  // EPOLLOUT is wanted only while bytes remain unsent.
  const std::string failed =
      setWriteInterest(p.fd, tagOf(p.id, Kind::Peer), p.writeInterest, !drained);
  if (!failed.empty()) closePeer(p, failed);
}

void Server::closePeer(Peer& p, const std::string& why) {
  // Calling it again is a no-op. The peer is marked Closed but stays in peers_ until run erases
  // it.
  if (p.closed()) return;
  log_.line(p.who + " closed: " + why);
  const std::string failed = watch(EPOLL_CTL_DEL, p.fd, 0, false);
  if (!failed.empty()) log_.line(p.who + " " + failed);
  ::close(p.fd);
  p.fd = -1;
  p.state = PeerState::Closed;
  if (!p.channelKey.empty()) {
    auto it = channels_.find(p.channelKey);
    // The key is dropped only if it still names this peer; a replacing channel may already hold
    // it.
    if (it != channels_.end() && it->second == p.id) channels_.erase(it);
  }
  // Pushes in flight or queued on this channel are answered with a failure to their control
  // connections.
  if (p.inFlight) failPush(*p.inFlight, "reverse channel closed: " + why);
  p.inFlight.reset();
  for (auto& job : p.pushes) failPush(*job, "reverse channel closed: " + why);
  p.pushes.clear();
  p.out.clear();
}

// --- reverse channels and pushes

void Server::addChannel(Peer& p) {
  // A new channel under a key that is already held closes the old holder; that close removes the
  // old mapping before this one is written.
  auto old = channels_.find(p.channelKey);
  if (old != channels_.end() && old->second != p.id) {
    auto it = peers_.find(old->second);
    if (it != peers_.end()) closePeer(*it->second, "replaced by a new reverse channel");
  }
  channels_[p.channelKey] = p.id;
  log_.line(p.who + " reverse channel of " + p.channelLabel);
  // Waiting pushes for this key move onto the channel in the order they were submitted.
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if ((*it)->key == p.channelKey) {
      p.pushes.push_back(std::move(*it));
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
  startNextPush(p);
}

Server::Peer* Server::channelFor(const std::string& key) {
  auto it = channels_.find(key);
  if (it == channels_.end()) return nullptr;
  auto p = peers_.find(it->second);
  // Nothing when the key is unmapped, or its peer is gone or closed.
  return p == peers_.end() || p->second->closed() ? nullptr : p->second.get();
}

void Server::submitPush(std::unique_ptr<PushJob> job) {
  // Three outcomes: queued on a live channel, parked in waiting_ while its waitUntilMs lies ahead,
  // or failed at once.
  if (Peer* ch = channelFor(job->key)) {
    ch->pushes.push_back(std::move(job));
    startNextPush(*ch);
  } else if (job->waitUntilMs > now()) {
    waiting_.push_back(std::move(job));
  } else {
    failPush(*job, "no reverse channel for " + utf8(job->key));
  }
}

void Server::startNextPush(Peer& ch) {
  if (ch.startNextPush()) flush(ch);
}

void Server::finishPush(Peer& ch) {
  // Takes ownership of the answered job, and the reply counts as activity for the keepalive timer.
  std::unique_ptr<PushJob> job = std::move(ch.inFlight);
  ch.lastActivityMs = now();
  // Jobs without a control id, such as the keepalives made in runTimers, send no reply.
  if (job->controlId) {
    const protocol::TRequestBatch& b = *job->batch;
    json replies = json::array();
    std::size_t setIndex = 0;
    for (const auto& r : b.requests) {
      json results = json::array();
      for (const protocol::Value& v : r->results()) results.push_back(valueToJson(v));
      json sets = json::array();
      // sets is flat with kResultSetsPerRequest entries per request, so request i owns entries i*k
      // to i*k+k-1; only loaded sets are reported.
      for (std::size_t j = 0; j < kResultSetsPerRequest; ++j, ++setIndex)
        if (job->sets[setIndex]->loaded()) sets.push_back(resultSetToJson(*job->sets[setIndex]));
      replies.push_back({{"type", r->requestType()}, {"results", results}, {"resultSets", sets}});
    }
    log_.line(ch.who + " reply to batch " + std::to_string(job->number) + " from " +
              utf8(ch.channelKey) + ": error code " + std::to_string(b.errorCode) +
              (b.errorCode
                   ? ", request " + std::to_string(b.errorRequestNo) + ": " + logText(b.errorText)
                   : std::string()) +
              ", " + std::to_string(now() - job->sentMs) + " ms");
    json reply = {{"ok", true},
                  {"target", utf8(ch.channelKey)},
                  {"batch", job->number},
                  {"errorCode", b.errorCode},
                  {"errorRequestNo", b.errorRequestNo},
                  {"errorText", utf8(b.errorText)},
                  {"replies", replies},
                  {"ms", now() - job->sentMs}};
    // The control request's id is echoed only when it gave one.
    if (!job->requestId.is_null()) reply["id"] = job->requestId;
    sendControl(job->controlId, reply);
  }
  startNextPush(ch);
}

void Server::failPush(PushJob& job, const std::string& why) {
  // Jobs without a control id fail silently.
  if (!job.controlId) return;
  log_.line("push to " + utf8(job.key) + " failed: " + why);
  json reply = {{"ok", false}, {"error", why}};
  if (!job.requestId.is_null()) reply["id"] = job.requestId;
  sendControl(job.controlId, reply);
}

// --- time

void Server::runTimers() {
  // Per peer, in order: login deadline, push timeout, gap timeout, release of held output,
  // keepalive. A close skips that peer's remaining checks.
  const std::int64_t t = now();
  const std::int64_t keepalive = toMs(options_.keepaliveSeconds);
  const std::int64_t gap = toMs(options_.gapTimeoutSeconds);
  for (auto& [id, pp] : peers_) {
    Peer& p = *pp;
    if (p.closed()) continue;
    if (p.loginDeadlineMs && t >= p.loginDeadlineMs) {
      // loginDeadlineMs also serves as the deadline for a Closing peer to read its last output, so
      // the reason depends on the state.
      closePeer(p, p.state == PeerState::Closing
                       ? p.closeReason + ", the client did not read"
                       : "no login within " + std::to_string(options_.loginTimeoutSeconds) + " s");
      continue;
    }
    if (p.inFlight && t >= p.pushDeadlineMs) {
      // The reply may still come, but the stream can no longer be trusted.
      const std::string why = "no reply within " + std::to_string(p.inFlight->timeoutMs) + " ms";
      // The job is moved out before closePeer, which would otherwise fail it a second time.
      const std::unique_ptr<PushJob> job = std::move(p.inFlight);
      failPush(*job, why);
      closePeer(p, why);
      continue;
    }
    // A partial message with no activity for the gap time closes the peer; Closing peers are left
    // to their own deadline.
    if (p.state != PeerState::Closing && p.unfinishedInput() && t - p.lastActivityMs >= gap) {
      closePeer(p,
                "message left unfinished for " + std::to_string(options_.gapTimeoutSeconds) + " s");
      continue;
    }
    if (p.holdUntilMs && t >= p.holdUntilMs) {
      // Cleared before flush so the held output is actually released.
      p.holdUntilMs = 0;
      flush(p);
      if (p.closed()) continue;
    }
    if (p.state == PeerState::Reverse && keepalive > 0 && !p.inFlight && p.pushes.empty() &&
        t - p.lastActivityMs >= keepalive) {
      // An idle reverse channel gets an empty batch with no control id; its answer refreshes
      // lastActivityMs in finishPush.
      auto job = std::make_unique<PushJob>();
      job->key = p.channelKey;
      job->batch = std::make_unique<protocol::TRequestBatch>();
      job->timeoutMs = toMs(options_.pushTimeoutSeconds);
      p.pushes.push_back(std::move(job));
      startNextPush(p);
    }
  }
  // Waiting pushes whose wait has run out fail with the same message as one submitted with no
  // channel.
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (t >= (*it)->waitUntilMs) {
      failPush(**it, "no reverse channel for " + utf8((*it)->key));
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
}

// Mirrors the deadlines runTimers checks and returns the nearest one.
int Server::nextTimeoutMs() {
  const std::int64_t t = now();
  std::int64_t next = t + kIdleWaitMs;
  const std::int64_t keepalive = toMs(options_.keepaliveSeconds);
  for (auto& [id, pp] : peers_) {
    const Peer& p = *pp;
    if (p.closed()) continue;
    if (p.loginDeadlineMs) next = std::min(next, p.loginDeadlineMs);
    if (p.inFlight) next = std::min(next, p.pushDeadlineMs);
    if (p.holdUntilMs) next = std::min(next, p.holdUntilMs);
    if (p.unfinishedInput())
      next = std::min(next, p.lastActivityMs + toMs(options_.gapTimeoutSeconds));
    if (p.state == PeerState::Reverse && keepalive > 0 && !p.inFlight)
      next = std::min(next, p.lastActivityMs + keepalive);
  }
  for (const auto& job : waiting_) next = std::min(next, job->waitUntilMs);
  // A deadline 250 ms ahead gives 250, one already past gives 0, and none within a second gives
  // 1000.
  return static_cast<int>(std::clamp<std::int64_t>(next - t, 0, kIdleWaitMs));
}

}  // namespace zq::appserver
