#pragma once
// The driver's clocks in a test's hands. Its milliseconds are real time plus
// whatever the test moves on, so a driver that waits for nothing still gives
// up after its production time-out; its date stands still unless moved; its
// pauses pass at once. The register side moves the clock while the driver
// waits (passWhileWaiting, runFast), so a late answer costs no real time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/clock.h"
#include "common/datetime.h"
#include "driver/timing.h"

namespace drivertest {

class TestClock {
 public:
  // 5 March 2024, 12:00.
  static constexpr zq::TDateTime kStart = 45356.5;

  std::int64_t nowMs() {
    std::lock_guard lock(mutex_);
    // The value is taken before the read is counted, under the same lock as
    // advance(): a read counted after an advance always sees it.
    const std::int64_t value = zq::monotonicMs() + offsetMs_;
    offsetMs_ += msPerRead_;
    ++reads_;
    readSeen_.notify_all();
    return value;
  }
  zq::TDateTime date() {
    std::lock_guard lock(mutex_);
    return kStart + static_cast<double>(offsetMs_) / 86'400'000.0;
  }
  // Moves both clocks on; returns the reads counted so far.
  std::uint64_t advance(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    offsetMs_ += ms;
    return reads_;
  }
  // Every read of the milliseconds moves both clocks on by ms (0: stop).
  void runFast(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    msPerRead_ = ms;
  }
  std::uint64_t reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  // Waits (a few real seconds at most) until the clock is read after `mark`.
  bool awaitReadAfter(std::uint64_t mark) {
    std::unique_lock lock(mutex_);
    return readSeen_.wait_for(lock, std::chrono::seconds(5), [&] { return reads_ > mark; });
  }
  // For a peer that has just seen the driver's request (`mark` = reads() at
  // that moment): once the driver is waiting for the answer, ms pass at once,
  // and this returns after the driver has looked at its clock again. The
  // first read after the request is the driver's start or a later one, so the
  // jump always falls inside its wait.
  void passWhileWaiting(std::uint64_t mark, std::int64_t ms) {
    awaitReadAfter(mark);
    awaitReadAfter(advance(ms));
  }

  // Production periods, these clocks, and short waits on the real lines.
  zq::driver::DriverTiming timing() {
    zq::driver::DriverTiming t;
    t.clockMs = [this] { return nowMs(); };
    t.sleepMs = [this](int ms) { advance(ms); };
    t.now = [this] { return date(); };
    t.pollMs = 5;
    t.com.readIntervalMs = 5;
    t.com.readTotalPerByteMs = 0;
    t.com.readTotalConstantMs = 10;
    return t;
  }

 private:
  std::mutex mutex_;
  std::condition_variable readSeen_;
  std::int64_t offsetMs_ = 0;
  std::int64_t msPerRead_ = 0;
  std::uint64_t reads_ = 0;
};

}  // namespace drivertest
