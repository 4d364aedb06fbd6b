#pragma once
// The driver's clocks, its pauses and every period it waits, with the
// production values. Tests pass clocks they move themselves, so that no test
// waits out a real time-out.

#include <cstdint>
#include <functional>

#include "common/clock.h"
#include "common/datetime.h"
#include "serialport/com_device.h"

namespace zq::driver {

// How long the register may take to answer, by kind of command (ms).
struct TAnswerTimeouts {
  int normalMs = 10000;
  int documentMs = 20000;      // 0x14, 0x15, 0x17 and document by number
  int serviceMs = 20000;       // 0x40
  int shiftOpeningMs = 45000;  // 0x21
  // A serial register may answer the marking-check start that is otherwise
  // sent blind; such an answer is taken off the line within this time.
  int markingStartGraceMs = 300;
  // TCP connect. Bounded so that a register that is off never holds a worker
  // longer than an answer would.
  int connectMs = 10000;
};

struct DriverTiming {
  // Monotonic milliseconds for the time-outs: they must not jump with the
  // wall clock.
  std::function<std::int64_t()> clockMs = monotonicMs;
  // A pause while a closed connection cannot bring the missing bytes.
  std::function<void(int)> sleepMs = realSleep;
  // Local date-time of the last answer and of the shift opened; the worker
  // compares them with the same clock.
  std::function<TDateTime()> now = zq::now;
  // The longest single wait for bytes on a TCP link.
  int pollMs = 100;
  // The serial port's own read periods.
  serialport::ComTimeouts com;
  TAnswerTimeouts answers;

  static void realSleep(int ms);
};

}  // namespace zq::driver
