#pragma once
// The message a call raises, for comparing with the exact texts callers rely on.

#include <functional>
#include <string>

#include "common/error.h"

namespace zq::test {

inline std::string messageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const zq::Error& e) {
    return e.what();
  }
  return "(nothing raised)";
}

}  // namespace zq::test
