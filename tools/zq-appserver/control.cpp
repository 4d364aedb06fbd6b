// The control port: one JSON object per line in, one per line out, and the
// table of its commands. Answers to pushes come when the reply is in, so
// answers on one connection need not come in the order of the commands.

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <map>
#include <optional>

#include "common/error.h"
#include "common/platform.h"
#include "common/text.h"
#include "tools/zq-appserver/json_values.h"
#include "tools/zq-appserver/server.h"

namespace zq::appserver {

using nlohmann::json;

namespace {

// Each recv reads up to this many bytes into a stack buffer; the input cap in onControlReadable
// adds it as slack.
constexpr std::size_t kReadChunk = 64 * 1024;

// Names, keys and logins are held in cp1251; JSON output needs UTF-8.
std::string utf8(const std::string& cp1251) { return cp1251ToUtf8(cp1251); }

// Fractional seconds are truncated to whole milliseconds: 1.5 gives 1500, 0.0009 gives 0.
std::int64_t toMs(double seconds) { return static_cast<std::int64_t>(seconds * 1000.0); }

// Returned by commands with nothing to report; controlReply adds "id" to the copy held in the
// optional, not to this constant.
const json kOk = {{"ok", true}};

// The reverse channel a command names: "register" (a connection string, any
// case) or "listener" (a server id).
std::string channelKeyOf(const json& cmd) {
  // "register" wins when both keys are present; it is turned into cp1251 and lower-cased so any
  // spelling names one channel, e.g. "ABC" gives "register:abc".
  if (cmd.contains("register") && cmd["register"].is_string())
    return "register:" + lowerCase(utf8ToCp1251(cmd["register"].get<std::string>()));
  // Only a JSON integer is accepted: 7 gives "listener:7", while the string "7" falls through to
  // the error.
  if (cmd.contains("listener") && cmd["listener"].is_number_integer())
    return "listener:" + std::to_string(cmd["listener"].get<std::int64_t>());
  // The message reaches the client as the "error" of the command's reply, through controlReply.
  throw Error(
      "Name the channel with \"register\" (a connection string) or \"listener\" (a server id).");
}

}  // namespace

// Each command answers at once, or with nothing when its answer comes later.
struct Server::ControlCommands {
  using Answer = std::optional<json>;
  using Handler = Answer (*)(Server&, Control&, const json&);

  // Looks up the "cmd" field; an unknown name gives nullptr, which controlReply turns into an
  // "Unknown command" answer.
  static Handler find(const std::string& name) {
    static const std::map<std::string, Handler> kTable = {
        {"ping", ping},
        {"push", push},
        {"channels", channels},
        {"close-channel", closeChannel},
        {"fault", fault},
        {"faults", faults},
        {"clear-faults", clearFaults},
        {"add-user", addUser},
        {"query", query},
        {"execute", execute},
        {"stats", stats},
    };
    const auto it = kTable.find(name);
    return it == kTable.end() ? nullptr : it->second;
  }

  static Answer ping(Server&, Control&, const json&) { return kOk; }

  // Builds a PushJob and hands it to submitPush, answering nothing now; the answer goes later to
  // control c.id. Any throw before submitPush discards the job and becomes an error answer.
  static Answer push(Server& s, Control& c, const json& cmd) {
    auto job = std::make_unique<PushJob>();
    // A line from answerControlLine carries an id no control connection has, so sendControl drops
    // the late answer.
    job->controlId = c.id;
    // The caller's "id" travels with the job, since controlReply does not tag deferred answers.
    if (cmd.contains("id")) job->requestId = cmd["id"];
    job->key = channelKeyOf(cmd);
    job->batch = std::make_unique<protocol::TRequestBatch>();
    if (!cmd.contains("requests") || !cmd["requests"].is_array())
      throw Error("A push needs \"requests\": [{\"type\": N, \"params\": [...]}, ...].");
    for (const json& r : cmd["requests"]) {
      // A missing "type" becomes -1 and is refused; the range check keeps the uint16 cast below
      // exact.
      const int type = r.value("type", -1);
      if (type < 0 || type > 65535) throw Error("A request needs a \"type\" from 0 to 65535.");
      auto& req = job->batch->add(static_cast<std::uint16_t>(type));
      if (r.contains("params")) {
        if (!r["params"].is_array()) throw Error("\"params\" is an array of values.");
        if (r["params"].size() > 65535) throw Error("A pushed request holds at most 65535 values.");
        for (const json& v : r["params"]) req.addParam(jsonToValue(v));
      }
    }
    // "timeout" and "wait" are in seconds; e.g. timeout 2.5 gives 2500 ms, and wait 0 makes
    // waitUntilMs the present time on the server clock.
    job->timeoutMs = toMs(cmd.value("timeout", s.options_.pushTimeoutSeconds));
    job->waitUntilMs = s.now() + toMs(cmd.value("wait", 0.0));
    s.submitPush(std::move(job));
    return std::nullopt;
  }

