/*
 * Parses fa-emu's command line into Options and holds its help text. parseOptions walks the
 * arguments with ArgumentCursor, and each flag sets one field. A repeated flag overwrites the
 * earlier value, except --fault, which adds one rule per use. After all arguments are read,
 * combinations that cannot work together are refused with an Error.
 */
#include "tools/fa-emu/options.h"

#include "common/arguments.h"
#include "common/error.h"

namespace zq::faemu {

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
  ArgumentCursor a(args);
  while (a.next()) {
    // Help does not stop parsing, so a bad argument later on still raises before the help text is
    // printed.
    if (a.is("--help", "-h")) {
      o.help = true;
    } else if (a.is("--port", "--base-port")) {
      // Zero is allowed and means the system picks a free port.
      o.port = static_cast<int>(a.intValue(0, 65535));
    } else if (a.is("--count")) {
      // The count must be between 1 and 10000.
      o.count = static_cast<int>(a.intValue(1, 10000));
    } else if (a.is("--listen")) {
      o.listen = a.value();
    } else if (a.is("--no-tcp")) {
      o.tcp = false;
    } else if (a.is("--pty")) {
      o.pty = a.value();
    } else if (a.is("--state")) {
      o.state = a.value();
    } else if (a.is("--journal")) {
      o.journal = a.value();
    } else if (a.is("--control")) {
      o.controlPort = static_cast<int>(a.intValue(0, 65535));
    } else if (a.is("--control-listen")) {
      o.controlListen = a.value();
    } else if (a.is("--fresh")) {
      o.fresh = true;
    } else if (a.is("--no-fn")) {
      o.noFn = true;
    } else if (a.is("--serial")) {
      o.serial = a.value();
    } else if (a.is("--fault")) {
      // Each rule is parsed as soon as it is seen, so a malformed rule raises at once.
      o.faults.push_back(parseFaultRule(a.value()));
    } else if (a.is("--ffd")) {
      const std::string v = a.value();
      // Only these two spellings are accepted; they are stored as 105 and 120, the values the
      // register's ffd field compares against.
      if (v == "1.05")
        o.ffd = 105;
      else if (v == "1.2")
        o.ffd = 120;
      else
        throw Error("--ffd: expected 1.05 or 1.2, got '" + v + "'");
    } else {
      a.unknown();
    }
  }
  // Without TCP, the pty is the only link left.
  if (!o.tcp && o.pty.empty()) throw Error("--no-tcp needs --pty");
  // The pty is wired to register 0 only, so it is refused with several registers.
  if (!o.pty.empty() && o.count != 1) throw Error("--pty works with a single register");
  // For example, port 65530 with count 10 needs ports up to 65539 and is refused; port 0 skips the
  // check because the system picks the ports.
  if (o.port != 0 && o.port + o.count - 1 > 65535) throw Error("--port + --count exceed 65535");
  return o;
}

}  // namespace zq::faemu
