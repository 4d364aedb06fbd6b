/*
 * Provides the real pause behind the default sleepMs of DriverTiming.
 */
#include "driver/timing.h"

#include <chrono>
#include <thread>

namespace zq::driver {

void DriverTiming::realSleep(int ms) {
  // A zero or negative period returns at once instead of sleeping.
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace zq::driver
