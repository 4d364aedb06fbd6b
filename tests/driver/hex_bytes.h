#pragma once
// Bytes as the tests write them: hex pairs, blanks between them allowed.

#include <stdexcept>
#include <string>
#include <string_view>

#include "common/hex.h"

namespace drivertest {

inline std::string bytesOf(std::string_view spaced) {
  std::string digits;
  for (const char c : spaced)
    if (c != ' ') digits += c;
  const auto bytes = zq::parseHex(digits);
  if (!bytes) throw std::invalid_argument("bad hex in a test: " + std::string(spaced));
  return *bytes;
}

}  // namespace drivertest
