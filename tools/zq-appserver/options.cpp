#include "tools/zq-appserver/options.h"

#include <cstdlib>

#include "common/error.h"

namespace zq::appserver {

namespace {

int toInt(const std::string& name, const std::string& v, long lo, long hi) {
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 0);
  if (v.empty() || *end != '\0' || n < lo || n > hi)
    throw Error("Bad value \"" + v + "\" for " + name + ".");
  return static_cast<int>(n);
}

double toSeconds(const std::string& name, const std::string& v) {
  char* end = nullptr;
  const double d = std::strtod(v.c_str(), &end);
  if (v.empty() || *end != '\0' || d < 0 || d > 1e6)
    throw Error("Bad value \"" + v + "\" for " + name + ".");
  return d;
}

}  // namespace

const std::string& optionValue(const std::vector<std::string>& args, std::size_t& i) {
  if (i + 1 >= args.size()) throw Error("Option " + args[i] + " needs a value.");
  return args[++i];
}

std::string parseHexBytes(const std::string& hex) {
  if (hex.size() % 2) throw Error("Odd number of hex digits in \"" + hex + "\".");
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = hex.substr(i, 2);
    const long b = std::strtol(pair.c_str(), &end, 16);
    if (*end != '\0') throw Error("Bad hex digits \"" + pair + "\".");
    out.push_back(static_cast<char>(b));
  }
  return out;
}

std::string serverUsage() {
  return R"(Usage: zq-appserver [serve] [OPTION...]
       zq-appserver push --help
       zq-appserver add-user --db FILE LOGIN     (password on standard input)

An application-server emulator on SQLite: logins, statements, selects, change
sets, file offers, reverse channels and pushed batches.

Network:
  --listen ADDRESS          address of the protocol port (default 127.0.0.1;
                            0.0.0.0 to serve other computers)
  --port N                  protocol port (default 7777; 0 = any free port)
  --control-address ADDR    address of the control port (default 127.0.0.1)
  --control-port N          control port, JSON lines (default 7778; 0 = any)
  --max-connections N       connections held at once (default 2048)
  --max-message BYTES       largest message a client may send (default 4194304)

Data:
  --db FILE                 SQLite database file (default: in memory)
  --init-sql FILE           SQL run at start (tables of your own, rows)
  --users FILE              "login:password" lines added to the users table
                            (passwords are stored as salted hashes)
  --hash-iterations N       PBKDF2 rounds of new password hashes (default 20000)
  --files DIR               directory whose files requests 80/78 offer

Identity:
  --server-type TEXT        server type in the greeting (default ZQ)
  --server-id N             server ID in the greeting (default 1)
  --server-version TEXT     version in the greeting (default 2.116.0; a
                            trailing + announces a multi-server)
  --seed-length N           bytes of the per-connection seed (default 8)
  --reverse-key HEX         scrambling key of reverse channels (default 2B5639)

Periods (seconds, fractions allowed):
  --login-timeout S         time a new connection has to log in (default 30)
  --keepalive S             empty batch on a reverse channel quiet this long
                            (default 60; 0 = never)
  --push-timeout S          default wait for a pushed batch's reply (default 60)
  --gap-timeout S           silence allowed inside an unfinished message
                            before the connection is dropped (default 30)

Faults (repeatable):
  --fault refuse-logins[:MESSAGE]   refuse every login with MESSAGE
  --fault error:TYPE[:TEXT]         answer requests of TYPE with an error
  --fault stall:TYPE|*:MS           hold replies to batches with TYPE for MS
  --fault drop-download:BYTES[:N]   close a download after BYTES (N times)

Other:
  --log FILE                append the log to FILE (default: standard error)
  -h, --help                this text

On start it prints "zq-appserver ready port=N control=M" on standard output.
)";
}

ServerOptions parseServerOptions(const std::vector<std::string>& args, bool& help) {
  ServerOptions o;
  help = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& { return optionValue(args, i); };
    if (a == "-h" || a == "--help") {
      help = true;
    } else if (a == "--listen") {
      o.listenAddress = value();
    } else if (a == "--port") {
      o.port = toInt(a, value(), 0, 65535);
    } else if (a == "--control-address") {
      o.controlAddress = value();
    } else if (a == "--control-port") {
      o.controlPort = toInt(a, value(), 0, 65535);
    } else if (a == "--max-connections") {
      o.maxConnections = toInt(a, value(), 1, 1000000);
    } else if (a == "--max-message") {
      o.maxMessageBytes = static_cast<std::size_t>(toInt(a, value(), 1024, 1 << 30));
    } else if (a == "--db") {
      o.database = value();
    } else if (a == "--init-sql") {
      o.initSql = value();
    } else if (a == "--users") {
      o.usersFile = value();
    } else if (a == "--hash-iterations") {
      o.hashIterations = toInt(a, value(), 1, 10000000);
    } else if (a == "--files") {
      o.filesDir = value();
    } else if (a == "--server-type") {
      o.serverType = value();
    } else if (a == "--server-id") {
      o.serverId = toInt(a, value(), -2147483647, 2147483647);
    } else if (a == "--server-version") {
      o.serverVersion = value();
    } else if (a == "--seed-length") {
      o.seedLength = toInt(a, value(), 0, 255);
    } else if (a == "--reverse-key") {
      o.reverseKey = parseHexBytes(value());
    } else if (a == "--login-timeout") {
      o.loginTimeoutSeconds = toSeconds(a, value());
    } else if (a == "--keepalive") {
      o.keepaliveSeconds = toSeconds(a, value());
    } else if (a == "--push-timeout") {
      o.pushTimeoutSeconds = toSeconds(a, value());
    } else if (a == "--gap-timeout") {
      o.gapTimeoutSeconds = toSeconds(a, value());
    } else if (a == "--fault") {
      o.faults.push_back(value());
    } else if (a == "--log") {
      o.logFile = value();
    } else {
      throw Error("Unknown option " + a + " (see --help).");
    }
  }
  return o;
}

}  // namespace zq::appserver
