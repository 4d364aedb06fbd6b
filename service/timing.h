#pragma once
// Every period of the service in one place, with the production values.
// Tests construct a ServiceTiming with short values; nothing else hard-codes
// a period.

#include <chrono>

namespace zq::service {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct ServiceTiming {
  // Supervisor: how often it looks for a stop request.
  milliseconds supervisorPoll{250};

  // Main thread: one pass of its loop, then this pause.
  milliseconds mainLoop{200};
  // Pause after a failed self-update check (usually: server unreachable).
  milliseconds updateRetry{5000};
  // The connection list is read again this often (or on request).
  milliseconds listReload{30000};
  // The cash-server record is refreshed this often.
  milliseconds recordRefresh{60000};
  // Confirmed history files are looked at this often...
  milliseconds historyCleanup{600000};
  // ...and deleted once last written longer ago than this.
  milliseconds confirmedAge{std::chrono::hours(24)};
  // Time-out of the main thread's server calls, in whole seconds as the
  // protocol takes them.
  int serverTimeoutSeconds = 30;
};

}  // namespace zq::service
