/*
 * Turns the argument list into a CommandLine value and builds the usage text. Each argument is
 * first tested against the double-dash options through ArgumentCursor, then against the word
 * switches INSTALL, UNINSTALL and SILENT after switchName has normalised it. A later action switch
 * replaces an earlier one. A parse error is stored in the result's error field instead of being
 * thrown, and whatever was parsed before it is kept.
 */
#include "service/command_line.h"

#include "common/arguments.h"
#include "common/error.h"
#include "common/numbers.h"
#include "common/text.h"

namespace zq::service {

namespace {

// "INSTALL", "/install" and "-Install" are the same switch, as Windows
// service programs have always taken them.
std::string switchName(const std::string& arg) {
  std::string s = arg;
  // One leading slash or dash is stripped, but not a double dash: "-silent" gives "SILENT", while
  // "--install" stays "--INSTALL" and matches no word switch.
  if (!s.empty() && (s[0] == '/' || s[0] == '-') && s.rfind("--", 0) != 0) s.erase(0, 1);
  return upperCase(s);
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& argv) {
  CommandLine cl;
  ArgumentCursor args(argv);
  try {
    while (args.next()) {
      const std::string word = switchName(args.current());
      if (args.is("--help", "-h"))
        cl.action = CommandLine::Action::Help;
      else if (args.is("--version"))
        cl.action = CommandLine::Action::Version;
      else if (args.is("--dir"))
        cl.baseDir = args.value();
      else if (args.is("--unit-dir"))
        cl.unitDir = args.value();
      else if (args.is("--program"))
        cl.program = args.value();
      else if (args.is("--period")) {
        const std::string v = args.value();
        const auto eq = v.find('=');
        // The value is split at the first '=': "channelRenewal=2000" gives the pair channelRenewal
        // and 2000. A value with no '=', a part after it that is not an integer, or a negative
        // number is rejected; an empty name is not.
        const auto ms =
            eq == std::string::npos ? std::nullopt : parseInteger<long long>(v.substr(eq + 1));
        if (!ms || *ms < 0) throw Error("--period takes NAME=MILLISECONDS, not \"" + v + "\"");
        cl.periods.emplace_back(v.substr(0, eq), *ms);
      } else if (word == "INSTALL")
        cl.action = CommandLine::Action::Install;
      else if (word == "UNINSTALL")
        cl.action = CommandLine::Action::Uninstall;
      else if (word == "SILENT")
        cl.silent = true;
      else
        args.unknown();
    }
  } catch (const Error& e) {
    // Only zq::Error is caught here; other exceptions leave the function.
    cl.error = e.what();
  }
  return cl;
}

std::string usageText(const std::string& program) {
  // The program name is put into the first line only; the rest of the text is fixed.
  return "Usage: " + program + R"( [--dir DIR] [INSTALL | UNINSTALL [SILENT]]

ZQ Cash Server: links the application server to the cash registers.

  (no switch)    run the service. On Windows the service manager starts it; on
                 Linux it runs in the foreground until SIGTERM or SIGINT (as a
                 systemd service does) and exits 0.
  --dir DIR      base directory: config.ini, cashRegister.xml, the History
                 directory and orvex.log live there. Default: the directory of
                 the executable. Serial ports COMn open DIR/ports/COMn when that
                 entry exists, otherwise /dev/ttyS(n-1).
  INSTALL        register the service (Windows: with the service manager,
                 automatic start; Linux: writes the systemd unit
                 zqcashserver.service, which runs this program with --dir).
  UNINSTALL      remove the service again.
  SILENT         with INSTALL/UNINSTALL: no message on success.
  --unit-dir DIR Linux: where INSTALL/UNINSTALL put the unit
                 (default /etc/systemd/system).
  --program PATH Linux, with INSTALL: the program the unit starts, when it is
                 not this one (a package writes the unit for the place it
                 installs orvex to).
  --period NAME=MS
                 shortens one of the service's periods (tests and demos), e.g.
                 --period channelRenewal=2000; the names are those of
                 service/timing.h.
  --version      print the version.
  --help         this text.

Settings are read once at start from config.ini, section [Common]: HOST, PORT,
LOGIN, PASSWORD (scrambled, as written by the service manager), SERVER_ID,
TIMEZONE. What the service does is written to orvex.log; the previous run's log
is kept as orvex.log_.
)";
}

}  // namespace zq::service
