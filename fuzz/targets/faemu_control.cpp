// fa-emu's control interface: JSON lines as a test sends them. Every line is
// answered with an object that says whether it went through; whatever the
// lines did, the register's state still survives its state file.

#include "fuzz/support.h"
#include "tools/fa-emu/emulator.h"

namespace zq::fuzz {

const Bounds kBounds{1024, 4 << 20};

namespace {

using nlohmann::json;

constexpr TDateTime kNow = 45356.5;

}  // namespace

void fuzzOne(std::string_view data) {
  faemu::Options options;
  options.tcp = false;
  options.controlPort = -1;
  faemu::Emulator emulator(options, [] { return kNow; });
  emulator.start([](const std::string&) {});
  std::string_view rest = data;
  while (!rest.empty()) {
    const std::size_t eol = std::min(rest.find('\n'), rest.size());
    const std::string line(rest.substr(0, eol));
    rest.remove_prefix(std::min(eol + 1, rest.size()));
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json reply;
    try {
      reply = emulator.control(json::parse(line));
    } catch (const json::exception& e) {
      reply = {{"ok", false}, {"error", std::string("bad JSON: ") + e.what()}};
    }
    check(reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean(),
          "a control line answered without \"ok\"");
    reply.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  const json state = emulator.control({{"cmd", "state"}});
  check(state.value("ok", false), "the state cannot be shown after the lines");
  const json kept = state["state"];
  check(faemu::toJson(faemu::fromJson(kept)) == kept, "the state file reads otherwise");
}

}  // namespace zq::fuzz
