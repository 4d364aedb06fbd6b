// orvex as a real process: started in a temporary base directory, stopped
// with SIGTERM, as systemd does.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "common/password.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/zq-appserver/appserver_process.h"

// Declared for posix_spawn, which takes the environment as an argument; passing it gives each
// child the test's environment.
extern char** environ;

namespace zq::service {
namespace {

using namespace std::chrono_literals;

// Starts args[0] by path with args as its argv. The char pointers borrow the strings of args,
// which outlive the call. A failed spawn is recorded as a test failure and leaves pid at -1.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// Waits up to `limit` for the process; returns its exit status or -1.
int waitExit(pid_t pid, std::chrono::milliseconds limit) {
  // Polls without blocking every 10 ms. A normal exit gives its exit code and a death by signal
  // gives -1. At the deadline the process is killed with SIGKILL and reaped, so no child is left
  // behind, and -1 is returned.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// Rereads the whole file every 10 ms for up to 5 s until it contains text.
bool waitForText(const test::TempDir& dir, const std::string& name, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (dir.read(name).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(OrvexProcess, WithoutConfigLogsOneLineRunsUntilSigtermAndExitsZero) {
  test::TempDir dir;
  // The one line orvex is expected to write when config.ini is absent, ending in CRLF.
  const std::string expected = "File " + dir.file("config.ini") + " not found.\r\n";
  const pid_t pid = spawn({ORVEX_PATH, "--dir", dir.path().string()});
  ASSERT_TRUE(waitForText(dir, "orvex.log", expected));
  // Gives the process time to exit on its own; waitpid with WNOHANG returning 0 afterwards shows
  // it is still running.
  std::this_thread::sleep_for(300ms);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "still running without a config";
  // Drops everything up to and including the first " : ", which is the line's prefix, so the rest
  // must be exactly the one expected line.
  EXPECT_EQ(dir.read("orvex.log").substr(dir.read("orvex.log").find(" : ") + 3), expected);
  kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(pid, 2s), 0);
}

TEST(OrvexProcess, StopsWithinTwoSecondsAndKeepsThePreviousLog) {
  test::TempDir dir;
  // PORT=abc is not a number, and orvex reports this as an unspecified port.
  dir.write("config.ini", "[Common]\nHOST=127.0.0.1\nPORT=abc\nLOGIN=x\n");
  // Both runs use the same directory, so the second must move the first run's log to orvex.log_
  // and begin a new one.
  for (int run = 0; run < 2; ++run) {
    const pid_t pid = spawn({ORVEX_PATH, "--dir", dir.path().string()});
    // The second run first moves the first run's log aside.
    if (run == 1) {
      ASSERT_TRUE(waitForText(dir, "orvex.log_", "Port is not specified.\r\n"));
    }
    ASSERT_TRUE(waitForText(dir, "orvex.log", "Port is not specified.\r\n"));
    const auto lines = dir.read("orvex.log");
    // The first CRLF being the last two characters means the log holds only one line.
    EXPECT_EQ(lines.find("\r\n"), lines.size() - 2) << "exactly one line";
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 2s), 0);
  }
  // After both runs, the first run's log survives as orvex.log_.
  EXPECT_NE(dir.read("orvex.log_").find("Port is not specified."), std::string::npos);
}

TEST(OrvexProcess, InstallWritesAndUninstallRemovesTheUnit) {
  test::TempDir dir;
  const std::string units = dir.file("units");
  // SILENT and --unit-dir keep the install inside the temporary directory. The unit is expected to
  // run this binary on this base directory.
  const pid_t install =
      spawn({ORVEX_PATH, "INSTALL", "SILENT", "--unit-dir", units, "--dir", dir.path().string()});
  EXPECT_EQ(waitExit(install, 5s), 0);
  const std::string unit = dir.read("units/zqcashserver.service");
  EXPECT_NE(unit.find("ExecStart=" + std::string(ORVEX_PATH) + " --dir " + dir.path().string()),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("Description=ZQ Cash Server"), std::string::npos);
  const pid_t uninstall = spawn({ORVEX_PATH, "UNINSTALL", "SILENT", "--unit-dir", units});
  EXPECT_EQ(waitExit(uninstall, 5s), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("units/zqcashserver.service")));
  // With the unit already gone, a second UNINSTALL exits with 1.
  const pid_t again = spawn({ORVEX_PATH, "UNINSTALL", "SILENT", "--unit-dir", units});
  EXPECT_EQ(waitExit(again, 5s), 1);
}

// A package writes the unit at build time for the place it installs orvex to.
TEST(OrvexProcess, InstallWritesTheUnitForAnotherProgramWhenAsked) {
  test::TempDir dir;
  const std::string units = dir.file("units");
  // --program and --dir name paths that need not exist here. The unit records them as given, with
  // a trailing slash added to the directory, and must not mention the test binary.
  const pid_t install =
      spawn({ORVEX_PATH, "INSTALL", "SILENT", "--unit-dir", units, "--program",
             "/usr/lib/zq-cash-server/orvex", "--dir", "/var/lib/zq-cash-server"});
  EXPECT_EQ(waitExit(install, 5s), 0);
  const std::string unit = dir.read("units/zqcashserver.service");
  EXPECT_NE(unit.find("\nExecStart=/usr/lib/zq-cash-server/orvex --dir /var/lib/zq-cash-server/\n"),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("\nWorkingDirectory=/var/lib/zq-cash-server/\n"), std::string::npos) << unit;
  EXPECT_EQ(unit.find(ORVEX_PATH), std::string::npos) << unit;
}

// The main thread at work in the real process, on production periods:
// it logs in, makes its cash-server record, confirms a check left by an
// earlier run at once, and stops
// cleanly on SIGTERM.
TEST(OrvexProcess, LogsInMakesItsRecordAndConfirmsALeftoverCheckOnProductionPeriods) {
  appserver::testing::AppServerProcess server;
  test::TempDir dir;
  dir.write("config.ini",
            "[Common]\nHOST=127.0.0.1\nPORT=" + server.portText() + "\nLOGIN=cashier\nPASSWORD=" +
                BytesToHex(ScramblePassword("secret-pw", kStoredPasswordKey)) + "\nSERVER_ID=0\n");
  std::filesystem::create_directories(dir.file("History"));
  // A check left at stage 2 by an earlier run. Confirming it should rename the file to 41.3 and
  // log that confirmation for check 41 is being sent.
  dir.write("History/41.2",
            "cashRegister=0001\r\nfn=9999078900012345\r\nrn=1\r\nfd=7\r\nfp=8\r\n"
            "dt=05.03.2024 9:07:00\r\nshift=0\r\ncheckNumberInShift=1\r\n");
  const pid_t pid = spawn({ORVEX_PATH, "--dir", dir.path().string()});
  // Waits for the log line reporting that the connection to the server is established.
  EXPECT_TRUE(waitForText(dir, "orvex.log", "Соединение с сервером установлено.\r\n"));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(dir.file("History/41.3")) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(std::filesystem::exists(dir.file("History/41.3"))) << dir.read("orvex.log");
  EXPECT_NE(dir.read("orvex.log").find("Отправка подтверждения создания чека № 41.\r\n"),
            std::string::npos);
  // The first pass also made the cash-server record and kept its number.
  const auto recordDeadline = std::chrono::steady_clock::now() + 10s;
  while (dir.read("config.ini").find("SERVER_ID=1") == std::string::npos &&
         std::chrono::steady_clock::now() < recordDeadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_NE(dir.read("config.ini").find("SERVER_ID=1"), std::string::npos)
      << dir.read("config.ini");
  kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(pid, 5s), 0);
  // After the stop, exactly one cash-server record must exist, with a last activity of kind Date,
  // and exactly one confirmation row, for check 41.
  const auto record = server.control(
      {{"cmd", "query"}, {"sql", "select id, last_activity_dt from tbCashServer"}})["rows"];
  ASSERT_EQ(record.size(), 1u) << record.dump();
  EXPECT_EQ(record[0][1]["kind"], "Date");
  const auto rows = server.control(
      {{"cmd", "query"}, {"sql", "select check_number from tbCheckConfirmation"}})["rows"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0]["value"], 41);
}

}  // namespace
}  // namespace zq::service
