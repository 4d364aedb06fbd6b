/*
 * Implements the conversions of the tagged Value. Each toX method switches on the kind, reads the
 * payload that kind uses (int_, real_ or str_), and either returns the converted number or throws
 * through cannotConvert, whose message names both kinds. toInt32 builds on toInt64. Strings are
 * tried as integers first and as decimals second, through the local parsing helpers. Equality
 * compares the kinds first and then only the payload the kind uses.
 */
#include "protocol/value.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "common/error.h"
#include "common/numbers.h"

namespace zq::protocol {

const char* varTypeName(VarType type) {
  switch (type) {
    case VarType::Empty:
      return "Empty";
    case VarType::Null:
      return "Null";
    case VarType::SmallInt:
      return "SmallInt";
    case VarType::Integer:
      return "Integer";
    case VarType::Single:
      return "Single";
    case VarType::Double:
      return "Double";
    case VarType::Currency:
      return "Currency";
    case VarType::Date:
      return "Date";
    case VarType::Boolean:
      return "Boolean";
    case VarType::ShortInt:
      return "ShortInt";
    case VarType::Byte:
      return "Byte";
    case VarType::Word:
      return "Word";
    case VarType::LongWord:
      return "LongWord";
    case VarType::Int64:
      return "Int64";
    case VarType::UInt64:
      return "UInt64";
    case VarType::String:
      return "String";
  }
  // Reached only for a code outside the listed enumerators, such as a VarType cast from an unknown
  // number.
  return "Unknown";
}

bool Value::isIntegral() const {
  switch (type_) {
    case VarType::ShortInt:
    case VarType::Byte:
    case VarType::SmallInt:
    case VarType::Word:
    case VarType::Integer:
    case VarType::LongWord:
    case VarType::Int64:
    case VarType::UInt64:
      return true;
    default:
      return false;
  }
}

bool Value::isReal() const {
  // Date counts as real because its day count is kept in real_.
  return type_ == VarType::Single || type_ == VarType::Double || type_ == VarType::Date;
}

void Value::cannotConvert(const char* target) const {
  throw Error(std::string("Could not convert variant of type (") + varTypeName(type_) +
              ") into type (" + target + ")");
}

namespace {

// Banker's rounding of a number that must fit into a 64-bit integer.
bool roundToInt64(double d, std::int64_t& out) {
  // NaN and infinities fail here; the range test below could not reject NaN, since every
  // comparison with it is false.
  if (!std::isfinite(d)) return false;
  // Under the default rounding mode, halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  const double r = std::nearbyint(d);
  // The bound is 2^63. The upper test uses >= because 2^63 itself does not fit, while -2^63 does.
  if (r < -9.2233720368547758e18 || r >= 9.2233720368547758e18) return false;
  out = static_cast<std::int64_t>(r);
  return true;
}

bool parseInt64(const std::string& s, std::int64_t& out) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  // An empty or all-blank string fails rather than reading as zero.
  if (b == e) return false;
  const auto v = parseInteger<std::int64_t>(std::string_view(s).substr(b, e - b));
  if (!v) return false;
  out = *v;
  return true;
}

bool parseDouble(const std::string& s, double& out) {
  // A copy, so that commas can become dots: "1,5" parses as 1.5.
  std::string t = s;
  for (char& c : t)
    if (c == ',') c = '.';
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(t.c_str(), &end);
  // errno catches out-of-range results; the end test rejects trailing text, so "1.5x" fails.
  if (errno != 0 || end != t.c_str() + t.size()) return false;
  out = v;
  return true;
}

}  // namespace

