#include "tools/fa-emu/options.h"

#include <charconv>

#include "common/error.h"

namespace zq::faemu {

namespace {

int intValue(const std::string& option, const std::string& text, int low, int high) {
  int v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || v < low || v > high)
    throw Error(option + ": expected a number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", got '" + text + "'");
  return v;
}

}  // namespace

std::string usageText() {
  return R"(Usage: fa-emu [options]
Emulates Terminal-FA cash registers with fiscal drives (FFD 1.05 or 1.2).

Links:
  --port P            TCP port of the first register (default 5555; 0 = any free port)
  --base-port P       same as --port
  --count N           run N registers on ports P..P+N-1 (default 1)
  --listen ADDR       address the registers listen on (default 127.0.0.1)
  --no-tcp            no TCP listener (with --pty)
  --pty PATH          serial link for register 0 through a pty; PATH becomes a
                      symlink to it (e.g. <base>/ports/COM3)
Register:
  --state PATH        keep the state in this JSON file (with --count > 1: a
                      folder holding register-<index>.json); it survives restarts
  --ffd 1.05|1.2      format version of a new register (default 1.05)
  --fresh             a new register's fiscal drive is not activated yet
  --no-fn             start with the fiscal drive switched off
  --serial S          serial number of a new register (register 0)
  (an existing state file wins over --ffd, --fresh, --no-fn and --serial)
Faults and observation:
  --fault RULE        CMD:KIND[=ARG][:COUNT], repeatable; KIND is error=CODE,
                      noanswer, delay=MS, badcrc, badheader or drop; CMD is a
                      command code (0x24) or "any"; COUNT 0 = every time
                      (default 1). Applies to every register.
  --journal FILE      append every command and answer as JSON lines ("-" = stdout)
  --control PORT      control interface (JSON lines) on 127.0.0.1:PORT; 0 = any port
  --control-listen A  address of the control interface (default 127.0.0.1)
  --help              this text
)";
}

Options parseOptions(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw Error(a + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h")
      o.help = true;
    else if (a == "--port" || a == "--base-port")
      o.port = intValue(a, value(), 0, 65535);
    else if (a == "--count")
      o.count = intValue(a, value(), 1, 10000);
    else if (a == "--listen")
      o.listen = value();
    else if (a == "--no-tcp")
      o.tcp = false;
    else if (a == "--pty")
      o.pty = value();
    else if (a == "--state")
      o.state = value();
    else if (a == "--journal")
      o.journal = value();
    else if (a == "--control")
      o.controlPort = intValue(a, value(), 0, 65535);
    else if (a == "--control-listen")
      o.controlListen = value();
    else if (a == "--fresh")
      o.fresh = true;
    else if (a == "--no-fn")
      o.noFn = true;
    else if (a == "--serial")
      o.serial = value();
    else if (a == "--fault")
      o.faults.push_back(parseFaultRule(value()));
    else if (a == "--ffd") {
      const std::string& v = value();
      if (v == "1.05")
        o.ffd = 105;
      else if (v == "1.2")
        o.ffd = 120;
      else
        throw Error("--ffd: expected 1.05 or 1.2, got '" + v + "'");
    } else {
      throw Error("unknown option '" + a + "' (see --help)");
    }
  }
  if (!o.tcp && o.pty.empty()) throw Error("--no-tcp needs --pty");
  if (!o.pty.empty() && o.count != 1) throw Error("--pty works with a single register");
  if (o.port != 0 && o.port + o.count - 1 > 65535) throw Error("--port + --count exceed 65535");
  return o;
}

}  // namespace zq::faemu
