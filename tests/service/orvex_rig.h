/*
 * Runs the whole product as child processes for end-to-end tests: one zq-appserver, any number of
 * fa-emu emulators and one orvex, all sharing one temporary base directory. OrvexRig's constructor
 * writes config.ini pointing orvex at the server. addTcpRegisters and addComRegister start
 * emulators, give their registers distinct serial and drive numbers, and append their connection
 * strings. start then writes cashRegister.xml from those strings unless the test wrote one, and
 * spawns orvex with the short periods. Tests afterwards poll channels, the log and files, and push
 * requests through the server's control port; stop, also run by the destructor, ends orvex before
 * the emulators and server are destroyed.
 */
#pragma once
// The whole product as processes: zq-appserver, fa-emu registers (TCP and a
// pty behind <base>/ports/COMn) and orvex in a temporary base directory with
// shortened periods. Requests are pushed through zq-appserver's control port.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/password.h"
#include "common/text.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/fa-emu/emu_process.h"
#include "tests/tools/zq-appserver/appserver_process.h"

extern char** environ;

namespace zq::test {

using namespace std::chrono_literals;
using nlohmann::json;

// The periods orvex runs with in these tests.
inline std::vector<std::string> shortPeriods() {
  // Each period is a "--period" flag followed by name=value in milliseconds; for example, 4000
  // gives the register silence of 4 s. Tests override single periods by passing more pairs to
  // start.
  return {"--period", "failureWait=300",
          "--period", "channelRenewal=3000",
          "--period", "serverSilence=4000",
          "--period", "registerSilence=4000",
          "--period", "shiftCloseRetry=20",
          "--period", "startedCheckWait=200",
          "--period", "closeRecoveryStep=100",
          "--period", "closeRecoveryLimit=3000",
          "--period", "answerTimeout.normal=1500",
          "--period", "answerTimeout.document=1500",
          "--period", "answerTimeout.service=1500",
          "--period", "answerTimeout.shiftOpening=1500",
          "--period", "answerTimeout.connect=1500",
          "--period", "listReload=1000",
          "--period", "mainLoop=50",
          "--period", "serverTimeout=3000",
          "--period", "noServerIdPoll=50"};
}

class OrvexRig {
 public:
  // The default server option turns keep-alive on; silence tests pass {"--keepalive", "0"}. The
  // ports directory is created first so emulators can place their ptys in it. SERVER_ID=1 means
  // orvex starts with a cash-server number already set.
  explicit OrvexRig(std::vector<std::string> serverOptions = {"--keepalive", "1"})
      : server(std::move(serverOptions)) {
    std::filesystem::create_directories(dir.file("ports"));
    dir.write("config.ini", "[Common]\nHOST=127.0.0.1\nPORT=" + server.portText() +
                                "\nLOGIN=cashier\nPASSWORD=" +
                                BytesToHex(ScramblePassword("secret-pw", kStoredPasswordKey)) +
                                "\nSERVER_ID=1\nTIMEZONE=0\n");
  }
  // Stopping orvex in the body happens before any member is destroyed, so orvex ends while the
  // emulators and server it talks to still run.
  ~OrvexRig() { stop(); }

