// The main thread's pool and schedule with a stand-in worker: the reload
// against the connection list file, the request flags, the end order, and
// the history clean-up. No server is needed: under a name other than
// orvex.exe the update check does nothing, and without a History directory
// there is nothing to confirm.

#include "service/main_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "service/global_thread.h"
#include "tests/support/temp_dir.h"

namespace zq::service {
namespace {

using namespace std::chrono_literals;

// What the stand-in workers did, for all of them; safe to read from the test.
class PoolRecorder {
 public:
  // Workers call add and enrol from their own threads, so every access takes m_.
  void add(const std::string& event) {
    std::lock_guard<std::mutex> lock(m_);
    events_.push_back(event);
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(m_);
    return events_;
  }
  // Called from the worker's constructor, so a worker is counted from creation, before its thread
  // runs.
  void enrol(Thread* worker) {
    std::lock_guard<std::mutex> lock(m_);
    workers_.push_back(worker);
  }
  // True once every worker ever made has been asked to end (within limit).
  bool allTold(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(m_);
        bool all = true;
        // A worker that calls this has already been told to end, so it passes its own check; the
        // loop waits only on its siblings.
        for (Thread* w : workers_) all = all && w->terminated();
        if (all) return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
  }
  // Set before any worker starts and only read afterwards.
  bool checkSiblings = false;

 private:
  mutable std::mutex m_;
  std::vector<std::string> events_;
  std::vector<Thread*> workers_;
};

// Joins the fields with "|", e.g. com port 3 with an empty host gives terminal-fa|com|3||0.
std::string describe(const TConnectionRec& r) {
  return r.type + "|" + r.connection + "|" + std::to_string(r.comPort) + "|" + r.host + "|" +
         std::to_string(r.port);
}

// Stands in for the register worker: records start and end. With
// checkSiblings it waits, on its way out, until all its siblings were told
// to end too: if the pool waited for it before telling the others, that
// never happens and it says so.
class StandInWorker : public Thread {
 public:
  StandInWorker(const TConnectionRec& rec, PoolRecorder& recorder)
      : name_(describe(rec)), recorder_(recorder) {
    recorder_.enrol(this);
  }
  // Waits for its thread before name_ and recorder_ are destroyed.
  ~StandInWorker() override { waitFor(); }

 protected:
  void execute() override {
    recorder_.add("start " + name_);
    while (sleepFor(2ms)) {
    }
    std::string how;
    if (recorder_.checkSiblings) how = recorder_.allTold(1s) ? " (all told)" : " (alone)";
    recorder_.add("end " + name_ + how);
  }

 private:
  std::string name_;
  PoolRecorder& recorder_;
};

std::string element(const std::string& type, const std::string& connection, const std::string& com,
                    const std::string& host, const std::string& port) {
  return "<cashRegister><type>" + type + "</type><connection>" + connection +
         "</connection><comPort>" + com + "</comPort><host>" + host + "</host><port>" + port +
         "</port></cashRegister>";
}
const std::string kCom3 = element("terminal-fa", "com", "3", "", "0");
const std::string kTcp = element("terminal-fa", "tcp", "0", "10.0.0.5", "7778");
const std::string kCom5 = element("terminal-fa", "com", "5", "", "0");
std::string list(const std::string& elements) {
  return "<?xml version=\"1.0\"?>\n<root>" + elements + "</root>\n";
}

class MainThreadTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  PoolRecorder recorder;
  std::unique_ptr<TGlobalThread> supervisor;

