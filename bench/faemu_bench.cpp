// fa-emu at scale: one process serving 200 registers. Status round trips
// through the real driver (a new TCP connection per command, as the service
// makes them), and the process's memory while it serves them all.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

#include "common/datetime.h"
#include "driver/commands.h"
#include "driver/terminal_fa.h"
#include "tests/tools/fa-emu/emu_process.h"
#include "tools/fa-emu/fiscal_register.h"

namespace {

constexpr int kRegisters = 200;

zq::test::EmuProcess& fleet() {
  static zq::test::EmuProcess emu({"--count", std::to_string(kRegisters)});
  return emu;
}

// Resident memory of a process in MB (VmRSS).
double residentMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      in >> kb;
      return kb / 1024;
    }
    in.ignore(1 << 12, '\n');
  }
  return -1;
}

// getFnStatus on each of the 200 registers in turn.
void BM_FaemuStatusOver200Registers(benchmark::State& state) {
  auto& emu = fleet();
  std::vector<std::unique_ptr<zq::driver::TTerminalFA>> drivers;
  for (int i = 0; i < kRegisters; ++i)
    drivers.push_back(std::make_unique<zq::driver::TTerminalFA>(0, emu.port(i), "127.0.0.1"));
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(drivers[i]->getFnStatus());
    i = (i + 1) % kRegisters;
  }
  state.counters["rss_MB"] = residentMb(emu.pid());
}
BENCHMARK(BM_FaemuStatusOver200Registers)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A whole receipt (open, item, totals, close) on one of the 200 registers,
// each command on its own connection; the state file is off.
void BM_FaemuReceiptRoundTrips(benchmark::State& state) {
  auto& emu = fleet();
  zq::driver::TTerminalFA d(0, emu.port(kRegisters - 1), "127.0.0.1");
  if (!d.getFnStatus().shiftIsOpen) {
    d.startShiftOpening(false);
    d.openShift();
  }
  for (auto _ : state) {
    d.openCheck();
    d.addItem("item", 1, 10, 1, 4, 1, 0, "", "", "", "");
    d.sendCheckTotals(1, "", 10, 0, 0, 0, 0, "", "");
    benchmark::DoNotOptimize(d.closeCheck(1, ""));
  }
  state.counters["rss_MB"] = residentMb(emu.pid());
}
BENCHMARK(BM_FaemuReceiptRoundTrips)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The register's own work for a status command, without any link.
void BM_FaemuRegisterStatusInProcess(benchmark::State& state) {
  zq::faemu::FiscalRegister reg(zq::faemu::defaultState(0, 105, zq::now()), [] { return 46000.5; });
  for (auto _ : state) benchmark::DoNotOptimize(reg.execute(zq::driver::cmd::kFnStatus, {}));
}
BENCHMARK(BM_FaemuRegisterStatusInProcess);

}  // namespace

BENCHMARK_MAIN();
