#pragma once
// The message a call raises, for comparing with the exact texts callers rely on.

#include <functional>
#include <string>

#include "common/error.h"

namespace zq::test {

// What messageOf gives for a call that raised nothing.
inline constexpr const char kNothingRaised[] = "(nothing raised)";

inline std::string messageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const zq::Error& e) {
    return e.what();
  }
  return kNothingRaised;
}

}  // namespace zq::test