  // Builds a fresh supervisor that is never resumed and serves only as the main thread's owner;
  // every worker the factory makes reports to recorder.
  std::unique_ptr<TMainThread> makeMain(ServiceTiming timing = fastTiming()) {
    SupervisorOptions o;
    o.baseDir = dir.base();
    o.timing = timing;
    supervisor = std::make_unique<TGlobalThread>(std::move(o));
    MainThreadOptions m;
    m.executablePath = dir.file("Orvex.exe");
    m.makeWorker = [this](const TConnectionRec& rec, TGlobalThread&) {
      return std::make_unique<StandInWorker>(rec, recorder);
    };
    return std::make_unique<TMainThread>(*supervisor, std::move(m));
  }
  static ServiceTiming fastTiming() {
    ServiceTiming t;
    t.mainLoop = 5ms;
    t.updateRetry = 50ms;
    t.listReload = 1h;  // reloads only at start and on request, unless a test says otherwise
    return t;
  }
  // Polls every 2 ms and returns whether at least n events arrived within limit.
  bool waitForEvents(std::size_t n, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (recorder.events().size() < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(2ms);
    return recorder.events().size() >= n;
  }
  void writeList(const std::string& text) { dir.write("cashRegister.xml", text); }
};

// describe's output for kCom3, kTcp and kCom5.
const std::string kCom3Name = "terminal-fa|com|3||0";
const std::string kTcpName = "terminal-fa|tcp|0|10.0.0.5|7778";
const std::string kCom5Name = "terminal-fa|com|5||0";

TEST_F(MainThreadTest, ReloadKeepsOneWorkerPerListedRegister) {
  auto main = makeMain();
  using Keys = std::vector<std::string>;
  // Each step writes the list (or removes it when file is empty), reloads, and checks workerKeys
  // and only the events added since the previous step.
  struct Step {
    const char* what;
    std::string file;
    Keys keys;
    std::vector<std::string> newEvents;
  } steps[] = {
      {"two registers; one in another case and one of an unknown kind are skipped",
       list(kCom3 + element("t", "COM", "4", "", "0") + element("t", "udp", "0", "h", "1") + kTcp),
       {"terminal-fa:com:3", "terminal-fa:tcp:10.0.0.5:7778"},
       {"start " + kCom3Name, "start " + kTcpName}},
      {"a duplicate differing in case gets no worker of its own",
       list(kCom3 + kTcp + element("TERMINAL-FA", "com", "3", "", "0")),
       {"terminal-fa:com:3", "terminal-fa:tcp:10.0.0.5:7778"},
       {}},
      {"a register added",
       list(kCom3 + kTcp + kCom5),
       {"terminal-fa:com:3", "terminal-fa:tcp:10.0.0.5:7778", "terminal-fa:com:5"},
       {"start " + kCom5Name}},
      {"a register removed; the others keep running",
       list(kCom3 + kCom5),
       {"terminal-fa:com:3", "terminal-fa:com:5"},
       {"end " + kTcpName}},
      {"a file that is not XML empties the pool, last first",
       "<root><cashRegister>",
       {},
       {"end " + kCom5Name, "end " + kCom3Name}},
      {"corrected, the pool fills again",
       list(kCom3),
       {"terminal-fa:com:3"},
       {"start " + kCom3Name}},
      {"no file is an empty list", "", {}, {"end " + kCom3Name}},
  };
  std::size_t seen = 0;
  for (const auto& s : steps) {
    if (s.file.empty()) {
      std::filesystem::remove(dir.file("cashRegister.xml"));
    } else {
      writeList(s.file);
    }
    // The main thread is not resumed, so the reload runs here on the test thread.
    main->ReloadConnectionList();
    EXPECT_EQ(main->workerKeys(), s.keys) << s.what;
    // Starts are seen once the worker runs; ends happened before the reload returned.
    ASSERT_TRUE(waitForEvents(seen + s.newEvents.size())) << s.what;
    std::this_thread::sleep_for(20ms);  // nothing more may follow
    const auto events = recorder.events();
    std::vector<std::string> fresh(events.begin() + static_cast<std::ptrdiff_t>(seen),
                                   events.end());
    // Workers started together run in any order; ends come one after the other.
    std::vector<std::string> expected = s.newEvents;
    // Only batches of starts are sorted; ends are compared in order, e.g. emptying the pool must
    // end com5 before com3.
    if (!fresh.empty() && fresh[0].rfind("start ", 0) == 0) {
      std::sort(fresh.begin(), fresh.end());
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(fresh, expected) << s.what;
    seen = events.size();
  }
}

TEST_F(MainThreadTest, RequestedReloadRunsAtOnceScheduledOneWithinItsPeriod) {
  writeList(list(kCom3));
  auto main = makeMain();
  main->resume();
  ASSERT_TRUE(waitForEvents(1));
  writeList(list(kCom3 + kCom5));
  std::this_thread::sleep_for(100ms);  // twenty passes: the hour is not up
  EXPECT_EQ(recorder.events().size(), 1u);
  // The flag makes the next pass reload even though the scheduled reload is an hour away.
  main->reloadRequested = true;
  ASSERT_TRUE(waitForEvents(2));
  // com3 keeps its worker, so only com5 produces a start event.
  EXPECT_EQ(recorder.events().back(), "start " + kCom5Name);
  main->terminate();
  main->waitFor();
}

TEST_F(MainThreadTest, ScheduledReloadStopsARemovedWorker) {
  ServiceTiming t = fastTiming();
  // A 50 ms period puts the scheduled reload well within the 2 s wait.
  t.listReload = 50ms;
  writeList(list(kCom3 + kCom5));
  auto main = makeMain(t);
  main->resume();
  ASSERT_TRUE(waitForEvents(2));
  writeList(list(kCom5));
  ASSERT_TRUE(waitForEvents(3, 2s));
  EXPECT_EQ(recorder.events().back(), "end " + kCom3Name);
  main->terminate();
  main->waitFor();
}

TEST_F(MainThreadTest, StoppingTellsEveryWorkerBeforeWaitingForAny) {
  recorder.checkSiblings = true;
  writeList(list(kCom3 + kTcp + kCom5));
  auto main = makeMain();
  main->resume();
  ASSERT_TRUE(waitForEvents(3));
  const auto started = std::chrono::steady_clock::now();
  main->terminate();
  main->waitFor();
  // A worker left alone would wait its full 1 s for siblings, so staying under 900 ms also shows
  // every worker was told before any was waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
  auto events = recorder.events();
  // Three starts and then three ends; the ends are sorted because the workers finish at the same
  // time.
  ASSERT_EQ(events.size(), 6u);
  std::vector<std::string> ends(events.begin() + 3, events.end());
  std::sort(ends.begin(), ends.end());
  EXPECT_EQ(ends, (std::vector<std::string>{"end " + kCom3Name + " (all told)",
                                            "end " + kCom5Name + " (all told)",
                                            "end " + kTcpName + " (all told)"}));
}

TEST_F(MainThreadTest, CleanUpDeletesOnlyConfirmedFilesOlderThanADay) {
  auto main = makeMain();
  namespace fs = std::filesystem;
  fs::create_directories(dir.file("History"));
  const auto now = fs::file_time_type::clock::now();
  // 1.3 at 25 h goes and 2.3 at 23 h is under a day. The .2 and .1 files stay at any age, and -5.3
  // still counts as a confirmed name.
  struct Case {
    const char* name;
    std::chrono::hours age;
    bool stays;
  } cases[] = {
      {"1.3", 25h, false}, {"2.3", 23h, true},   {"3.2", 48h, true},
      {"4.1", 48h, true},  {"-5.3", 30h, false},
  };
  for (const auto& c : cases) {
    dir.write("History/" + std::string(c.name), "x");
    fs::last_write_time(dir.file("History/" + std::string(c.name)), now - c.age);
  }
  // Called directly on the test thread, so the files are deleted before it returns.
  main->CleanUpHistory();
  for (const auto& c : cases)
    EXPECT_EQ(fs::exists(dir.file("History/" + std::string(c.name))), c.stays) << c.name;
}

TEST_F(MainThreadTest, FlagsStartAsSpecified) {
  // A new main thread starts with a confirmation pass requested and no reload requested.
  auto main = makeMain();
  EXPECT_FALSE(main->reloadRequested.load());
  EXPECT_TRUE(main->confirmRequested.load());
}

}  // namespace
}  // namespace zq::service
