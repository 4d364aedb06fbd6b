#pragma once
// Failures carry a message text (CP1251 bytes); callers decide on them by
// comparing texts, so every module keeps its texts as constants in one place.

#include <stdexcept>
#include <string>

namespace zq {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A wait that was cut short on purpose (thread termination, a cancelled
// progress). Not a failure of the operation itself.
class CancelledError : public Error {
 public:
  explicit CancelledError(const std::string& message = "Operation cancelled") : Error(message) {}
};

}  // namespace zq