std::int64_t Value::toInt64() const {
  std::int64_t r = 0;
  switch (type_) {
    case VarType::UInt64:
      // UInt64 keeps its bit pattern in int_, so a negative int_ means a value above the Int64
      // maximum.
      if (int_ < 0) cannotConvert("Int64");
      return int_;
    case VarType::Boolean:
      return int_ ? -1 : 0;  // variant True is -1
    case VarType::Currency:
      // Currency 12345 is 1.2345, which rounds to 1.
      if (!roundToInt64(static_cast<double>(int_) / 10000.0, r)) cannotConvert("Int64");
      return r;
    case VarType::Single:
    case VarType::Double:
    case VarType::Date:
      if (!roundToInt64(real_, r)) cannotConvert("Int64");
      return r;
    case VarType::String:
      // Integer parsing first, then decimal parsing with rounding: " 42 " gives 42 and "2.5" gives
      // 2.
      if (!parseInt64(str_, r)) {
        double d = 0;
        if (!parseDouble(str_, d) || !roundToInt64(d, r)) cannotConvert("Int64");
      }
      return r;
    case VarType::Empty:
      return 0;
    case VarType::Null:
      // No return follows: cannotConvert is noreturn, so control never falls into default.
      cannotConvert("Int64");
    default:
      // The remaining integral kinds hold their number in int_ as it is.
      return int_;
  }
}

std::int32_t Value::toInt32() const {
  // Strings and reals are rounded before the range test, so "3e9" raises with the target Integer.
  const std::int64_t v = toInt64();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    cannotConvert("Integer");
  return static_cast<std::int32_t>(v);
}

double Value::toDouble() const {
  switch (type_) {
    case VarType::Single:
    case VarType::Double:
    case VarType::Date:
      return real_;
    case VarType::Currency:
      return static_cast<double>(int_) / 10000.0;
    case VarType::UInt64:
      // Reinterprets the stored bit pattern as unsigned before widening.
      return static_cast<double>(static_cast<std::uint64_t>(int_));
    case VarType::Boolean:
      return int_ ? -1.0 : 0.0;
    case VarType::String: {
      double d = 0;
      if (!parseDouble(str_, d)) cannotConvert("Double");
      return d;
    }
    case VarType::Empty:
      return 0;
    case VarType::Null:
      cannotConvert("Double");
    default:
      return static_cast<double>(int_);
  }
}

bool Value::toBool() const {
  switch (type_) {
    case VarType::String: {
      // Only these three spellings are recognised; "tRue" goes on to integer parsing and raises.
      if (str_ == "true" || str_ == "True" || str_ == "TRUE") return true;
      if (str_ == "false" || str_ == "False" || str_ == "FALSE") return false;
      std::int64_t v = 0;
      // Any integer string converts: "0" is false and "-1" is true, while "0.5" raises.
      if (!parseInt64(str_, v)) cannotConvert("Boolean");
      return v != 0;
    }
    case VarType::Single:
    case VarType::Double:
    case VarType::Date:
      // NaN compares unequal to zero, so it converts to true.
      return real_ != 0;
    case VarType::Empty:
      return false;
    case VarType::Null:
      cannotConvert("Boolean");
    default:
      // Integral kinds, Currency and Boolean are true when the payload is non-zero.
      return int_ != 0;
  }
}

std::string Value::toString() const {
  char buf[64];
  switch (type_) {
    case VarType::Empty:
    case VarType::Null:
      // Empty and Null both give an empty string, so the two cannot be told apart here.
      return std::string();
    case VarType::String:
      return str_;
    case VarType::Boolean:
      // Prints True or False, although toInt64 gives -1 for True.
      return int_ ? "True" : "False";
    case VarType::UInt64:
      return std::to_string(static_cast<std::uint64_t>(int_));
    case VarType::Currency:
      // Currency 12345 prints as "1.2345".
      std::snprintf(buf, sizeof buf, "%.15g", static_cast<double>(int_) / 10000.0);
      return buf;
    case VarType::Single:
      // Single uses 7 significant digits; Double and Date use 15.
      std::snprintf(buf, sizeof buf, "%.7g", real_);
      return buf;
    case VarType::Double:
    case VarType::Date:
      std::snprintf(buf, sizeof buf, "%.15g", real_);
      return buf;
    default:
      return std::to_string(int_);
  }
}

bool operator==(const Value& a, const Value& b) {
  // The kinds must match: Integer 1 and Int64 1 are unequal.
  if (a.type_ != b.type_) return false;
  if (a.type_ == VarType::String) return a.str_ == b.str_;
  // NaN never equals itself here.
  if (a.isReal()) return a.real_ == b.real_;
  return a.int_ == b.int_;
}

}  // namespace zq::protocol
