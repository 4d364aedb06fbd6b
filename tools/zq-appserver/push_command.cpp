/*
 * Implements `zq-appserver push`. It builds one JSON "push" command from the arguments, sends it
 * to the control port through controlRequest, and prints the reply either as a single JSON line or
 * as readable text made by formatPushReply. Argument parsing sits in its own try block, so any
 * argument error ends with exit code 1. Sending and printing sit in a second block, where failures
 * end with code 2.
 */
#include "tools/zq-appserver/push_command.h"

#include <iostream>
#include <limits>
#include <optional>

#include "common/arguments.h"
#include "common/error.h"
#include "common/numbers.h"
#include "common/tcp_socket.h"
#include "common/text.h"
#include "protocol/value.h"
#include "tools/zq-appserver/control_client.h"
#include "tools/zq-appserver/json_values.h"

namespace zq::appserver {

using nlohmann::json;

std::string pushUsage() {
  return R"(Usage: zq-appserver push [OPTION...] (--request TYPE [VALUE...])...

Sends one batch to a reverse channel through the control port of a running
zq-appserver and prints the reply: error code, failed request number, text,
and each request's results and result sets with their kinds.

  --control HOST:PORT       control port (default 127.0.0.1:7778)
  --register CONNECTION     the channel of the register announced with this
                            connection string (request 1050), e.g.
                            terminal-fa:com:3
  --listener SERVER_ID      the channel of that cash server's listener (1051)
  --request TYPE [VALUE...] a request of the batch and its parameters;
                            repeat for more requests
  --requests-json JSON      the requests as JSON instead:
                            [{"type": 1, "params": [{"kind": "Int64", "value": 5}]}]
  --timeout S               wait for the reply (default: the server's)
  --wait S                  wait for the channel to appear (default 0)
  --json                    print the reply as the control port's JSON line
  -h, --help                this text

A VALUE is KIND:TEXT with KIND one of Null, Boolean, ShortInt, Byte, SmallInt,
Word, Integer, LongWord, Int64, Single, Double, Currency, Date, String
(Date: days since 1899-12-30 or "YYYY-MM-DD HH:MM:SS"), or plain text: a
whole number becomes an Integer, anything else a String. Null alone is Null.
)";
}

namespace {

// A missing or null value prints the kind alone, and a string value is quoted. Other values print
// their JSON dump, followed by the optional "text" field in parentheses, so
// {"kind":"Date","value":45000,"text":"..."} prints as `Date 45000 (...)`.
std::string valueText(const json& v) {
  const std::string kind = v.value("kind", "?");
  const json& x = v.contains("value") ? v["value"] : json();
  if (x.is_null()) return kind;
  if (x.is_string()) return kind + " \"" + x.get<std::string>() + "\"";
  std::string t = kind + " " + x.dump();
  if (v.contains("text")) t += " (" + v["text"].get<std::string>() + ")";
  return t;
}

}  // namespace

std::string formatPushReply(const json& r) {
  // A reply whose "ok" is false or missing becomes a single failure line, and nothing else is
  // printed.
  if (!r.value("ok", false)) return "push failed: " + r.value("error", std::string("?")) + "\n";
  std::string out = "reply to batch " + std::to_string(r.value("batch", 0)) + " from " +
                    r.value("target", std::string()) + " in " + std::to_string(r.value("ms", 0)) +
                    " ms\n";
  out += "error code " + std::to_string(r.value("errorCode", 0)) + ", failed request " +
         std::to_string(r.value("errorRequestNo", 0)) + ", text \"" +
         r.value("errorText", std::string()) + "\"\n";
  int k = 0;
  // Requests, results and result sets are each numbered from 1 in the order they appear; each row
  // is printed as bracketed values on one line.
  for (const json& rep : r.value("replies", json::array())) {
    ++k;
    const auto& results = rep["results"];
    out += "request " + std::to_string(k) + " (type " + std::to_string(rep.value("type", 0)) +
           "): " + std::to_string(results.size()) + " result(s)\n";
    int i = 0;
    for (const json& v : results) out += "  " + std::to_string(++i) + ". " + valueText(v) + "\n";
    int s = 0;
    for (const json& set : rep.value("resultSets", json::array())) {
      out += "  result set " + std::to_string(++s) + ":";
      for (const json& f : set["fields"]) out += " " + f.value("name", std::string());
      out += "\n";
      for (const json& row : set["rows"]) {
        out += "   ";
        for (const json& v : row) out += " [" + valueText(v) + "]";
        out += "\n";
      }
    }
  }
  return out;
}

int runPushCommand(const std::vector<std::string>& args) {
  constexpr double kMaxSeconds = 1e6;
  std::string host = "127.0.0.1";
  int port = 7778;
  json cmd = {{"cmd", "push"}};
  json requests = json::array();
  bool raw = false;
  // -1 means no --timeout was given: no "timeout" key is sent, and the local wait falls back to
  // 600 seconds.
  double timeout = -1;
  try {
    ArgumentCursor a(args);
    bool requestValues = false;  // plain words after --request TYPE are its values
    while (a.next()) {
      // Words that follow `--request TYPE` and do not start with "--" become parameters of the
      // most recent request. Because requestValues stays set, several values in a row all attach
      // to it, and "-5" counts as a value.
      if (requestValues && a.current().rfind("--", 0) != 0) {
        requests.back()["params"].push_back(valueToJson(parseValueArgument(a.current())));
        continue;
      }
      // Any option word ends the run of values.
      requestValues = false;
      if (a.is("-h", "--help")) {
        std::cout << pushUsage();
        return 0;
      } else if (a.is("--control")) {
        const std::string v = a.value();
        // The last colon splits host from port, so the host part may itself contain colons; the
        // port must be between 1 and 65535.
        const auto colon = v.rfind(':');
        const auto p =
            colon == std::string::npos ? std::nullopt : parseInteger<int>(v.substr(colon + 1));
        if (!p || *p < 1 || *p > 65535) throw Error("--control takes HOST:PORT.");
        host = v.substr(0, colon);
        port = *p;
      } else if (a.is("--register")) {
        cmd["register"] = a.value();
      } else if (a.is("--listener")) {
        cmd["listener"] = a.intValue(std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max());
      } else if (a.is("--timeout")) {
        timeout = a.numberValue(0, kMaxSeconds);
        cmd["timeout"] = timeout;
      } else if (a.is("--wait")) {
        cmd["wait"] = a.numberValue(0, kMaxSeconds);
      } else if (a.is("--json")) {
        raw = true;
      } else if (a.is("--requests-json")) {
        // Replaces the whole list, including requests added by earlier --request words; a later
        // --request appends to the parsed JSON.
        requests = json::parse(a.value());
      } else if (a.is("--request")) {
        requests.push_back({{"type", a.intValue(0, 65535)}, {"params", json::array()}});
        requestValues = true;
      } else {
        a.unknown();
      }
    }
    // Both --register and --listener may be given, and then both are sent.
    if (!cmd.contains("register") && !cmd.contains("listener"))
      throw Error("Name the channel with --register or --listener.");
    if (requests.empty()) throw Error("Give at least one --request.");
  } catch (const std::exception& e) {
    // The error text is converted from CP1251 to UTF-8 before it is printed.
    std::cerr << "zq-appserver push: " << cp1251ToUtf8(e.what()) << "\n";
    return 1;
  }
  cmd["requests"] = requests;
  try {
    // The socket wait covers the channel wait plus the reply wait, with 5000 ms added: --wait 2
    // --timeout 10 gives 12 s, so 17000 ms.
    const double waitS = cmd.value("wait", 0.0) + (timeout >= 0 ? timeout : 600.0);
    const json reply = controlRequest(host, port, cmd, static_cast<int>(waitS * 1000) + 5000);
    if (raw)
      std::cout << reply.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
    else
      std::cout << formatPushReply(reply);
    // A reply that arrives with "ok" false still gives exit code 2.
    return reply.value("ok", false) ? 0 : 2;
  } catch (const std::exception& e) {
    std::cerr << "zq-appserver push: " << cp1251ToUtf8(e.what()) << "\n";
    return 2;
  }
}

}  // namespace zq::appserver
