// One orvex for many registers, and what the bridge adds to a check. Real
// processes throughout: zq-appserver, fa-emu and orvex on its production
// periods.
//
//   orvex_scale_bench fleet  [--registers N] [--idle-seconds S] [--period NAME=MS ...]
//                            [--wine WINDOWS_BUILD_DIR | --orvex PROGRAM]
//     N registers (default 500) in one fa-emu process: the time until every
//     one is announced, the service's CPU and resident memory over S idle
//     seconds (default 60), then a burst of one check per register. With
//     --wine, orvex.exe of that Windows build runs as a service under Wine
//     (WINEPREFIX set up as scripts/windows-tests does), on production periods.
//   orvex_scale_bench absent [--registers N] [--idle-seconds S] [--orvex PROGRAM]
//     N registers listed but none answering (nothing listens on their ports):
//     the service's CPU over S seconds while every worker keeps trying.
//   orvex_scale_bench bridge [--checks N] [--rounds R] [--orvex PROGRAM]
//     checks one after another through the whole chain, against the same
//     receipt commands sent by the driver alone to the same register, taking
//     turns check by check; R rounds (default 3) of N checks (default 200).
//     --orvex runs another build of the service (to compare two builds).
//
// Figures and how they were taken are in docs/benchmarks.md.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/arguments.h"
#include "common/error.h"
#include "common/text.h"
#include "driver/terminal_fa_1_2.h"
#include "service/check_history.h"
#include "service/service_log.h"
#include "tests/service/orvex_rig.h"

using namespace zq;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds (user + system) the process has used so far.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command's closing parenthesis; utime and stime are the
  // 14th and 15th of the whole line.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A field of /proc/PID/status as a number (kB for memory, a count for Threads).
long statusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return -1;
}

int announcedRegisters(test::OrvexRig& rig) {
  const auto reply = rig.server.control({{"cmd", "channels"}});
  int n = 0;
  for (const auto& c : reply.value("channels", json::array()))
    if (c.value("target", std::string()).rfind("register:", 0) == 0) ++n;
  return n;
}

// Sends every command on one control connection at once and collects the
// answers by id.
std::map<int, json> pipelined(int controlPort, const std::vector<json>& commands, int timeoutMs) {
  TcpSocket control;
  control.open("127.0.0.1", controlPort, 5000);
  std::string out;
  for (const json& c : commands) out += c.dump() + "\n";
  if (!control.sendAll(out.data(), out.size())) throw Error("cannot send the pushes");
  std::map<int, json> answers;
  std::string in;
  char buf[65536];
  while (answers.size() < commands.size()) {
    if (!control.waitEvent(timeoutMs)) break;
    const long n = control.receive(buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = in.find('\n')) != std::string::npos) {
      json a = json::parse(in.substr(0, nl));
      in.erase(0, nl + 1);
      const int id = a.value("id", -1);
      answers[id] = std::move(a);
    }
  }
  return answers;
}

json checkPush(const std::string& connection, std::int64_t number, int id) {
  return {{"cmd", "push"},
          {"id", id},
          {"register", connection},
          {"timeout", 120},
          {"requests",
           json::array({{{"type", 9},
                         {"params",
                          test::checkParams(number, {{"Молоко", 89.9, 2}, {"Хлеб", 45.5, 1}})}}})}};
}

// A check's reply is right when it names the receipt the register made.
bool replyIsRight(const json& answer, const std::string& serial) {
  if (!answer.value("ok", false) || answer.value("errorCode", -1) != 0) return false;
  const auto& results = answer["replies"][0]["results"];
  return results.size() == 8 && results[7]["value"] == serial;
}

// orvex.exe as a Windows service under Wine (WINEPREFIX from the
// environment), in the rig's directory: installed, started through the
// service manager, and stopped and removed again at the end.
class WineService {
 public:
  WineService(test::OrvexRig& rig, const std::string& windowsBuild)
      : dir_(rig.dir.path().string()), svcctl_(windowsBuild + "/tests/wine/svcctl.exe") {
    std::filesystem::copy_file(windowsBuild + "/service/orvex.exe", dir_ + "/orvex.exe");
    rig.writeConnectionList(rig.connections);
    run({"UNINSTALL", "SILENT"}, false);
    run({"INSTALL", "SILENT"}, true);
    const auto state = test::runProgram({kWine, svcctl_, "start", "ZQCashServer"}, 120000);
    if (state.out.find("RUNNING") == std::string::npos)
      throw Error("orvex.exe did not start: " + state.out + state.err);
    // Wine ends its services once no other Windows program runs.
    std::vector<std::string> watch = {kWine, svcctl_, "watch", "ZQCashServer"};
    std::vector<char*> argv;
    for (auto& a : watch) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&watcher_, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (rc != 0) throw Error("cannot start svcctl watch");
    pid_ = findPid();
  }
  ~WineService() {
    test::runProgram({kWine, svcctl_, "stop", "ZQCashServer"}, 120000);
    if (watcher_ > 0) {
      int status = 0;
      ::waitpid(watcher_, &status, 0);
    }
    run({"UNINSTALL", "SILENT"}, false);
  }
  WineService(const WineService&) = delete;
  WineService& operator=(const WineService&) = delete;
  pid_t pid() const { return pid_; }

