/*
 * Turns the words after `zq-appserver serve` into a ServerOptions, starting from the struct's
 * defaults and overwriting only the settings that are named. An ArgumentCursor walks the words,
 * and each option takes its value through the cursor, which is given the allowed range for
 * numbers. When the same option appears twice, the later value wins; the one exception is --fault,
 * which collects every occurrence. --help only sets the caller's flag, so printing serverUsage is
 * left to the caller.
 */
#include "tools/zq-appserver/options.h"

#include "common/arguments.h"
#include "common/error.h"
#include "common/hex.h"

namespace zq::appserver {

namespace {

// "2B5639" -> the key's bytes.
std::string keyBytes(ArgumentCursor& a) {
  // The text is kept as given so the error can quote it; any text parseHex refuses is reported
  // under the option's own name.
  const std::string hex = a.value();
  const auto bytes = parseHex(hex);
  if (!bytes) throw Error(a.name() + ": expected an even number of hex digits, got '" + hex + "'");
  return *bytes;
}

// Narrows the cursor's wider integer to int; every bound passed in this file lies within int, so
// the cast keeps the value.
int intValue(ArgumentCursor& a, long long low, long long high) {
  return static_cast<int>(a.intValue(low, high));
}

}  // namespace

// The help text printed for -h/--help; its defaults are written out by hand and must be kept in
// step with ServerOptions.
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
  // Periods up to about eleven days.
  constexpr double kMaxSeconds = 1e6;
  ServerOptions o;
  // Reset first so a flag left set by an earlier call does not survive into this one.
  help = false;
  ArgumentCursor a(args);
  // Parsing goes on after --help, so a bad option later on the line still raises its error.
  while (a.next()) {
    if (a.is("-h", "--help")) {
      help = true;
    } else if (a.is("--listen")) {
      o.listenAddress = a.value();
    } else if (a.is("--port")) {
      // Port 0 passes the range check and means any free port, as the usage text says.
      o.port = intValue(a, 0, 65535);
    } else if (a.is("--control-address")) {
      o.controlAddress = a.value();
    } else if (a.is("--control-port")) {
      o.controlPort = intValue(a, 0, 65535);
    } else if (a.is("--max-connections")) {
      o.maxConnections = intValue(a, 1, 1000000);
    } else if (a.is("--max-message")) {
      // Read directly rather than through intValue because the field is a size_t; the range runs
      // from 1024 bytes to 1 << 30, which is 1073741824 bytes.
      o.maxMessageBytes = static_cast<std::size_t>(a.intValue(1024, 1 << 30));
    } else if (a.is("--db")) {
      o.database = a.value();
    } else if (a.is("--init-sql")) {
      o.initSql = a.value();
    } else if (a.is("--users")) {
      o.usersFile = a.value();
    } else if (a.is("--hash-iterations")) {
      o.hashIterations = intValue(a, 1, 10000000);
    } else if (a.is("--files")) {
      o.filesDir = a.value();
    } else if (a.is("--server-type")) {
      o.serverType = a.value();
    } else if (a.is("--server-id")) {
      o.serverId = intValue(a, -2147483647, 2147483647);
    } else if (a.is("--server-version")) {
      o.serverVersion = a.value();
    } else if (a.is("--seed-length")) {
      // A length of 0 is accepted.
      o.seedLength = intValue(a, 0, 255);
    } else if (a.is("--reverse-key")) {
      // The parsed bytes replace the default key as a whole.
      o.reverseKey = keyBytes(a);
    } else if (a.is("--login-timeout")) {
      // numberValue returns a double, so periods may be fractions such as 0.25; 0 is allowed, and
      // for --keepalive 0 means never.
      o.loginTimeoutSeconds = a.numberValue(0, kMaxSeconds);
    } else if (a.is("--keepalive")) {
      o.keepaliveSeconds = a.numberValue(0, kMaxSeconds);
    } else if (a.is("--push-timeout")) {
      o.pushTimeoutSeconds = a.numberValue(0, kMaxSeconds);
    } else if (a.is("--gap-timeout")) {
      o.gapTimeoutSeconds = a.numberValue(0, kMaxSeconds);
    } else if (a.is("--fault")) {
      // Each fault is kept as its raw word; this function does not check its form.
      o.faults.push_back(a.value());
    } else if (a.is("--log")) {
      o.logFile = a.value();
    } else {
      // Any word that matches no option is handed to the cursor's unknown().
      a.unknown();
    }
  }
  return o;
}

}  // namespace zq::appserver
