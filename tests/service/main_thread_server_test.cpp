// The main thread against the real zq-appserver process: confirmations,
// the update check (package, signature, installer command line), and an
// unreachable server that comes up later. The supervisor runs as in the
// service, with short periods and a recording installer starter.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/ini_file.h"
#include "common/password.h"
#include "common/platform.h"
#include "common/tcp_socket.h"
#include "common/text.h"
#include "service/global_thread.h"
#include "service/main_thread.h"
#include "service/update_signature.h"
#include "tests/service/ed25519_signer.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/zq-appserver/appserver_process.h"

namespace zq::service {
namespace {

using namespace std::chrono_literals;
using appserver::testing::AppServerProcess;
namespace fs = std::filesystem;

// Polls pred every 10 ms and returns true as soon as it holds. It returns false only when pred
// fails after the deadline, so a slow pred can overrun limit by one check.
template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Runs a whole supervisor in a temporary base directory. start writes config.ini and builds a
// TGlobalThread whose main-thread factory plugs in a recording installer starter and idle workers.
// timing, serverId, configExtra and exeName must be set before start, while installError is read
// on each call to the starter.
class ServiceRun {
 public:
  test::TempDir dir;
  std::string exeName = "orvex.exe";
  std::string configExtra;
  int serverId = 0;
  ServiceTiming timing;
  // What the installer starter was asked to run.
  std::vector<std::string> installs;
  std::string installError;  // non-empty: the starter fails with it
  // Incremented on the main thread by the worker factory; atomic so the test thread can read it.
  std::atomic<int> workersMade{0};

  // Short periods let passes and retries happen within the tests' waits; the 300 ms updateRetry is
  // the pause the unreachable-server test measures attempts against.
  ServiceRun() {
    timing.supervisorPoll = 10ms;
    timing.mainLoop = 10ms;
    timing.updateRetry = 300ms;
  }
  ~ServiceRun() { stop(); }

  void start(int port) {
    // The password is stored scrambled with kStoredPasswordKey and hex-encoded, and every config
    // line ends in CRLF.
    const std::string password = BytesToHex(ScramblePassword("secret-pw", kStoredPasswordKey));
    dir.write("config.ini", "[Common]\r\nHOST=127.0.0.1\r\nPORT=" + std::to_string(port) +
                                "\r\nLOGIN=cashier\r\nPASSWORD=" + password +
                                "\r\nSERVER_ID=" + std::to_string(serverId) + "\r\n" + configExtra);
    SupervisorOptions o;
    o.baseDir = dir.base();
    o.timing = timing;
    // The supervisor calls this on its own thread; the made main thread is published through main_
    // so the test can reach it.
    o.makeMainThread = [this](TGlobalThread& g) -> std::unique_ptr<Thread> {
      MainThreadOptions m;
      m.executablePath = dir.file(exeName);
      // Runs on the main thread, and the mutex guards installs against installsSoFar on the test
      // thread. It reports success unless installError is set, and then it hands that text back.
      m.startInstaller = [this](const std::string& line, std::string& error) {
        std::lock_guard<std::mutex> lock(m_);
        installs.push_back(line);
        error = installError;
        return installError.empty();
      };
      m.makeWorker = [this](const TConnectionRec&, TGlobalThread&) {
        ++workersMade;
        // These workers only sleep until told to end, so no register is touched; the count is all
        // the tests look at.
        return std::make_unique<IdleWorker>();
      };
      auto made = std::make_unique<TMainThread>(g, std::move(m));
      main_ = made.get();
      return made;
    };
    supervisor_ = std::make_unique<TGlobalThread>(std::move(o));
    // resume starts the supervisor thread, which then creates the main thread through
    // makeMainThread.
    supervisor_->resume();
  }
  // A second call does nothing because supervisor_ is reset, so tests can stop early and the
  // destructor still calls it. terminate and then waitFor end the supervisor thread before it is
  // destroyed.
  void stop() {
    if (!supervisor_) return;
    supervisor_->terminate();
    supervisor_->waitFor();
    supervisor_.reset();
  }
  // The supervisor's own pointer is its thread's; the test keeps its own.
  TMainThread& main() { return *main_.load(); }

