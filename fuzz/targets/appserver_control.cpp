// zq-appserver's control port: JSON lines as a test sends them. Every line
// but a push is answered at once with an object that says whether it went
// through; a bad line never takes the server down.

#include "fuzz/support.h"
#include "tools/zq-appserver/server.h"

namespace zq::fuzz {

const Bounds kBounds{1024, 8 << 20};

namespace {

using nlohmann::json;

appserver::Log quiet{"/dev/null"};
std::unique_ptr<appserver::Server> server;
std::uint64_t inputs = 0;

// A fresh server now and then, so that what the lines put in stays small.
appserver::Server& current() {
  if (inputs++ % 4096 == 0) {
    server.reset();
    appserver::ServerOptions o;
    o.port = 0;
    o.controlPort = 0;
    o.hashIterations = 1;
    server = std::make_unique<appserver::Server>(o, quiet);
    server->start();
  }
  return *server;
}

}  // namespace

void fuzzOne(std::string_view data) {
  appserver::Server& s = current();
  std::string_view rest = data;
  while (!rest.empty()) {
    const std::size_t eol = std::min(rest.find('\n'), rest.size());
    std::string line(rest.substr(0, eol));
    rest.remove_prefix(std::min(eol + 1, rest.size()));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::optional<json> reply = s.answerControlLine(line);
    if (!reply) continue;
    check(reply->is_object() && reply->contains("ok") && (*reply)["ok"].is_boolean(),
          "a control line answered without \"ok\"");
    reply->dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

}  // namespace zq::fuzz
