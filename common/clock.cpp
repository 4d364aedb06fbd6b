/*
 * Reads steady_clock in milliseconds; only the difference between two readings carries meaning.
 */
#include "common/clock.h"

#include <chrono>

namespace zq {

std::int64_t monotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace zq
