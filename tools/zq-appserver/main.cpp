// zq-appserver: the application-server emulator (serve), the push client
// (push) and the user tool (add-user).

#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "common/arguments.h"
#include "common/error.h"
#include "common/text.h"
#include "tools/zq-appserver/database.h"
#include "tools/zq-appserver/log.h"
#include "tools/zq-appserver/options.h"
#include "tools/zq-appserver/push_command.h"
#include "tools/zq-appserver/server.h"

namespace {

// Points at the server only while run() is executing, so the signal handler has something to stop.
// It is null before start and after run returns.
zq::appserver::Server* gServer = nullptr;

void onSignal(int) {
  if (gServer) gServer->stop();
}

int serve(const std::vector<std::string>& args) {
  using namespace zq::appserver;
  bool help = false;
  ServerOptions options;
  try {
    // Option errors print their raw message and exit 1. A help request prints the usage to
    // standard output and exits 0.
    options = parseServerOptions(args, help);
  } catch (const std::exception& e) {
    std::cerr << "zq-appserver: " << e.what() << "\n";
    return 1;
  }
  if (help) {
    std::cout << serverUsage();
    return 0;
  }
  try {
    Log log(options.logFile);
    Server server(options, log);
    server.start();
    // The pointer is set before the handlers are installed, so any signal they catch finds the
    // server.
    gServer = &server;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::cout << "zq-appserver ready port=" << server.port() << " control=" << server.controlPort()
              << std::endl;
    server.run();
    gServer = nullptr;
    return 0;
  } catch (const std::exception& e) {
    // Messages are converted from CP1251 before they reach the terminal.
    std::cerr << "zq-appserver: " << zq::cp1251ToUtf8(e.what()) << "\n";
    return 1;
  }
}

int addUser(const std::vector<std::string>& args) {
  std::string db, login;
  int iterations = 20000;
  bool help = false;
  try {
    zq::ArgumentCursor a(args);
    // The loop ends once help is seen. Unknown words starting with "--" raise, and any other word
    // is taken as the login, the last one winning.
    while (a.next() && !help) {
      if (a.is("--db"))
        db = a.value();
      else if (a.is("--hash-iterations"))
        iterations = static_cast<int>(a.intValue(1, 10000000));
      else if (a.is("-h", "--help"))
        help = true;
      else if (a.current().rfind("--", 0) == 0)
        a.unknown();
      else
        login = a.current();
    }
  } catch (const std::exception& e) {
    std::cerr << "zq-appserver add-user: " << e.what() << "\n";
    return 1;
  }
  // A missing database or login prints the usage to standard error and exits 1, and so does help.
  if (help || db.empty() || login.empty()) {
    std::cerr << "Usage: zq-appserver add-user --db FILE [--hash-iterations N] LOGIN\n"
                 "The password is read from the first line of standard input.\n";
    return 1;
  }
  std::string password;
  std::getline(std::cin, password);
  // A trailing CR is dropped, so CRLF input does not end up in the password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  try {
    zq::appserver::Database d(db);
    // Login and password are stored in CP1251, the encoding the wire uses.
    d.setUser(zq::utf8ToCp1251(login), zq::utf8ToCp1251(password), iterations);
    std::cout << "user " << login << " set in " << db << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "zq-appserver: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // With SIGPIPE ignored, a write to a closed socket returns an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  // The first word picks the subcommand. "serve" is optional, so bare options with no subcommand
  // also run the server.
  if (!args.empty() && args[0] == "push")
    return zq::appserver::runPushCommand({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "add-user") return addUser({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "serve") args.erase(args.begin());
  return serve(args);
}
