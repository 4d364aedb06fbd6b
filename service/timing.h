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
};

}  // namespace zq::service
