// The control interface: one JSON object per line in, one per line out.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/error.h"
#include "tools/fa-emu/emulator.h"
#include "tools/json_numbers.h"

namespace zq::faemu {

using nlohmann::json;

// Picks the unit named by the request's "register" field, which is 0 when absent. An index outside
// units_ throws, and control turns that into an error reply.
Emulator::Unit& Emulator::unitFor(const json& request) {
  const auto index =
      static_cast<int>(tools::wholeNumberOr(request, "register", 0, -0x7FFFFFFF, 0x7FFFFFFF));
  if (index < 0 || index >= static_cast<int>(units_.size()))
    throw Error("no register " + std::to_string(index));
  return *units_[index];
}

// Every exception is caught and becomes {"ok": false, "error": ...}, so one bad request never ends
// the connection. This covers a missing "cmd", a missing field, a wrong JSON type or a bad
// register. "ping" answers before a register is chosen, so it ignores the register number.
json Emulator::control(const json& request) {
  try {
    const std::string name = request.at("cmd").get<std::string>();
    if (name == "ping") return {{"ok", true}, {"registers", units_.size()}};
    Unit& u = unitFor(request);
    json reply{{"ok", true}};
    if (name == "fault") {
      u.faults.add(faultFromJson(request));
    } else if (name == "faults") {
      json list = json::array();
      for (const auto& f : u.faults.faults()) list.push_back(faultToJson(f));
      reply["faults"] = list;
    } else if (name == "clear-faults") {
      u.faults.clear();
    } else if (name == "state") {
      reply["state"] = toJson(u.reg.state());
      reply["now"] = timeText(u.reg.now());
    } else if (name == "patch") {
      json merged = toJson(u.reg.state());
      // merge_patch changes only the fields given, and a null value removes a field. fromJson then
      // rebuilds the whole state from the merged object.
      merged.merge_patch(request.at("state"));
      u.reg.replaceState(fromJson(merged));
      reply["state"] = toJson(u.reg.state());
    } else if (name == "fn") {
      u.reg.mutableState().fnPresent = request.at("present").get<bool>();
    } else if (name == "clock") {
      RegisterState& s = u.reg.mutableState();
      // "advance" adds seconds to the offset, and "set" then overrides it with the gap to the host
      // clock. The gap is in days, scaled by 86400: a time half a day ahead gives 43200 seconds.
      if (request.contains("advance")) s.clockOffsetSeconds += request["advance"].get<double>();
      if (request.contains("set"))
        s.clockOffsetSeconds =
            (parseTimeText(request["set"].get<std::string>()) - clock_()) * 86400.0;
      reply["now"] = timeText(u.reg.now());
    } else if (name == "oism") {
      u.reg.mutableState().oismReachable = request.at("reachable").get<bool>();
    } else if (name == "link") {
      u.linkUp = request.at("up").get<bool>();
    } else if (name == "marking") {
      u.reg.mutableState().markingOverrides[request.at("code").get<std::string>()] = {
          static_cast<int>(tools::wholeNumber(request.at("result"), 0, 255, "result")),
          static_cast<int>(tools::wholeNumberOr(request, "reason", 0, 0, 255))};
    } else if (name == "ofd") {
      RegisterState& s = u.reg.mutableState();
      if (request.contains("autoDeliver")) s.ofdAutoDeliver = request["autoDeliver"].get<bool>();
      // "deliver": true empties the queue. The reply reports how many documents still wait, which
      // is 0 after delivery.
      if (request.value("deliver", false)) s.ofdQueue.clear();
      reply["waiting"] = s.ofdQueue.size();
    } else {
      throw Error("Unknown command \"" + name + "\".");
    }
    // Runs after every successful command, read-only ones included. save writes only when the
    // register reports itself dirty.
    save(u);
    return reply;
  } catch (const std::exception& e) {
    return {{"ok", false}, {"error", e.what()}};
  }
}

// Reads every available byte first, then answers each complete line in order of arrival.
void Emulator::onControlReadable(Conn& c) {
  char buf[4096];
  while (true) {
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n > 0) {
      c.in.append(buf, static_cast<std::size_t>(n));
      // Pending input over 1 MiB (1048576 bytes) ends the connection. The check runs after each
      // append, before any line is taken out.
      if (c.in.size() > (1u << 20)) {  // no line this long is a request
        removeConn(c.fd);
        return;
      }
      continue;
    }
    // A zero read (peer closed) or any other error removes the connection.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
    removeConn(c.fd);
    return;
  }
  std::size_t eol;
  while ((eol = c.in.find('\n')) != std::string::npos) {
    const std::string line = c.in.substr(0, eol);
    c.in.erase(0, eol + 1);
    // Blank or whitespace-only lines get no reply at all.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json reply;
    json id;
    try {
      const json request = json::parse(line);
      // The id is copied before control runs, so even a failed request's reply carries it back to
      // the client.
      if (request.is_object() && request.contains("id")) id = request["id"];
      reply = control(request);
    } catch (const json::exception& e) {
      reply = {{"ok", false}, {"error", std::string("bad JSON: ") + e.what()}};
    }
    if (!id.is_null()) reply["id"] = id;
    // error_handler_t::replace keeps dump from throwing on invalid UTF-8, for example inside an
    // error text.
    send(c, reply.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
    // send may have removed the connection, which leaves c dangling, so the loop stops at once.
    if (conns_.count(c.fd) == 0) return;
  }
}

}  // namespace zq::faemu
