/*
 * Applies one named timing override to a ServiceTiming by looking the name up in tables of member
 * pointers that are built on each call. Names are tried against the period members first, then the
 * driver's answer time-outs, then serverTimeout.
 */
#include "service/timing.h"

#include <map>

namespace zq::service {

bool setPeriod(ServiceTiming& t, const std::string& name, long long ms) {
  const std::map<std::string, milliseconds*> periods = {
      {"supervisorPoll", &t.supervisorPoll},
      {"mainLoop", &t.mainLoop},
      {"updateRetry", &t.updateRetry},
      {"listReload", &t.listReload},
      {"recordRefresh", &t.recordRefresh},
      {"historyCleanup", &t.historyCleanup},
      {"confirmedAge", &t.confirmedAge},
      {"noServerIdPoll", &t.noServerIdPoll},
      {"failureWait", &t.failureWait},
      {"workerLoop", &t.workerLoop},
      {"idleWaitLimit", &t.idleWaitLimit},
      {"channelRenewal", &t.channelRenewal},
      {"serverSilence", &t.serverSilence},
      {"registerSilence", &t.registerSilence},
      {"shiftAgeLimit", &t.shiftAgeLimit},
      {"dayEndTime", &t.dayEndTime},
      {"dayChangePoll", &t.dayChangePoll},
      {"shiftCloseRetry", &t.shiftCloseRetry},
      {"startedCheckWait", &t.startedCheckWait},
      {"closeRecoveryStep", &t.closeRecoveryStep},
      {"closeRecoveryLimit", &t.closeRecoveryLimit},
  };
  if (const auto it = periods.find(name); it != periods.end()) {
    *it->second = milliseconds(ms);
    return true;
  }
  const std::map<std::string, int*> timeouts = {
      {"answerTimeout.normal", &t.answerTimeouts.normalMs},
      {"answerTimeout.document", &t.answerTimeouts.documentMs},
      {"answerTimeout.service", &t.answerTimeouts.serviceMs},
      {"answerTimeout.shiftOpening", &t.answerTimeouts.shiftOpeningMs},
      {"answerTimeout.connect", &t.answerTimeouts.connectMs},
  };
  if (const auto it = timeouts.find(name); it != timeouts.end()) {
    *it->second = static_cast<int>(ms);
    return true;
  }
  if (name == "serverTimeout") {
    // Rounded up to whole seconds: 1 ms gives 1, 1000 gives 1 and 1001 gives 2.
    t.serverTimeoutSeconds = static_cast<int>((ms + 999) / 1000);
    return true;
  }
  // An unknown name changes nothing, so the caller can report it.
  return false;
}

}  // namespace zq::service