  // The Wine server's process, which does much of a Windows program's
  // system work.
  static pid_t wineserverPid() { return processWhose("wineserver", ""); }

 private:
  static constexpr const char* kWine = "/usr/bin/wine";

  void run(const std::vector<std::string>& args, bool mustWork) {
    std::vector<std::string> all = {kWine, dir_ + "/orvex.exe"};
    all.insert(all.end(), args.begin(), args.end());
    const auto r = test::runProgram(all, 120000);
    if (mustWork && r.exitCode != 0) throw Error("orvex.exe " + args[0] + ": " + r.out + r.err);
  }

  // A process whose command line holds both texts.
  static pid_t processWhose(const std::string& a, const std::string& b) {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(e.path() / "cmdline", std::ios::binary);
      std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (cmd.find(a) != std::string::npos && cmd.find(b) != std::string::npos)
        return static_cast<pid_t>(std::stol(name));
    }
    return -1;
  }

  pid_t findPid() const {
    // Wine names the program by its Windows path, which holds the
    // directory's own name.
    const std::string tail = std::filesystem::path(dir_).filename().string();
    for (int i = 0; i < 100; ++i) {
      if (const pid_t p = processWhose("orvex.exe", tail); p > 0) return p;
      std::this_thread::sleep_for(100ms);
    }
    std::ifstream in(dir_ + "/orvex.log", std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    throw Error("cannot find the orvex.exe process; its log:\n" + log);
  }

  std::string dir_;
  std::string svcctl_;
  pid_t pid_ = -1;
  pid_t watcher_ = -1;
};

int fleet(int registers, int idleSeconds, const std::vector<std::string>& periods,
          const std::string& windowsBuild, const std::string& program) {
  test::OrvexRig rig({"--hash-iterations", "1000"});
  rig.periods = periods;  // production periods unless told otherwise
  if (!program.empty()) rig.program = program;
  std::printf("fleet: %d registers in one fa-emu, %s on its production periods\n", registers,
              windowsBuild.empty() ? "orvex" : "orvex.exe under Wine");
  rig.addTcpRegisters(registers);
  std::vector<std::string> serials;
  for (int i = 0; i < registers; ++i) serials.push_back(rig.serialOf(0, i));

  const auto start = Clock::now();
  std::unique_ptr<WineService> wine;
  if (windowsBuild.empty()) {
    rig.start();
  } else {
    if (!periods.empty()) throw Error("the service under Wine runs on its production periods");
    wine = std::make_unique<WineService>(rig, windowsBuild);
  }
  const pid_t pid = wine ? wine->pid() : rig.pid();
  const pid_t wineserver = wine ? WineService::wineserverPid() : -1;
  int announced = 0;
  while (announced < registers && secondsSince(start) < 300) {
    std::this_thread::sleep_for(250ms);
    announced = announcedRegisters(rig);
  }
  const double announceSeconds = secondsSince(start);
  std::printf("  announced: %d of %d after %.1f s (CPU %.1f s, %ld threads)\n", announced,
              registers, announceSeconds, cpuSeconds(pid), statusField(pid, "Threads"));
  if (announced < registers) return 1;

  // Idle: nothing is pushed; the server's keep-alive batches still come.
  std::this_thread::sleep_for(2s);
  const double cpu0 = cpuSeconds(pid);
  const double serverCpu0 = wineserver > 0 ? cpuSeconds(wineserver) : 0;
  const auto idle0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const double idleCpu = cpuSeconds(pid) - cpu0;
  const double idleWall = secondsSince(idle0);
  const long rssKb = statusField(pid, "VmRSS");
  std::printf(
      "  idle %.0f s: CPU %.3f s = %.2f%% of one core; resident %.1f MB = %.1f kB per "
      "register; still announced: %d\n",
      idleWall, idleCpu, 100.0 * idleCpu / idleWall, rssKb / 1024.0,
      static_cast<double>(rssKb) / registers, announcedRegisters(rig));
  if (wineserver > 0) {
    const double serverCpu = cpuSeconds(wineserver) - serverCpu0;
    std::printf("  wineserver meanwhile: CPU %.3f s = %.2f%% of one core, resident %.1f MB\n",
                serverCpu, 100.0 * serverCpu / idleWall, statusField(wineserver, "VmRSS") / 1024.0);
  }

  // Burst: one check per register, all pushed at once.
  std::vector<json> pushes;
  for (int i = 0; i < registers; ++i) pushes.push_back(checkPush(rig.connections[i], 1000 + i, i));
  const double burstCpu0 = cpuSeconds(pid);
  const auto burst0 = Clock::now();
  const auto answers = pipelined(rig.server.controlPort(), pushes, 180000);
  const double burstSeconds = secondsSince(burst0);
  int right = 0, shown = 0;
  for (int i = 0; i < registers; ++i) {
    const auto it = answers.find(i);
    if (it != answers.end() && replyIsRight(it->second, serials[i]))
      ++right;
    else if (shown++ < 3)
      std::printf("  wrong: %s\n", it == answers.end() ? "no answer" : it->second.dump().c_str());
  }
  int oneReceipt = 0;
  for (int i = 0; i < registers; ++i) oneReceipt += rig.receipts(0, i).size() == 1 ? 1 : 0;
  std::printf(
      "  burst: %d checks, %d replies right, %d registers with exactly one receipt, "
      "%.2f s (%.0f checks/s; service CPU %.1f s); resident after: %.1f MB\n",
      registers, right, oneReceipt, burstSeconds, registers / burstSeconds,
      cpuSeconds(pid) - burstCpu0, statusField(pid, "VmRSS") / 1024.0);
  return right == registers && oneReceipt == registers ? 0 : 1;
}

