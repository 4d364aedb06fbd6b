// Exactly once under faults: many checks, each number pushed twice or more
// (in a row, to two registers at the same moment, a little later to another
// register, and once more at the end), while
// the registers lose answers, answer late or broken, drop commands and lose
// their drive for a while, the server drops reverse channels and stalls
// replies, and orvex is killed and started again. In the end every number has
// exactly one receipt, every successful reply names that receipt, and every
// receipt has its history record.
//
// ZQ_SOAK_CHECKS sets the number of checks (default 1000, the CI size);
// scripts/soak runs it with 10000.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "orvex_rig.h"

using namespace zq;
using namespace zq::test;

namespace {

struct Outcome {
  std::int64_t fd, fp;
  std::string serial;
};

class Soak {
 public:
  Soak(OrvexRig& rig, int checks) : rig_(rig), checks_(checks) {}

  // One push of number to connection c; a success is recorded.
  bool push(std::int64_t number, const std::string& c) {
    json reply;
    try {
      reply = rig_.push(c, json::array({{{"type", 9}, {"params", params(number)}}}), 20);
    } catch (const std::exception&) {
      pushFailures_++;
      return false;
    }
    pushes_++;
    if (!reply.value("ok", false) || reply.value("errorCode", -1) != 0) {
      failedReplies_++;
      return false;
    }
    const auto& r = reply["replies"][0]["results"];
    if (r.size() != 8) {
      std::lock_guard<std::mutex> g(lock_);
      problems_.push_back("number " + std::to_string(number) + ": " + reply.dump());
      return false;
    }
    std::lock_guard<std::mutex> g(lock_);
    outcomes_[number].push_back({r[0]["value"].get<std::int64_t>(),
                                 r[1]["value"].get<std::int64_t>(),
                                 r[7]["value"].get<std::string>()});
    return true;
  }

  static json params(std::int64_t number) {
    // Every number has its own total (100 + number kopecks): a receipt names
    // its check.
    return checkParams(number, {{"Товар " + std::to_string(number), (100 + number) / 100.0, 1}});
  }

  OrvexRig& rig_;
  int checks_;
  std::mutex lock_;
  std::map<std::int64_t, std::vector<Outcome>> outcomes_;
  std::vector<std::string> problems_;
  std::atomic<int> pushes_{0}, failedReplies_{0}, pushFailures_{0};
};

int soakSize() {
  const char* env = std::getenv("ZQ_SOAK_CHECKS");
  return env ? std::atoi(env) : 1000;
}

}  // namespace

