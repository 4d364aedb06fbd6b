/*
 * Checks Thread's life cycle using a worker that sleeps an hour on each pass: it starts suspended,
 * resume starts it only once, and terminate must cut the sleep short.
 */
#include "common/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace zq {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Sleeper : public Thread {
 public:
  // Waits for the worker to finish before the atomics it writes are destroyed.
  ~Sleeper() override { waitFor(); }
  std::atomic<int> passes{0};
  std::atomic<bool> sleepInterrupted{false};

 protected:
  void execute() override {
    while (!terminated()) {
      ++passes;
      if (!sleepFor(1h)) sleepInterrupted = true;
    }
  }
};

TEST(Thread, StartsSuspendedAndStopsAnHourLongSleepAtOnce) {
  Sleeper t;
  EXPECT_EQ(t.passes.load(), 0);  // created suspended
  t.resume();
  t.resume();  // a second resume does not start a second thread
  while (t.passes.load() == 0) std::this_thread::yield();
  const auto start = Clock::now();
  t.terminate();
  t.waitFor();
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_TRUE(t.finished());
  EXPECT_TRUE(t.sleepInterrupted.load());
  // A single pass shows that terminate both woke the sleep and ended the loop before another pass
  // began.
  EXPECT_EQ(t.passes.load(), 1);
}

TEST(Thread, WaitingForAThreadNeverStartedReturns) {
  Sleeper t;
  t.terminate();
  t.waitFor();
  EXPECT_FALSE(t.finished());
}

}  // namespace
}  // namespace zq