  // Returns a copy taken under the lock, so the caller can compare it while the starter may still
  // append.
  std::vector<std::string> installsSoFar() {
    std::lock_guard<std::mutex> lock(m_);
    return installs;
  }
  // The log's messages (CP1251), without their date-time.
  std::vector<std::string> log() const {
    std::vector<std::string> out;
    const std::string content = dir.read("orvex.log");
    // Splits the file on CRLF, drops any unterminated tail, and keeps what follows the first " : "
    // in each line, converted with fromNative.
    for (std::size_t start = 0, pos; (pos = content.find("\r\n", start)) != std::string::npos;
         start = pos + 2) {
      const std::string line = content.substr(start, pos - start);
      out.push_back(fromNative(line.substr(line.find(" : ") + 3)));
    }
    return out;
  }
  // For failure messages.
  std::string logText() const { return dir.read("orvex.log"); }
  // Counts exact matches and re-reads the log file on every call.
  std::size_t count(const std::string& message) const {
    std::size_t n = 0;
    for (const auto& l : log()) n += l == message;
    return n;
  }
  bool waitForLine(const std::string& message, std::size_t times = 1,
                   std::chrono::milliseconds limit = 10s) {
    // Re-reads the whole log every 10 ms until message has appeared at least times times.
    return waitUntil([&] { return count(message) >= times; }, limit);
  }
  std::string history(const std::string& name) const { return dir.file("History/" + name); }
  // Writes a finished check's record under number.2. A successful confirmation renames it to
  // number.3, which the tests wait for.
  void writeFinished(const std::string& name, const std::string& fd, const std::string& register_) {
    fs::create_directories(dir.file("History"));
    dir.write(
        "History/" + name,
        "cashRegister=" + register_ + "\r\nfn=9999078900012345\r\nrn=0001234567012345\r\nfd=" + fd +
            "\r\nfp=3141592653\r\ndt=05.03.2024 9:07:00\r\nshift=0\r\ncheckNumberInShift=12\r\n");
  }

 private:
  // Sleeps in 5 ms steps until sleepFor reports that it should stop.
  class IdleWorker : public Thread {
   public:
    // Waits for its own thread before the object goes away, because that thread runs this object's
    // execute.
    ~IdleWorker() override { waitFor(); }

