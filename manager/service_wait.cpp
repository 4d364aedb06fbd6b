/*
 * Polls a service until it is stopped, running or paused, or until the time limit passes, and
 * returns the last state seen. The clock and the sleep come from WaitTiming, so the wait can run
 * without real time passing.
 */
#include <thread>

#include "manager/service_controller.h"
#include "manager/service_messages.h"

namespace zq::manager {

std::uint32_t waitForSettledState(std::optional<std::uint32_t> known,
                                  const std::function<std::uint32_t()>& queryState, int timeoutMs,
                                  const WaitTiming& timing) {
  const auto started = timing.now();
  const auto limit = std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (timing.now() - started > limit) break;
    if (known && (*known == kStopped || *known == kRunning || *known == kPaused)) break;
    if (timing.sleep)
      timing.sleep(timing.poll);
    else
      std::this_thread::sleep_for(timing.poll);
    known = queryState();
  }
  // 0 means no state was ever known; it is not one of the ServiceState values, which start at 1.
  return known.value_or(0);
}

}  // namespace zq::manager