  // A register on TCP (or a fleet of count); returns its emulator.
  EmuProcess& addTcpRegisters(int count = 1, std::vector<std::string> extra = {}) {
    // Emulators are named by their index (emu0, emu1, ...), which keeps each one's journal and
    // state apart. A fleet keeps its state in a directory, and a single register keeps it in one
    // JSON file.
    const std::string name = "emu" + std::to_string(emus.size());
    std::vector<std::string> options = {"--journal", dir.file(name + ".journal")};
    if (count > 1) {
      std::filesystem::create_directories(dir.file(name));
      options.insert(options.end(), {"--count", std::to_string(count), "--state", dir.file(name)});
    } else {
      options.insert(options.end(), {"--state", dir.file(name + ".json")});
    }
    options.insert(options.end(), extra.begin(), extra.end());
    emus.push_back(std::make_unique<EmuProcess>(options));
    // makeUnique patches the last emulator, so it must run after push_back. One connection string
    // is added per register, on the TCP port the emulator reports for index i.
    makeUnique(count);
    for (int i = 0; i < count; ++i)
      connections.push_back("terminal-fa:tcp:127.0.0.1:" + std::to_string(emus.back()->port(i)));
    return *emus.back();
  }
  // A register on a pty behind <base>/ports/COM<n>.
  EmuProcess& addComRegister(int n, std::vector<std::string> extra = {}) {
    const std::string name = "emu" + std::to_string(emus.size());
    // With --no-tcp, the pty at ports/COM<n> is the register's only line. Its connection string
    // names just the port number.
    std::vector<std::string> options = {"--journal", dir.file(name + ".journal"),
                                        "--state",   dir.file(name + ".json"),
                                        "--pty",     dir.file("ports/COM" + std::to_string(n)),
                                        "--no-tcp"};
    options.insert(options.end(), extra.begin(), extra.end());
    emus.push_back(std::make_unique<EmuProcess>(options));
    makeUnique(1);
    connections.push_back("terminal-fa:com:" + std::to_string(n));
    return *emus.back();
  }

  void writeConnectionList(const std::vector<std::string>& list) {
    std::string xml = "<?xml version=\"1.0\"?><root>";
    for (const auto& c : list) {
      const auto parts = c.substr(std::string("terminal-fa:").size());
      xml += "<cashRegister><type>terminal-fa</type>";
      if (parts.rfind("com:", 0) == 0) {
        xml += "<connection>com</connection><comPort>" + parts.substr(4) +
               "</comPort><host></host><port>0</port>";
      } else {
        const auto rest = parts.substr(4);
        const auto colon = rest.rfind(':');
        xml += "<connection>tcp</connection><comPort>0</comPort><host>" + rest.substr(0, colon) +
               "</host><port>" + rest.substr(colon + 1) + "</port>";
      }
      xml += "</cashRegister>";
    }
    dir.write("cashRegister.xml", xml + "</root>");
  }

