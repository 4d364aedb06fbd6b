#pragma once
// Every period of the service in one place, with the production values.
// Tests construct a ServiceTiming with short values; nothing else hard-codes
// a period.

#include <chrono>
#include <functional>
#include <string>

#include "common/datetime.h"
#include "driver/terminal_fa.h"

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

  // Workers and the listener.
  // Poll while the service has no cash-server number yet.
  milliseconds noServerIdPoll{1000};
  // "Wait up to 5 seconds" after a failure: this long, ended at once by a
  // stop request (one wait, not steps: hundreds of registers switched off
  // would otherwise wake the service thousands of times a second).
  milliseconds failureWait{5000};
  // The shortest pause of an idle pass; also the pause of a renewal.
  milliseconds workerLoop{10};
  // The longest an idle worker waits for the server before it looks at its
  // clocks again: its periods are waited for exactly, but the computer's
  // clock may be set meanwhile (a step is noticed within this time).
  milliseconds idleWaitLimit{5000};
  // A reverse channel without a byte from the server for longer than this is
  // laid anew (log out, announce again).
  milliseconds channelRenewal{90000};
  // Worker: server silence, and register silence, after which both links are
  // renewed.
  milliseconds serverSilence{100000};
  milliseconds registerSilence{120000};
  // Shift rules: a shift this old is closed, and so is every shift at this
  // time of the register's day (23:59:40).
  milliseconds shiftAgeLimit{86380000};
  milliseconds dayEndTime{86380000};
  // After the register's day ended: how often its date is looked at.
  milliseconds dayChangePoll{500};
  // Pause after a failed shift closing while the facts are read.
  milliseconds shiftCloseRetry{1000};
  // Check creation: the wait before going on when a started record exists,
  // and the recovery after a failed close (steps, and how long in all).
  milliseconds startedCheckWait{4000};
  milliseconds closeRecoveryStep{1000};
  milliseconds closeRecoveryLimit{180000};
  // The register's answer time-outs, as the driver takes them.
  driver::TAnswerTimeouts answerTimeouts;
  // The computer's local time; the shift rules and the register's clock
  // follow it.
  std::function<TDateTime()> clock = [] { return zq::now(); };
};

// Sets one period by its name (the member's name, e.g. "channelRenewal", in
// milliseconds; the driver's time-outs as "answerTimeout.normal" ...).
// False for an unknown name.
bool setPeriod(ServiceTiming& timing, const std::string& name, long long ms);

}  // namespace zq::service