  // Channel keys whose peer is no longer in peers_ are skipped rather than listed.
  static Answer channels(Server& s, Control&, const json&) {
    json list = json::array();
    for (const auto& [key, peerId] : s.channels_) {
      const auto it = s.peers_.find(peerId);
      if (it == s.peers_.end()) continue;
      const Peer& p = *it->second;
      list.push_back({{"target", utf8(key)},
                      {"connection", p.id},
                      {"address", p.address},
                      {"login", utf8(p.login)},
                      {"busy", static_cast<bool>(p.inFlight)},
                      {"queued", p.pushes.size()}});
    }
    return json{{"ok", true}, {"channels", list}};
  }

  // The channel is named as for push and closed through closePeer with a fixed reason.
  static Answer closeChannel(Server& s, Control&, const json& cmd) {
    Peer* ch = s.channelFor(channelKeyOf(cmd));
    if (!ch) throw Error("No such reverse channel.");
    s.closePeer(*ch, "closed on request");
    return kOk;
  }

  // The whole command object goes to faults_.addJson; the reply shows the resulting fault list.
  static Answer fault(Server& s, Control&, const json& cmd) {
    s.faults_.addJson(cmd);
    return json{{"ok", true}, {"faults", s.faults_.describe()}};
  }

  static Answer faults(Server& s, Control&, const json&) {
    return json{{"ok", true}, {"faults", s.faults_.describe()}};
  }

  static Answer clearFaults(Server& s, Control&, const json&) {
    s.faults_.clear();
    return kOk;
  }

  // An empty or missing login is refused, but a missing password is stored as the hash of an empty
  // one; both are kept in cp1251 while the log line shows UTF-8.
  static Answer addUser(Server& s, Control&, const json& cmd) {
    const std::string login = cmd.value("login", "");
    if (login.empty()) throw Error("add-user needs \"login\" and \"password\".");
    s.db_->setUser(utf8ToCp1251(login), utf8ToCp1251(cmd.value("password", "")),
                   s.options_.hashIterations);
    s.log_.line("user " + login + " set");
    return kOk;
  }

  // Each parameter is bound with SQL type 12, the same type describe() reports for every
  // parameter; the rows go through a MemoryResultSet to get their JSON form.
  static Answer query(Server& s, Control&, const json& cmd) {
    std::vector<SqlParam> params;
    if (cmd.contains("params"))
      for (const json& v : cmd["params"]) params.push_back({12, jsonToValue(v)});
    QueryResult q = s.db_->select(utf8ToCp1251(cmd.value("sql", "")), params);
    protocol::MemoryResultSet rs(std::move(q.fields), std::move(q.rows));
    json out = resultSetToJson(rs);
    out["ok"] = true;
    return out;
  }

  static Answer execute(Server& s, Control&, const json& cmd) {
    s.db_->execute(utf8ToCp1251(cmd.value("sql", "")));
    return kOk;
  }

