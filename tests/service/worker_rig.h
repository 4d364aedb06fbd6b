#pragma once
// A worker against the real fa-emu: a supervisor that is never started (its
// history, log and timing are what the worker uses), one or more registers
// in one fa-emu process, and builders of pushed requests.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "../tools/fa-emu/emu_process.h"
#include "common/text.h"
#include "protocol/batch.h"
#include "service/cash_register_thread.h"
#include "service/global_thread.h"

namespace zq::test {

using namespace std::chrono_literals;

// Periods short enough for tests; the answer time-outs still leave a loaded
// machine room to answer.
inline service::ServiceTiming shortTiming() {
  service::ServiceTiming t;
  t.noServerIdPoll = 20ms;
  t.failureWait = 200ms;
  t.workerLoop = 5ms;
  t.channelRenewal = 3000ms;
  t.serverSilence = 4000ms;
  t.registerSilence = 4000ms;
  t.dayChangePoll = 20ms;
  t.shiftCloseRetry = 10ms;
  t.startedCheckWait = 100ms;
  t.closeRecoveryStep = 50ms;
  t.closeRecoveryLimit = 1500ms;
  t.answerTimeouts.normalMs = 1500;
  t.answerTimeouts.documentMs = 1500;
  t.answerTimeouts.serviceMs = 1500;
  t.answerTimeouts.shiftOpeningMs = 1500;
  t.answerTimeouts.connectMs = 1500;
  return t;
}

struct Item {
  std::string name;  // UTF-8
  double price;
  int quantity;
};

// Request 9 with the values the server sends (for server version 2.116.0:
// 11 values per item). names and texts are UTF-8, sent as CP1251.
inline void fillCheck(protocol::TRequest& r, std::int64_t number, const std::vector<Item>& items,
                      double electronic = 0, int valuesPerItem = 11) {
  using protocol::Value;
  r.addParam(Value(number));
  r.addParam(Value(std::int32_t{1}));  // taxation: the general system
  r.addParam(Value::null());
  r.addParam(Value::null());
  r.addParam(Value(electronic));
  r.addParam(Value(0.0));
  r.addParam(Value(0.0));
  r.addParam(Value(0.0));
  r.addParam(Value(std::int32_t{1}));  // close type: income
  r.addParam(Value(ru("Кассир Иванова")));
  r.addParam(Value(""));
  r.addParam(Value(""));
  r.addParam(Value(""));
  r.addParam(Value(""));
  r.addParam(Value(""));
  r.addParam(Value(static_cast<std::int32_t>(items.size())));
  for (const auto& item : items) {
    r.addParam(Value(ru(item.name)));
    r.addParam(Value(item.price));
    r.addParam(Value(static_cast<std::int32_t>(item.quantity)));
    r.addParam(Value(std::int32_t{6}));  // VAT: none
    r.addParam(Value(std::int32_t{4}));  // full settlement
    r.addParam(Value(std::int32_t{1}));  // goods
    r.addParam(Value(std::int32_t{0}));  // no agent
    r.addParam(Value(""));
    r.addParam(Value(""));
    if (valuesPerItem >= 10) r.addParam(Value(""));
    if (valuesPerItem >= 11) r.addParam(Value(""));
  }
}

class WorkerRig {
 public:
  explicit WorkerRig(std::vector<std::string> emuOptions = {},
                     std::string serverVersion = "2.116.0",
                     const std::function<void(service::ServiceTiming&)>& tweak = {})
      : serverVersion_(std::move(serverVersion)) {
    // One register keeps a state file, a fleet a folder of them.
    bool fleet = false;
    for (const auto& o : emuOptions) fleet = fleet || o == "--count";
    if (fleet) std::filesystem::create_directories(dir.file("registers"));
    emuOptions.insert(emuOptions.end(), {"--state", dir.file(fleet ? "registers" : "register.json"),
                                         "--journal", dir.file("journal.log")});
    emu = std::make_unique<EmuProcess>(emuOptions);
    service::SupervisorOptions options;
    options.baseDir = dir.base();
    options.timing = shortTiming();
    if (tweak) tweak(options.timing);
    supervisor = std::make_unique<service::TGlobalThread>(std::move(options));
  }

  // A worker for register reg over TCP, its register found and facts read.
  std::unique_ptr<service::TCashRegisterThread> worker(int reg = 0, bool readFacts = true) {
    service::TConnectionRec rec{"terminal-fa", "tcp", 0, "127.0.0.1", emu->port(reg)};
    service::WorkerOptions options;
    const std::string version = serverVersion_;
    options.serverVersion = [version] { return version; };
    auto w = std::make_unique<service::TCashRegisterThread>(*supervisor, rec, options);
    if (readFacts) {
      if (!w->findRegister()) throw std::runtime_error("register not found");
      w->readFacts();
    }
    return w;
  }

  // Receipts (archive type 3) of a register.
  std::vector<nlohmann::json> receipts(int reg = 0) {
    std::vector<nlohmann::json> out;
    const auto state = emu->control({{"cmd", "state"}, {"register", reg}});
    for (const auto& doc : state["state"]["archive"])
      if (doc.value("type", 0) == 3) out.push_back(doc);
    return out;
  }

  std::string log() const { return dir.read("orvex.log"); }
  std::size_t logCount(const std::string& utf8Part) const {
    const std::string text = log();
    std::size_t n = 0;
    for (auto pos = text.find(utf8Part); pos != std::string::npos;
         pos = text.find(utf8Part, pos + 1))
      ++n;
    return n;
  }
  std::string historyFile(const std::string& name) const { return dir.read("History/" + name); }
  bool historyHas(const std::string& name) const {
    return std::filesystem::exists(dir.path() / "History" / name);
  }

  TempDir dir;
  std::unique_ptr<EmuProcess> emu;
  std::unique_ptr<service::TGlobalThread> supervisor;

 private:
  std::string serverVersion_;
};

}  // namespace zq::test