   protected:
    void execute() override {
      while (sleepFor(5ms)) {
      }
    }
  };
  std::mutex m_;
  // Written on the supervisor's thread and read on the test thread, hence atomic.
  std::atomic<TMainThread*> main_{nullptr};
  std::unique_ptr<TGlobalThread> supervisor_;
};

const std::string kStarted = ru("Служба запущена.");

// The expected log line for one check, e.g. sending(5) is kSendingConfirmation followed by "5.".
std::string sending(int number) {
  return messages::kSendingConfirmation + std::to_string(number) + ".";
}

// --- confirmations

TEST(MainThreadServer, FinishedChecksAreConfirmedAndMarked) {
  AppServerProcess server;
  ServiceRun run;
  // This name differs from the default orvex.exe, so no package is requested and only
  // confirmations run.
  run.exeName = "Orvex.exe";
  // fd 4000000000 and fp 3141592653 are both above 2^31, so the row check below shows they travel
  // as 64-bit integers.
  run.writeFinished("5.2", "4000000000", "0001");
  run.writeFinished("12.2", "77", "0002");
  // The history never writes leading zeros; such a name finds no record
  // under its number and is passed over without a word.
  run.writeFinished("0013.2", "78", "0003");
  run.start(server.port());
  ASSERT_TRUE(waitUntil([&] {
    return fs::exists(run.history("5.3")) && fs::exists(run.history("12.3"));
  })) << run.logText();
  EXPECT_FALSE(fs::exists(run.history("5.2")));
  EXPECT_FALSE(fs::exists(run.history("12.2")));
  // The zero-padded name stays at .2 because no record is found under its number.
  EXPECT_TRUE(fs::exists(run.history("0013.2")));
  // Rows are ordered by check number, so row 0 is check 5 and row 1 is check 12, and the padded
  // file adds no row.
  const auto rows =
      server.control({{"cmd", "query"},
                      {"sql",
                       "select check_number, fd, fp, dt, shift, check_number_in_shift, "
                       "fn, rn, cash_register, login from tbCheckConfirmation order by "
                       "check_number"}})["rows"];
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  auto v = [&](int row, int col) { return rows[row][col]["value"]; };
  EXPECT_EQ(v(0, 0), 5);
  EXPECT_EQ(v(0, 1), 4000000000LL);
  EXPECT_EQ(v(0, 2), 3141592653LL);
  // The record's dt of 05.03.2024 9:07:00 is day.month.year with a one-digit hour, and it must
  // arrive as 2024-03-05 09:07:00.
  EXPECT_EQ(rows[0][3]["text"], "2024-03-05 09:07:00");
  EXPECT_EQ(v(0, 4), 0);
  EXPECT_EQ(v(0, 5), 12);
  EXPECT_EQ(v(0, 6), "9999078900012345");
  EXPECT_EQ(v(0, 7), "0001234567012345");
  EXPECT_EQ(v(0, 8), "0001");
  // login is config.ini's LOGIN value.
  EXPECT_EQ(v(0, 9), "cashier");
  EXPECT_EQ(v(1, 0), 12);
  EXPECT_EQ(v(1, 8), "0002");
  // Stopped first so the log is complete before lines are counted.
  run.stop();
  EXPECT_EQ(run.count(sending(5)), 1u);
  EXPECT_EQ(run.count(sending(12)), 1u);
  EXPECT_EQ(run.count(sending(13)), 0u);
}

TEST(MainThreadServer, RefusedConfirmationIsRetriedEveryPassWithOnlyItsSendingLine) {
  // With this fault the server refuses with the given error until clear-faults is sent.
  AppServerProcess server({"--fault", "error:1070:Not now"});
  ServiceRun run;
  run.exeName = "Orvex.exe";
  run.writeFinished("5.2", "1", "0001");
  run.start(server.port());
  // Five sending lines while the file stays at .2 show that the refused record is tried again on
  // later passes.
  ASSERT_TRUE(run.waitForLine(sending(5), 5));
  EXPECT_TRUE(fs::exists(run.history("5.2")));
  server.control({{"cmd", "clear-faults"}});
  ASSERT_TRUE(waitUntil([&] { return fs::exists(run.history("5.3")); }));
  run.stop();
  // The refusal itself adds no log line; each retry writes only its sending line.
  for (const auto& line : run.log())
    EXPECT_TRUE(line == kStarted || line == messages::kConnected || line == sending(5)) << line;
}

TEST(MainThreadServer, NonNumericNameStopsThePassEveryTime) {
  AppServerProcess server;
  ServiceRun run;
  run.exeName = "Orvex.exe";
  for (const char* name : {"1.2", "2.2", "x7.2", "3.2", "4.2"})
    run.writeFinished(name, "100", "0001");
  // The order the file system gives them: those before x7.2 get confirmed.
  std::vector<std::string> before, after;
  bool seen = false;
  // Splits the names around x7.2 in directory iteration order and drops the two-character ".2",
  // e.g. "3.2" becomes "3".
  for (const auto& e : fs::directory_iterator(run.dir.file("History"))) {
    const std::string n = e.path().filename().string();
    if (n == "x7.2") {
      seen = true;
    } else {
      (seen ? after : before).push_back(n.substr(0, n.size() - 2));
    }
  }
  run.start(server.port());
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& n : before)
      if (!fs::exists(run.history(n + ".3"))) return false;
    return true;
  })) << run.logText();
  std::this_thread::sleep_for(200ms);  // twenty passes
  // Records listed after x7.2 are never reached, because every pass stops at it.
  for (const auto& n : after) EXPECT_TRUE(fs::exists(run.history(n + ".2"))) << n;
  EXPECT_TRUE(fs::exists(run.history("x7.2")));
  // The confirmation request stays set while passes keep stopping early.
  EXPECT_TRUE(run.main().confirmRequested.load());
  run.stop();
  // Each record before x7.2 was sent exactly once, despite the repeated passes.
  for (const auto& n : before) EXPECT_EQ(run.count(sending(std::stoi(n))), 1u) << n;
}