  // Counts connections past login, in the Ready or Reverse state.
  static Answer stats(Server& s, Control&, const json&) {
    std::size_t loggedIn = 0;
    for (const auto& [id, p] : s.peers_)
      if (p->state == PeerState::Ready || p->state == PeerState::Reverse) ++loggedIn;
    return json{{"ok", true},
                {"connections", s.peers_.size()},
                {"loggedIn", loggedIn},
                {"channels", s.channels_.size()},
                {"waitingPushes", s.waiting_.size()}};
  }
};

// Accepts until the listener has nothing pending; each connection is registered with epoll under
// its id and Kind::Control before its Control is stored, and is closed at once if that fails.
void Server::acceptControls() {
  for (;;) {
    const auto handle = controlListener_.acceptHandle();
    if (handle == TcpSocket::kNoHandle) return;
    const int fd = static_cast<int>(handle);
    const std::uint64_t id = nextId_++;
    const std::string failed = watch(EPOLL_CTL_ADD, fd, tagOf(id, Kind::Control), false);
    if (!failed.empty()) {
      log_.line("control connection refused: " + failed);
      ::close(fd);
      continue;
    }
    auto c = std::make_unique<Control>();
    c->id = id;
    c->fd = fd;
    controls_[id] = std::move(c);
  }
}

// Reads until recv would block, then handles every complete line; a trailing partial line stays in
// c.in for the next event.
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
      // EAGAIN means all available input is read, so the loop leaves to handle lines; any other
      // error closes the control.
      if (errno != EAGAIN && errno != EWOULDBLOCK) closeControl(c);
      break;
    }
    c.in.append(buf, static_cast<std::size_t>(n));
    // The cap is twice the message limit plus one chunk; e.g. with 1 MiB it is 2 MiB + 64 KiB,
    // past which the connection closes unanswered.
    if (c.in.size() > 2 * options_.maxMessageBytes + kReadChunk) {
      closeControl(c);
      return;
    }
  }
  // Lines are scanned by offset and the used prefix is erased once at the end, not per line.
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = c.in.find('\n', start);
    if (nl == std::string::npos) break;
    std::string line = c.in.substr(start, nl - start);
    start = nl + 1;
    // Both LF and CRLF endings are accepted; blank lines are ignored.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) handleControlLine(c, line);
    // A handler may have closed this control, after which c.in must not be touched.
    if (c.closed) return;
  }
  c.in.erase(0, start);
}

// Deferred (push) commands return nothing and send nothing here.
void Server::handleControlLine(Control& c, const std::string& line) {
  if (auto reply = controlReply(c, line)) sendControl(c.id, *reply);
}

// Handles a line that came from no control socket.
std::optional<json> Server::answerControlLine(const std::string& line) {
  Control detached;
  detached.id = std::numeric_limits<std::uint64_t>::max();  // no connection has it
  return controlReply(detached, line);
}

// Every failure becomes {"ok": false, "error": ...}: JSON errors get a "bad JSON:" prefix, and
// other messages are converted from cp1251 to UTF-8.
std::optional<json> Server::controlReply(Control& c, const std::string& line) {
  ControlCommands::Answer reply;
  // The id is read before dispatch, so a handler's error still carries it; a line that fails to
  // parse gets none.
  json id;
  try {
    const json cmd = json::parse(line);
    if (!cmd.is_object()) throw Error("A command is a JSON object.");
    if (cmd.contains("id")) id = cmd["id"];
    const std::string name = cmd.value("cmd", "");
    const ControlCommands::Handler handler = ControlCommands::find(name);
    if (!handler) throw Error("Unknown command \"" + name + "\".");
    reply = handler(*this, c, cmd);
  } catch (const json::exception& e) {
    reply = json{{"ok", false}, {"error", std::string("bad JSON: ") + e.what()}};
  } catch (const std::exception& e) {
    reply = json{{"ok", false}, {"error", utf8(e.what())}};
  }
  // A null or missing id adds nothing, and deferred answers are left untagged.
  if (reply && !id.is_null()) (*reply)["id"] = id;
  return reply;
}

// Lookup is by id because the control may have closed while a push was pending; its answer is then
// dropped.
void Server::sendControl(std::uint64_t controlId, const json& reply) {
  auto it = controls_.find(controlId);
  if (it == controls_.end() || it->second->closed) return;
  Control& c = *it->second;
  // The replace handler swaps invalid UTF-8 for a replacement character instead of throwing.
  c.out += reply.dump(-1, ' ', false, json::error_handler_t::replace);
  c.out.push_back('\n');
  flushControl(c);
}

// Sends what the socket takes; the rest waits in c.out from outPos, and write interest stays on
// only while output remains.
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
  // The buffer is reset only when fully sent, so outPos stays an index into out.
  if (c.outPos == c.out.size()) {
    c.out.clear();
    c.outPos = 0;
  }
  const std::string failed =
      setWriteInterest(c.fd, tagOf(c.id, Kind::Control), c.writeInterest, !c.out.empty());
  if (!failed.empty()) closeControl(c, failed);
}

// Runs at most once per control; the fd leaves epoll before it is closed, and the Control stays in
// controls_ marked closed.
void Server::closeControl(Control& c, const std::string& why) {
  if (c.closed) return;
  if (!why.empty()) log_.line("control connection closed: " + why);
  const std::string failed = watch(EPOLL_CTL_DEL, c.fd, 0, false);
  if (!failed.empty()) log_.line("control connection: " + failed);
  ::close(c.fd);
  c.fd = -1;
  c.closed = true;
}

}  // namespace zq::appserver