TEST(OrvexSoak, EveryCheckExactlyOnceUnderFaults) {
  const int checks = soakSize();
  const auto started = std::chrono::steady_clock::now();
  OrvexRig rig;
  rig.addTcpRegisters(3);
  rig.addComRegister(3, {"--ffd", "1.2"});
  const std::vector<std::string> periods = {"--period", "registerSilence=8000", "--period",
                                            "serverSilence=8000"};
  rig.start(periods);
  for (const auto& c : rig.connections)
    ASSERT_TRUE(rig.waitForChannel("register:" + c)) << rig.log();
  const int registers = static_cast<int>(rig.connections.size());

  Soak soak(rig, checks);
  std::atomic<int> next{1};
  std::atomic<bool> done{false};
  std::mutex laterLock;
  std::vector<std::int64_t> failed;  // numbers whose pushes all failed
  std::atomic<int> kills{0}, faults{0};

  // Pushers.
  auto pusher = [&](unsigned seed) {
    std::mt19937 rnd(seed);
    for (int k; (k = next++) <= checks;) {
      const std::string& a = rig.connections[static_cast<std::size_t>(k % registers)];
      const std::string& b = rig.connections[static_cast<std::size_t>((k + 1) % registers)];
      bool ok = false;
      switch (k % 5) {
        case 1:  // twice, one after the other
          ok = soak.push(k, a);
          ok = soak.push(k, a) || ok;
          break;
        case 2: {  // two registers at the same moment
          std::atomic<bool> other{false};
          std::thread t([&] { other = soak.push(k, b); });
          ok = soak.push(k, a);
          t.join();
          ok = ok || other;
          break;
        }
        case 3:  // again on another register a little later
          ok = soak.push(k, a);
          std::this_thread::sleep_for(std::chrono::milliseconds(200 + rnd() % 1500));
          ok = soak.push(k, b) || ok;
          break;
        default:
          ok = soak.push(k, a);
      }
      if (!ok) {
        std::lock_guard<std::mutex> g(laterLock);
        failed.push_back(k);
      }
    }
  };

  // Faults on the registers and the server, and two kills of orvex.
  std::thread faulter([&] {
    std::mt19937 rnd(12345);
    const std::vector<json> registerFaults = {
        {{"cmd", "fault"}, {"command", "0x24"}, {"kind", "noanswer"}, {"count", 1}},
        {{"cmd", "fault"}, {"command", "any"}, {"kind", "delay"}, {"ms", 400}, {"count", 1}},
        {{"cmd", "fault"}, {"command", "0x2B"}, {"kind", "drop"}, {"count", 1}},
        {{"cmd", "fault"}, {"command", "0x08"}, {"kind", "badcrc"}, {"count", 1}},
        {{"cmd", "fault"}, {"command", "0x24"}, {"kind", "badcrc"}, {"count", 1}},
    };
    int killedAt = 0;
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400 + rnd() % 600));
      if (done) break;
      const int progress = next.load();
      if ((killedAt == 0 && progress > checks / 3) ||
          (killedAt == 1 && progress > 2 * checks / 3)) {
        rig.stop(SIGKILL);
        ++kills;
        ++killedAt;
        std::this_thread::sleep_for(300ms);
        rig.start(periods);
        continue;
      }
      const std::size_t e = rnd() % rig.emus.size();
      const int reg = e == 0 ? static_cast<int>(rnd() % 3) : 0;
      try {
        switch (rnd() % 8) {
          case 0:
          case 1:
          case 2:
          case 3: {
            json f = registerFaults[rnd() % registerFaults.size()];
            f["register"] = reg;
            rig.emus[e]->control(f);
            break;
          }
          case 4:  // the drive goes away for a moment
            rig.emus[e]->control({{"cmd", "fn"}, {"present", false}, {"register", reg}});
            std::this_thread::sleep_for(300ms);
            rig.emus[e]->control({{"cmd", "fn"}, {"present", true}, {"register", reg}});
            break;
          case 5:
          case 6:
            rig.server.control({{"cmd", "close-channel"},
                                {"register", rig.connections[rnd() % rig.connections.size()]}});
            break;
          case 7:
            rig.server.control(
                {{"cmd", "fault"}, {"kind", "stall"}, {"type", 1070}, {"ms", 4000}, {"count", 1}});
            break;
        }
        ++faults;
      } catch (const std::exception&) {
      }
    }
  });

  std::vector<std::thread> pushers;
  for (unsigned i = 0; i < 4; ++i) pushers.emplace_back(pusher, 1000 + i);
  for (auto& t : pushers) t.join();
  done = true;
  faulter.join();

  // The server sends failed checks again until they go through.
  for (auto& e : rig.emus)
    for (int reg = 0; reg < 3; ++reg) {
      try {
        e->control({{"cmd", "clear-faults"}, {"register", reg}});
        e->control({{"cmd", "fn"}, {"present", true}, {"register", reg}});
      } catch (const std::exception&) {
      }
    }
  std::sort(failed.begin(), failed.end());
  std::set<std::int64_t> open(failed.begin(), failed.end());
  for (int round = 0; round < 20 && !open.empty(); ++round) {
    for (auto it = open.begin(); it != open.end();)
      it = soak.push(*it, rig.connections[static_cast<std::size_t>((*it + round) % registers)])
               ? open.erase(it)
               : std::next(it);
    if (!open.empty()) std::this_thread::sleep_for(1s);
  }
  EXPECT_TRUE(open.empty()) << open.size() << " checks never went through; first " << *open.begin();

  // Every number once more, to yet another register: each is now pushed at
  // least twice, and a repeat must answer with the first receipt.
  {
    std::atomic<int> k{1};
    std::vector<std::thread> repeaters;
    for (int i = 0; i < 4; ++i)
      repeaters.emplace_back([&] {
        for (int n; (n = k++) <= checks;)
          soak.push(n, rig.connections[static_cast<std::size_t>((n + 2) % registers)]);
      });
    for (auto& t : repeaters) t.join();
  }

  // Every receipt, by the total that names its number.
  std::map<std::int64_t, std::vector<Outcome>> receipts;
  for (std::size_t e = 0; e < rig.emus.size(); ++e)
    for (int reg = 0; reg < (e == 0 ? 3 : 1); ++reg) {
      const std::string serial = rig.serialOf(e, reg);
      for (const auto& doc : rig.receipts(e, reg))
        receipts[doc["total"].get<std::int64_t>() - 100].push_back(
            {doc["fd"].get<std::int64_t>(), doc["fp"].get<std::int64_t>(), serial});
    }
  int wrong = 0;
  for (int k = 1; k <= checks; ++k) {
    const auto it = receipts.find(k);
    const std::size_t n = it == receipts.end() ? 0 : it->second.size();
    if (n != 1) {
      if (++wrong < 10) {
        std::string lines;
        for (const char* name : {"orvex.log_", "orvex.log"}) {
          std::istringstream in(rig.dir.read(name));
          for (std::string line; std::getline(in, line);)
            if (line.find("№ " + std::to_string(k) + " ") != std::string::npos ||
                line.find("№ " + std::to_string(k) + ":") != std::string::npos)
              lines += line + "\n";
        }
        ADD_FAILURE() << "check " << k << ": " << n << " receipts\n" << lines;
      }
      continue;
    }
    const Outcome& receipt = it->second[0];
    for (const auto& o : soak.outcomes_[k]) {
      const bool same = o.fd == receipt.fd && o.fp == receipt.fp && o.serial == receipt.serial;
      if (!same && ++wrong < 10) {
        ADD_FAILURE() << "check " << k << ": reply fd " << o.fd << " of " << o.serial
                      << ", receipt fd " << receipt.fd << " of " << receipt.serial;
      }
    }
  }
  EXPECT_EQ(receipts.size(), static_cast<std::size_t>(checks));
  EXPECT_TRUE(soak.problems_.empty()) << soak.problems_.front();

  // Every receipt has its finished record, and the main thread confirms it.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int missing = 0, startedLeft = 0;
  do {
    missing = startedLeft = 0;
    for (int k = 1; k <= checks; ++k) {
      const std::string n = "History/" + std::to_string(k);
      if (!std::filesystem::exists(rig.dir.file(n + ".2")) &&
          !std::filesystem::exists(rig.dir.file(n + ".3")))
        ++missing;
      if (std::filesystem::exists(rig.dir.file(n + ".1"))) ++startedLeft;
    }
    if (missing == 0 && startedLeft == 0) break;
    std::this_thread::sleep_for(500ms);
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(startedLeft, 0);
  std::size_t confirmed = 0;
  for (int i = 0; i < 120; ++i) {
    const auto rows =
        rig.server.control({{"cmd", "query"}, {"sql", "select count(*) from tbCheckConfirmation"}});
    confirmed = rows["rows"][0][0]["value"].get<std::size_t>();
    if (confirmed >= static_cast<std::size_t>(checks)) break;
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(confirmed, static_cast<std::size_t>(checks));
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  std::printf(
      "soak: %d checks, %d pushes (%d failed replies, %d failed pushes), %d faults, %d kills, "
      "%zu retried, %lld s\n",
      checks, soak.pushes_.load(), soak.failedReplies_.load(), soak.pushFailures_.load(),
      faults.load(), kills.load(), failed.size(), static_cast<long long>(seconds));
  RecordProperty("checks", checks);
  RecordProperty("seconds", static_cast<int>(seconds));
}