// Registers that are listed but switched off: every worker fails to reach its
// register and tries again every 5 seconds.
int absent(int registers, int idleSeconds, const std::string& program) {
  test::OrvexRig rig({"--hash-iterations", "1000"});
  rig.periods.clear();
  if (!program.empty()) rig.program = program;
  // Ports on the loopback where nothing listens: each connect is refused.
  for (int i = 0; i < registers; ++i) {
    TcpListener probe;
    probe.listen("127.0.0.1", 0);
    rig.connections.push_back("terminal-fa:tcp:127.0.0.1:" + std::to_string(probe.port()));
  }
  std::printf("absent: %d registers listed, none answering, orvex on its production periods\n",
              registers);
  rig.start();
  const pid_t pid = rig.pid();
  std::this_thread::sleep_for(5s);
  const double cpu0 = cpuSeconds(pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const double cpu = cpuSeconds(pid) - cpu0;
  const double wall = secondsSince(t0);
  std::printf("  %.0f s: CPU %.3f s = %.2f%% of one core; resident %.1f MB; %d announced\n", wall,
              cpu, 100.0 * cpu / wall, statusField(pid, "VmRSS") / 1024.0, announcedRegisters(rig));
  return 0;
}

// The worker's receipt commands for one check, sent by the driver alone.
void driverCheck(driver::TTerminalFA& d, const driver::TCurRegParams& reg) {
  d.openCheck();
  d.addItem(ru("Молоко"), 6, 89.9L, 2, 4, 1, 0, "", "", "", "");
  d.addItem(ru("Хлеб"), 6, 45.5L, 1, 4, 1, 0, "", "", "", "");
  if (reg.extendedFlags != 0) d.resetAgentFlag();
  const driver::Extended total = d.getReceiptTotal();
  d.sendCheckTotals(1, ru("Кассир Иванова"), total, 0, 0, 0, 0, "", "");
  d.getFnStatus();
  d.closeCheck(1, std::string());
}

int bridge(int checks, int rounds, const std::string& program) {
  test::OrvexRig rig({"--hash-iterations", "1000"});
  rig.periods.clear();
  if (!program.empty()) rig.program = program;
  rig.addTcpRegisters(1);
  const std::string connection = rig.connections[0];
  const std::string serial = rig.serialOf(0);
  rig.start();
  if (!rig.waitForChannel("register:" + connection, 60s)) {
    std::printf("the register was not announced\n");
    return 1;
  }
  std::printf("bridge: %d checks per round, one register, fa-emu with no added latency\n", checks);
  // A first check opens the shift, so every measured one finds it open.
  std::int64_t number = 1;
  if (!replyIsRight(rig.push(connection, checkPush(connection, number++, 0)["requests"]), serial)) {
    std::printf("the first check failed\n");
    return 1;
  }
  // The driver the worker chose for this register (the older format's when
  // the register does not know the newer one).
  const auto port = static_cast<unsigned>(rig.emus[0]->port());
  std::unique_ptr<driver::TTerminalFA> d =
      std::make_unique<driver::TTerminalFA_1_2>(0, port, "127.0.0.1");
  bool newer = false;
  try {
    newer = static_cast<driver::TTerminalFA_1_2&>(*d).probeFfd12() != 1;
  } catch (const std::exception&) {
  }
  if (!newer) d = std::make_unique<driver::TTerminalFA>(0, port, "127.0.0.1");
  const driver::TCurRegParams reg = d->getRegParams();

  // The server link alone: a request the worker answers without the register.
  const auto link0 = Clock::now();
  for (int i = 0; i < checks; ++i) rig.push(connection, json::array({{{"type", 60000}}}));
  const double linkMs = 1000.0 * secondsSince(link0) / checks;

  // The history records of one check, on this machine's disk.
  test::TempDir historyDir;
  service::ServiceLog historyLog(historyDir.file("history.log"));
  service::TCheckCreationHistory history(historyDir.file("History"), historyLog);
  driver::TCheckResult made;
  made.fd = 1;
  made.fp = 2;
  made.dt = 46000.5;
  const auto hist0 = Clock::now();
  for (int i = 0; i < checks; ++i) {
    history.StartCheck(i + 1, serial, "9999078900001", "0000000001", 7);
    history.FinishCheck(i + 1, serial, made, "0000000001", "9999078900001");
  }
  const double historyMs = 1000.0 * secondsSince(hist0) / checks;

  // The register's journal and archive grow with every receipt, and so does
  // its cost per command: the two ways take turns check by check, so that
  // both meet the same register.
  int wrong = 0;
  double chainTotal = 0, driverTotal = 0;
  for (int round = 1; round <= rounds; ++round) {
    double chain = 0, alone = 0;
    for (int i = 0; i < checks; ++i) {
      const auto c0 = Clock::now();
      if (!replyIsRight(rig.push(connection, checkPush(connection, number++, 0)["requests"]),
                        serial))
        ++wrong;
      chain += secondsSince(c0);
      const auto d0 = Clock::now();
      driverCheck(*d, reg);
      alone += secondsSince(d0);
    }
    chainTotal += chain;
    driverTotal += alone;
    std::printf(
        "  round %d: chain %.0f checks/s (%.2f ms each), driver alone %.0f checks/s "
        "(%.2f ms each): %.0f%%\n",
        round, checks / chain, 1000 * chain / checks, checks / alone, 1000 * alone / checks,
        100.0 * alone / chain);
  }
  const double chainMs = 1000 * chainTotal / (checks * rounds);
  const double driverMs = 1000 * driverTotal / (checks * rounds);
  std::printf(
      "  all rounds: chain %.2f ms, driver alone %.2f ms per check: the chain reaches "
      "%.0f%% of the driver-alone rate; %d wrong replies\n",
      chainMs, driverMs, 100.0 * driverMs / chainMs, wrong);
  std::printf(
      "  where the difference goes: server link round trip %.2f ms (a request answered "
      "without the register), history records %.2f ms, the rest %.2f ms\n",
      linkMs, historyMs, chainMs - driverMs - linkMs - historyMs);
  return wrong == 0 ? 0 : 1;
}

const char* kUsage =
    "usage: orvex_scale_bench fleet [--registers N] [--idle-seconds S] [--period NAME=MS ...]\n"
    "                               [--wine WINDOWS_BUILD_DIR | --orvex PROGRAM]\n"
    "       orvex_scale_bench absent [--registers N] [--idle-seconds S] [--orvex PROGRAM]\n"
    "       orvex_scale_bench bridge [--checks N] [--rounds R] [--orvex PROGRAM]\n";

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is taken
  try {
    ArgumentCursor a(argc, argv);
    if (!a.next()) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    const std::string what = a.current();
    int registers = 500, idleSeconds = 60, checks = 200, rounds = 3;
    std::vector<std::string> periods;
    std::string windowsBuild, program;
    while (a.next()) {
      if (a.is("--registers"))
        registers = static_cast<int>(a.intValue(1, 10000));
      else if (a.is("--idle-seconds"))
        idleSeconds = static_cast<int>(a.intValue(1, 3600));
      else if (a.is("--checks"))
        checks = static_cast<int>(a.intValue(1, 1000000));
      else if (a.is("--orvex"))
        program = std::filesystem::absolute(a.value()).string();
      else if (a.is("--wine"))
        windowsBuild = std::filesystem::absolute(a.value()).string();
      else if (a.is("--period"))
        periods.insert(periods.end(), {"--period", a.value()});
      else if (a.is("--rounds"))
        rounds = static_cast<int>(a.intValue(1, 100));
      else
        a.unknown();
    }
    if (what == "fleet") return fleet(registers, idleSeconds, periods, windowsBuild, program);
    if (what == "absent") return absent(registers, idleSeconds, program);
    if (what == "bridge") return bridge(checks, rounds, program);
    std::fputs(kUsage, stderr);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvex_scale_bench: %s\n", cp1251ToUtf8(e.what()).c_str());
    return 1;
  }
}