  void start(std::vector<std::string> extraPeriods = {}) {
    // A list the test wrote earlier is kept, so a test can list fewer registers than it started.
    if (!std::filesystem::exists(dir.file("cashRegister.xml"))) writeConnectionList(connections);
    std::vector<std::string> args = {program, "--dir", dir.path().string()};
    // Extra periods follow the defaults on the command line.
    args.insert(args.end(), periods.begin(), periods.end());
    args.insert(args.end(), extraPeriods.begin(), extraPeriods.end());
    std::vector<char*> argv;
    // argv points into args, which stays alive through posix_spawn. A failure to spawn throws.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start orvex");
  }
  // SIGTERM (a clean stop) or SIGKILL.
  void stop(int signal = SIGTERM) {
    // Is a no-op when never started or already stopped. Otherwise it waits until the process is
    // reaped and clears pid_, so the destructor's own call does nothing after an explicit stop.
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // True from start until stop, whether or not the process has exited in the meantime.
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The channel of a register (or of the listener, id > 0) is there.
  bool waitForChannel(const std::string& target, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      // Asks the server for its channels every 50 ms and compares each target with sameText.
      const auto reply = server.control({{"cmd", "channels"}});
      for (const auto& c : reply.value("channels", json::array()))
        if (sameText(c.value("target", std::string()), target)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  json push(const std::string& connection, const json& requests, int timeoutSeconds = 30) {
    // The control call's limit is timeoutSeconds plus 25 s (30 gives 55000 ms), so it outlasts the
    // request's own timeout.
    return server.control({{"cmd", "push"},
                           {"register", connection},
                           {"requests", requests},
                           {"timeout", timeoutSeconds},
                           {"wait", 20}},
                          (timeoutSeconds + 25) * 1000);
  }
  json pushListener(const json& requests, int serverId = 1) {
    // Addresses orvex's listener by server id instead of by a connection string, with a fixed
    // control limit of 60000 ms.
    return server.control({{"cmd", "push"},
                           {"listener", serverId},
                           {"requests", requests},
                           {"timeout", 30},
                           {"wait", 20}},
                          60000);
  }

  std::string log() const { return dir.read("orvex.log"); }
  // Polls the whole log every 50 ms. The text is compared as stored, in UTF-8.
  bool waitForLog(const std::string& utf8, std::chrono::milliseconds limit = 20s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (log().find(utf8) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  bool waitForFile(const std::string& name, std::chrono::milliseconds limit = 20s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(dir.file(name))) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // at() throws if e is not an emulator index. reg selects a register within a fleet.
  std::string serialOf(std::size_t e, int reg = 0) {
    return emus.at(e)->control({{"cmd", "state"}, {"register", reg}})["state"]["serial"];
  }

  // Receipts (archive type 3) of register reg of emulator e.
  std::vector<json> receipts(std::size_t e, int reg = 0) {
    std::vector<json> out;
    const auto state = emus.at(e)->control({{"cmd", "state"}, {"register", reg}});
    // Archive entries without a type count as type 0 and are skipped.
    for (const auto& doc : state["state"]["archive"])
      if (doc.value("type", 0) == 3) out.push_back(doc);
    return out;
  }

  // The program started and its periods (benchmarks run the production ones).
  std::string program = ORVEX_PATH;
  // Public, so a test can set another program or the production periods before calling start.
  std::vector<std::string> periods = shortPeriods();

  TempDir dir;
  // Declared after dir and before emus, so the server is built after the temporary directory and
  // destroyed after the emulators.
  appserver::testing::AppServerProcess server;
  std::vector<std::unique_ptr<EmuProcess>> emus;
  std::vector<std::string> connections;

 private:
  // Every emulator numbers its registers and drives from 1; across
  // emulators the serial and drive numbers are made distinct.
  void makeUnique(int count) {
    // The index e of the newest emulator goes into both numbers: for e = 1 and i = 0, the serial
    // is 1701000000000001 and the drive number 99010789000001. Two digits of e and four of i keep
    // the numbers distinct for up to 100 emulators of up to 9999 registers each.
    const std::size_t e = emus.size() - 1;
    for (int i = 0; i < count; ++i) {
      char serial[32], fn[32];
      std::snprintf(serial, sizeof serial, "17%02zu00000000%04d", e, i + 1);
      std::snprintf(fn, sizeof fn, "99%02zu078900%04d", e, i + 1);
      emus[e]->control({{"cmd", "patch"},
                        {"register", i},
                        {"state", {{"serial", serial}, {"fn", {{"number", fn}}}}}});
    }
  }

  // Positive only between a successful start and stop.
  pid_t pid_ = -1;
};

// The parameters of request 9 for zq-appserver's push, items of one line
// each: name, price, quantity (11 values per item, server 2.116.0).
inline json checkParams(std::int64_t number,
                        const std::vector<std::tuple<std::string, double, int>>& items,
                        double electronic = 0) {
  // Sixteen leading values, the last of which is the item count, then eleven values per item; two
  // items give 16 + 22 = 38. Amounts are tagged Double and the check number Int64, giving them
  // explicit kinds.
  json p = json::array(
      {json{{"kind", "Int64"}, {"value", number}}, 1, nullptr, nullptr,
       json{{"kind", "Double"}, {"value", electronic}}, json{{"kind", "Double"}, {"value", 0.0}},
       json{{"kind", "Double"}, {"value", 0.0}}, json{{"kind", "Double"}, {"value", 0.0}}, 1,
       "Кассир Иванова", "", "", "", "", "", static_cast<int>(items.size())});
  for (const auto& [name, price, qty] : items) {
    for (const json& v :
         {json(name), json{{"kind", "Double"}, {"value", price}}, json(qty), json(6), json(4),
          json(1), json(0), json(""), json(""), json(""), json("")})
      p.push_back(v);
  }
  return p;
}

}  // namespace zq::test