// --- cash-server record

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Counts matches without overlap, e.g. "aaaa" contains "aa" twice.
  for (std::size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

TEST(CashServerRecord, InsertedOnceThenUpdatedInPlaceAndKeptAlive) {
  AppServerProcess server;
  ServiceRun run;
  run.exeName = "Orvex.exe";
  // A 300 ms refresh lets the edited list arrive, and two later activity updates happen, within
  // the waits.
  run.timing.recordRefresh = 300ms;
  const std::string list1 =
      "<root><cashRegister><type>terminal-fa</type><connection>com</connection><comPort>3</comPort>"
      "<host/><port>0</port></cashRegister></root>";
  run.dir.write("cashRegister.xml", list1);
  auto rows = [&] {
    return server.control({{"cmd", "query"},
                           {"sql",
                            "select id, pc, cashRegister_xml, version, last_activity_dt "
                            "from tbCashServer"}})["rows"];
  };
  auto configuredID = [&] {
    // config.ini starts with SERVER_ID=0, so a nonzero value means the service wrote back the new
    // row's id.
    return IniFile(run.dir.file("config.ini")).readInteger("Common", "SERVER_ID", 0);
  };
  run.start(server.port());
  // SERVER_ID is written before the last-activity statement runs.
  ASSERT_TRUE(waitUntil([&] {
    const auto now = rows();
    // last_activity_dt reads as a Date once the last-activity statement has run.
    return configuredID() != 0 && now.size() == 1 && now[0][4]["kind"] == "Date";
  })) << run.logText();
  auto r = rows();
  ASSERT_EQ(r.size(), 1u) << r.dump();
  const int id = r[0][0]["value"];
  EXPECT_EQ(configuredID(), id);
  EXPECT_EQ(r[0][1]["value"], cp1251ToUtf8(computerName()));
  EXPECT_EQ(r[0][2]["value"], list1);
  EXPECT_EQ(r[0][4]["kind"], "Date") << "the last-activity statement ran";

  // Edited while running: the next refresh brings it to the same row.
  const std::string list2 = "<root/>";
  run.dir.write("cashRegister.xml", list2);
  ASSERT_TRUE(waitUntil([&] {
    const auto now = rows();
    return now.size() == 1 && now[0][2]["value"] == list2;
  }));
  EXPECT_EQ(rows()[0][0]["value"], id);

  // Nothing changed: no change set any more, only the last-activity update.
  const std::string update = "execute: update tbCashServer set last_activity_dt";
  // Baselines are taken from the app server's statement log so that later counts can be compared
  // with them.
  const std::size_t changeSets = occurrences(server.log(), "   change set: ");
  const std::size_t updates = occurrences(server.log(), update);
  // Two more activity updates guarantee at least one full refresh period after the baselines.
  ASSERT_TRUE(waitUntil([&] { return occurrences(server.log(), update) >= updates + 2; }));
  EXPECT_EQ(occurrences(server.log(), "   change set: "), changeSets);
  run.stop();
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(changeSets, 2u) << "the insert and the one edit";
  // Every line other than the startup and connected lines would be a failure.
  for (const auto& line : run.log())
    EXPECT_TRUE(line == kStarted || line == messages::kConnected) << line;
}

TEST(CashServerRecord, KnownNumberEditsItsRowAndStaysInConfig) {
  AppServerProcess server;
  // A stale row 7 exists in advance; SERVER_ID=7 must make the service edit it rather than insert
  // a new one.
  server.control({{"cmd", "execute"},
                  {"sql",
                   "insert into tbCashServer (id, version, pc, cashRegister_xml) "
                   "values (7, 'old', 'old-pc', 'old')"}});
  ServiceRun run;
  run.exeName = "Orvex.exe";
  run.serverId = 7;
  run.start(server.port());
  // pc changing to this computer's name shows that row 7 was edited.
  ASSERT_TRUE(waitUntil([&] {
    const auto r = server.control(
        {{"cmd", "query"}, {"sql", "select pc from tbCashServer where id = 7"}})["rows"];
    return r.size() == 1 && r[0][0]["value"] == cp1251ToUtf8(computerName());
  })) << run.logText();
  run.stop();
  const auto all = server.control(
      {{"cmd", "query"}, {"sql", "select id, cashRegister_xml from tbCashServer"}})["rows"];
  ASSERT_EQ(all.size(), 1u) << all.dump();
  EXPECT_EQ(all[0][1]["value"], "") << "no list file: the empty text";
}

// --- unreachable server

TEST(MainThreadServer, UnreachableServerIsRetriedQuietlyUntilItComesUp) {
  int port = 0;
  {
    TcpListener probe;
    probe.listen("127.0.0.1", 0);
    port = probe.port();
  }
  ServiceRun run;
  run.dir.write("cashRegister.xml",
                "<root><r><type>terminal-fa</type><connection>com</connection>"
                "<comPort>3</comPort><host/><port>0</port></r></root>");
  fs::create_directories(run.dir.file("History"));
  run.dir.write("History/1.3", "x");
  // At 48 h old this .3 file is due for clean-up, so finding it still there shows no history work
  // runs while the service is unconnected.
  fs::last_write_time(run.history("1.3"), fs::file_time_type::clock::now() - 48h);
  const auto started = std::chrono::steady_clock::now();
  run.start(port);
  // Four lines means the startup line plus at least three failed attempts.
  ASSERT_TRUE(waitUntil([&] { return run.log().size() >= 4; }));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::vector<std::string> failures;
  for (const auto& line : run.log())
    if (line != kStarted) failures.push_back(line);
  ASSERT_GE(failures.size(), 3u);
  for (const auto& line : failures) EXPECT_EQ(line, failures[0]) << "one line per attempt";
  EXPECT_NE(failures[0].find("127.0.0.1"), std::string::npos) << failures[0];
  // One attempt at once, then one per 300 ms pause.
  EXPECT_LE(failures.size(), static_cast<std::size_t>(seconds / 0.3) + 2);
  EXPECT_EQ(run.workersMade.load(), 0) << "nothing else happens";
  EXPECT_TRUE(fs::exists(run.history("1.3")));

  // The server starts on the same port, and the service connects on its next retry.
  AppServerProcess server({"--port", std::to_string(port)});
  ASSERT_TRUE(run.waitForLine(messages::kConnected));
  ASSERT_TRUE(
      waitUntil([&] { return run.workersMade.load() == 1 && !fs::exists(run.history("1.3")); }));
  run.stop();
  // The server offers no files: no package, no installer.
  EXPECT_TRUE(run.installsSoFar().empty());
  EXPECT_FALSE(fs::exists(run.dir.file(kUpdatePackageName)));
}

// --- update check

class UpdateOffer : public ::testing::Test {
 protected:
  test::TempDir offer;
  // stranger's public key never matches signer's signatures.
  test::Ed25519Signer signer, stranger;
  const std::string package = std::string("MSI package bytes ") + std::string(70000, 'p');

  void offerPackage() { offer.write(kUpdatePackageName, package); }
  void offerSignature(const std::string& sig) { offer.write(kUpdateSignatureName, sig); }
  // Writes the package to a file and signs its SHA-512 digest from sha512OfFile, so the signed
  // bytes are the digest, not the package.
  std::string goodSignature() {
    offer.write("digest-source", package);
    return signer.sign(sha512OfFile(offer.file("digest-source")));
  }
};

TEST_F(UpdateOffer, OfferedPackageIsStoredAndInstalledWithTheExactCommandLine) {
  struct Case {
    const char* what;
    bool withKey;
    bool withSignature;
    // Whether kPackageNotVerified must appear exactly once.
    bool verifiedLine;
  } cases[] = {
      {"no key: installed unchecked, said once", false, false, true},
      {"key and a good signature", true, true, false},
  };
  for (const auto& c : cases) {
    offerPackage();
    // offer persists across cases, so any signature left by the previous case is removed.
    fs::remove(offer.file(kUpdateSignatureName));
    if (c.withSignature) offerSignature(goodSignature());
    AppServerProcess server({"--files", offer.path().string()});
    ServiceRun run;
    // The key goes in hex; without it the package is installed unchecked.
    if (c.withKey) run.configExtra = "UPDATE_PUBLIC_KEY=" + BytesToHex(signer.publicKey()) + "\r\n";
    run.start(server.port());
    ASSERT_TRUE(waitUntil([&] { return !run.installsSoFar().empty(); })) << c.what << run.logText();
    std::this_thread::sleep_for(100ms);  // ten more passes: no second download
    run.stop();
    // The expected command line appends file names straight to dir.base(), so the base must
    // already end in a separator.
    const std::string dir = run.dir.base();
    // The quoted package path, the quiet and no-restart switches and the quoted log path must
    // match character for character, and only one install may have been requested.
    EXPECT_EQ(run.installsSoFar(),
              std::vector<std::string>{"msiexec /i \"" + dir +
                                       "zqCashServer.msi\" /quiet /norestart /l \"" + dir +
                                       "setup.log\""})
        << c.what;
    EXPECT_EQ(run.dir.read(kUpdatePackageName), package) << c.what;
    EXPECT_EQ(run.count(messages::kPackageNotVerified), c.verifiedLine ? 1u : 0u) << c.what;
    EXPECT_EQ(run.count(messages::kConnected), 1u) << c.what;
    // In both cases the signature file is gone once the check has finished.
    EXPECT_FALSE(fs::exists(run.dir.file(kUpdateSignatureName))) << c.what;
  }
}

TEST_F(UpdateOffer, PackageThatFailsTheCheckIsDeletedAndNothingRuns) {
  const std::string why[] = {ru("подпись не совпадает."), ru("сервер не предложил подпись."),
                             ru("ключ UPDATE_PUBLIC_KEY не является ключом Ed25519.")};
  struct Case {
    const char* what;
    std::string signature;  // empty: none offered
    std::string key;
    std::string reason;
  } cases[] = {
      {"signature of other bytes", signer.sign(std::string(64, 'o')),
       BytesToHex(signer.publicKey()), why[0]},
      {"signed by another key", goodSignature(), BytesToHex(stranger.publicKey()), why[0]},
      {"no signature offered", "", BytesToHex(signer.publicKey()), why[1]},
      {"a key that is not one", goodSignature(), "ABCD", why[2]},
  };
  for (const auto& c : cases) {
    offerPackage();
    fs::remove(offer.file(kUpdateSignatureName));
    if (!c.signature.empty()) offerSignature(c.signature);
    AppServerProcess server({"--files", offer.path().string()});
    ServiceRun run;
    run.configExtra = "UPDATE_PUBLIC_KEY=" + c.key + "\r\n";
    run.start(server.port());
    // The service's line is kPackageRejected followed by the reason.
    ASSERT_TRUE(run.waitForLine(messages::kPackageRejected + c.reason)) << c.what;
    std::this_thread::sleep_for(100ms);
    run.stop();
    EXPECT_TRUE(run.installsSoFar().empty()) << c.what;
    // After a rejection both the package and the signature are deleted.
    EXPECT_FALSE(fs::exists(run.dir.file(kUpdatePackageName))) << c.what;
    EXPECT_FALSE(fs::exists(run.dir.file(kUpdateSignatureName))) << c.what;
    EXPECT_EQ(run.count(messages::kPackageRejected + c.reason), 1u) << c.what;
  }
}

TEST_F(UpdateOffer, InstallerThatCannotStartIsLoggedAndTheServiceGoesOn) {
  offerPackage();
  AppServerProcess server({"--files", offer.path().string()});
  ServiceRun run;
  // The starter fails with this text, and the service puts it into its failure line.
  run.installError = "No such file or directory";
  run.start(server.port());
  ASSERT_TRUE(run.waitForLine(ru("Не удалось установить обновление (No such file or directory).")));
  std::this_thread::sleep_for(100ms);
  run.stop();
  EXPECT_EQ(run.installsSoFar().size(), 1u) << "not retried: the check itself succeeded";
}

TEST_F(UpdateOffer, OtherExecutableNameRequestsNoPackage) {
  offerPackage();
  AppServerProcess server({"--files", offer.path().string()});
  ServiceRun run;
  // Differs from the default orvex.exe only in case, yet still requests no package.
  run.exeName = "Orvex.exe";
  // Without a history record to confirm, nothing would make this run log in.
  run.writeFinished("5.2", "1", "0001");  // something that logs in
  run.start(server.port());
  ASSERT_TRUE(waitUntil([&] { return fs::exists(run.history("5.3")); }));
  std::this_thread::sleep_for(100ms);
  run.stop();
  EXPECT_TRUE(run.installsSoFar().empty());
  EXPECT_FALSE(fs::exists(run.dir.file(kUpdatePackageName)));
  // The app server's log never mentions the package name, so it was never requested.
  EXPECT_EQ(server.log().find("zqCashServer"), std::string::npos) << "never asked for";
}

}  // namespace
}  // namespace zq::service
