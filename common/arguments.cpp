/*
 * Steps through the argument list one item at a time. next() splits a "--name=value" item into a
 * name and an inline value. value(), intValue() and numberValue() use that inline value once, or
 * else take the following item, so they are only meaningful after next(). Every failure is a
 * zq::Error that quotes the option name.
 */
#include "common/arguments.h"

#include <cstdlib>

#include "common/error.h"
#include "common/numbers.h"

namespace zq {

ArgumentCursor::ArgumentCursor(std::vector<std::string> args) : args_(std::move(args)) {}

bool ArgumentCursor::next() {
  if (next_ >= args_.size()) return false;
  current_ = args_[next_++];
  // Drop the previous argument's inline value so it can never be returned for this one.
  hasInlineValue_ = false;
  inlineValue_.clear();
  name_ = current_;
  // Only long options carry "=value"; a plain word such as a connection string stays whole.
  if (current_.rfind("--", 0) == 0) {
    // Split at the first "=", so "--out=a=b" gives name "--out" and value "a=b".
    const auto eq = current_.find('=');
    if (eq != std::string::npos) {
      name_ = current_.substr(0, eq);
      inlineValue_ = current_.substr(eq + 1);
      hasInlineValue_ = true;
    }
  }
  return true;
}

std::string ArgumentCursor::value() {
  if (hasInlineValue_) {
    // Cleared so that a second value() call for the same option takes the next argument instead.
    hasInlineValue_ = false;
    return inlineValue_;
  }
  if (next_ >= args_.size()) throw Error(name_ + " needs a value");
  return args_[next_++];
}

long long ArgumentCursor::intValue(long long low, long long high) {
  const std::string text = value();
  const auto v = parseInteger<long long>(text, IntegerText::decimalOrHex);
  if (!v || *v < low || *v > high)
    throw Error(name_ + ": expected a number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", got '" + text + "'");
  return *v;
}

double ArgumentCursor::numberValue(double low, double high) {
  const std::string text = value();
  char* end = nullptr;
  // strtod must consume the whole text, so "1.5x" fails; the negated range test also rejects NaN.
  const double v = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !(v >= low && v <= high)) {
    // Trims the trailing zeros of to_string's six decimals, so 0.5 shows as "0.5" and 10.0 as
    // "10".
    auto shown = [](double d) {
      std::string s = std::to_string(d);
      s.erase(s.find_last_not_of('0') + 1);
      if (!s.empty() && s.back() == '.') s.pop_back();
      return s;
    };
    throw Error(name_ + ": expected a number from " + shown(low) + " to " + shown(high) +
                ", got '" + text + "'");
  }
  return v;
}

void ArgumentCursor::unknown() const {
  throw Error("unknown option '" + current_ + "' (see --help)");
}

}  // namespace zq
