#pragma once
// Whole numbers in the emulators' JSON control lines. A number that is not
// whole or lies outside the range asked for is refused with a message: a
// control line never reaches a conversion that cuts or overflows.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "common/error.h"

namespace zq::tools {

inline std::int64_t wholeNumber(const nlohmann::json& j, std::int64_t lo, std::int64_t hi,
                                const std::string& what) {
  if (!j.is_number_integer()) throw Error(what + " needs a whole number.");
  if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(hi))
    throw Error(what + " value out of range.");
  const std::int64_t v = j.get<std::int64_t>();
  if (v < lo || v > hi) throw Error(what + " value " + std::to_string(v) + " out of range.");
  return v;
}

// The member `name` of an object as wholeNumber, or def when it is absent.
inline std::int64_t wholeNumberOr(const nlohmann::json& object, const char* name, std::int64_t def,
                                  std::int64_t lo, std::int64_t hi) {
  return object.contains(name) ? wholeNumber(object[name], lo, hi, name) : def;
}

}  // namespace zq::tools
