/*
 * Drives TGlobalThread against a config.ini in a temporary directory and reads orvex.log to see
 * what it reports: a missing file, the first missing or bad setting, a password that is not hex,
 * or a good start. ProbeThread is supplied through the makeMainThread and makeListenerThread
 * options so that a start can be counted. The fixture's run starts the supervisor, waits for a
 * given number of log lines, then terminates and waits for it, so each test sees the finished log.
 * Other tests call readServiceConfig directly or read and set the server ID while the supervisor
 * runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/password.h"
#include "common/text.h"
#include "service/global_thread.h"
#include "tests/support/temp_dir.h"

namespace zq::service {
namespace {

using namespace std::chrono_literals;

// A long-lived thread that only records that it ran and was stopped.
class ProbeThread : public Thread {
 public:
  explicit ProbeThread(std::atomic<int>& runs) : runs_(runs) {}
  // Waits for the thread before the object goes, so execute does not run on after its owner is
  // destroyed.
  ~ProbeThread() override { waitFor(); }

 protected:
  void execute() override {
    ++runs_;
    // Counts one run, then idles in 5 ms steps until sleepFor returns false.
    while (sleepFor(5ms)) {
    }
  }

 private:
  std::atomic<int>& runs_;
};

class SupervisorTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::atomic<int> threadRuns{0};

  // Runs a supervisor until its log has `lines` lines or it has had 2 s, then
  // stops it; returns the log's lines in CP1251.
  std::vector<std::string> run(std::size_t lines, bool withThreads = false) {
    SupervisorOptions options;
    options.baseDir = dir.base();
    options.timing.supervisorPoll = 10ms;
    if (withThreads) {
      options.makeMainThread = [this](TGlobalThread&) {
        return std::make_unique<ProbeThread>(threadRuns);
      };
      // Both factories make a ProbeThread, so a good start adds 2 to threadRuns and a refused one
      // leaves it at 0.
      options.makeListenerThread = options.makeMainThread;
    }
    TGlobalThread supervisor(std::move(options));
    supervisor.resume();
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    // Only finished CR LF lines are counted; the 2 s deadline bounds a run that never writes that
    // many.
    while (count(dir.read("orvex.log")) < lines && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(30ms);  // nothing more may follow
    supervisor.terminate();
    supervisor.waitFor();
    std::vector<std::string> out;
    const std::string content = dir.read("orvex.log");
    for (std::size_t start = 0, pos; (pos = content.find("\r\n", start)) != std::string::npos;
         start = pos + 2) {
      const std::string line = content.substr(start, pos - start);
      // Drops the date before the first " : " and converts the rest from the platform encoding.
      out.push_back(fromNative(line.substr(line.find(" : ") + 3)));
    }
    return out;
  }
  // Counts CR LF pairs: "x\r\ny\r\n" gives 2, and a half-written last line gives nothing.
  static std::size_t count(const std::string& s) {
    std::size_t n = 0;
    for (std::size_t p = 0; (p = s.find("\r\n", p)) != std::string::npos; p += 2) ++n;
    return n;
  }
};

TEST_F(SupervisorTest, MissingConfigIsOneLine) {
  EXPECT_EQ(run(1),
            std::vector<std::string>{"File " + fromNative(dir.file("config.ini")) + " not found."});
}

// The cases fix the order of the checks: HOST before PORT before LOGIN, so only the first faulty
// setting is reported. PORT=abc and PORT=-5 both count as not specified. A lowercase section and
// keys are read, 0x10 passes as a port, and a garbled file simply has no HOST.
TEST_F(SupervisorTest, SettingsAreCheckedInOrder) {
  struct Case {
    const char* ini;
    const char* line;
  } cases[] = {
      {"[Common]\r\n", "Host is not specified."},
      {"[Common]\r\nPORT=abc\r\nLOGIN=x\r\n", "Host is not specified."},
      {"[Common]\r\nHOST=h\r\nPORT=abc\r\nLOGIN=x\r\n", "Port is not specified."},
      {"[Common]\r\nHOST=h\r\nPORT=-5\r\nLOGIN=x\r\n", "Port is not specified."},
      {"[common]\r\nhost=h\r\nport=0x10\r\n", "Login is not specified."},
      {"\x01\x02garbage\xFF\r\n=\r\n[", "Host is not specified."},
  };
  for (const auto& c : cases) {
    // Each case starts without a log: on Windows the previous case's log
    // cannot be moved aside while this test polls it.
    std::filesystem::remove(dir.file("orvex.log"));
    dir.write("config.ini", c.ini);
    EXPECT_EQ(run(1), std::vector<std::string>{c.line}) << c.ini;
  }
}

TEST_F(SupervisorTest, GoodConfigStartsTheThreadsAndSaysSo) {
  // The password is stored as the hex of its bytes scrambled under kStoredPasswordKey.
  const std::string password = BytesToHex(ScramblePassword("secret", kStoredPasswordKey));
  dir.write("config.ini", "[Common]\r\nHOST=127.0.0.1\r\nPORT=2110\r\nLOGIN=cash\r\nPASSWORD=" +
                              password + "\r\nSERVER_ID=7\r\nTIMEZONE=2\r\n");
  EXPECT_EQ(run(1, true), std::vector<std::string>{ru("Служба запущена.")});
  EXPECT_EQ(threadRuns.load(), 2);
}

TEST_F(SupervisorTest, PasswordKeyIsASetting) {
  const std::string password = BytesToHex(ScramblePassword("secret", "site key"));
  dir.write("config.ini", "[Common]\r\nHOST=h\r\nPORT=1\r\nLOGIN=x\r\nPASSWORD=" + password +
                              "\r\nPASSWORD_KEY=site key\r\n");
  // With PASSWORD_KEY the same hex decodes to "secret"; without it the result differs because it
  // is not scrambled under that key.
  EXPECT_EQ(readServiceConfig(dir.file("config.ini")).serverPassword, "secret");
  dir.write("config.ini", "[Common]\r\nPASSWORD=" + password + "\r\n");
  EXPECT_NE(readServiceConfig(dir.file("config.ini")).serverPassword, "secret");
}

TEST_F(SupervisorTest, PasswordThatIsNotHexStartsNothing) {
  dir.write("config.ini", "[Common]\r\nHOST=h\r\nPORT=1\r\nLOGIN=x\r\nPASSWORD=G1\r\n");
  const auto lines = run(1, true);
  ASSERT_EQ(lines.size(), 1u);
  // A non-hex PASSWORD yields one line starting with "PASSWORD: ", and neither thread runs.
  EXPECT_EQ(lines[0].rfind("PASSWORD: ", 0), 0u) << lines[0];
  EXPECT_EQ(threadRuns.load(), 0);
}

TEST_F(SupervisorTest, ServerIdIsReadAndShared) {
  dir.write("config.ini", "[Common]\r\nHOST=h\r\nPORT=1\r\nLOGIN=x\r\nSERVER_ID=0x2A\r\n");
  SupervisorOptions options;
  options.baseDir = dir.base();
  options.timing.supervisorPoll = 5ms;
  TGlobalThread supervisor(std::move(options));
  supervisor.resume();
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  // The config is read on the supervisor's own thread after resume, so the test polls;
  // SERVER_ID=0x2A is read as 42.
  while (supervisor.GetServerID() != 42 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  EXPECT_EQ(supervisor.GetServerID(), 42);
  // SetServerID replaces the value read from the file.
  supervisor.SetServerID(43);
  EXPECT_EQ(supervisor.GetServerID(), 43);
  EXPECT_EQ(supervisor.config().serverHost, "h");
  supervisor.terminate();
  supervisor.waitFor();
}

}  // namespace
}  // namespace zq::service
