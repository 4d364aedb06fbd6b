/*
 * Turns fault rules, written as text ("CMD:KIND[=ARG][:COUNT]") or as JSON, into Fault values,
 * writes them back as JSON, and hands them out per command through FaultPlan. Both parsers share
 * the kind-name table, the command-code parser and checkArgument, so a rule obeys the same limits
 * whichever way it arrives. FaultPlan::take scans the faults in the order they were added and
 * returns the first one that matches the command. It counts that fault down and removes it when
 * the count reaches zero, while a count of zero never runs out.
 */
#include "tools/fa-emu/faults.h"

#include <cstdio>

#include "common/error.h"
#include "common/numbers.h"
#include "tools/json_numbers.h"

namespace zq::faemu {

namespace {

// The one table linking each FaultKind to its lower-case name; kindByName and faultKindName both
// search it, so a new kind needs an entry here to be parsed or printed.
constexpr struct {
  FaultKind kind;
  const char* name;
} kKinds[] = {{FaultKind::error, "error"},         {FaultKind::noAnswer, "noanswer"},
              {FaultKind::delay, "delay"},         {FaultKind::badCrc, "badcrc"},
              {FaultKind::badHeader, "badheader"}, {FaultKind::drop, "drop"}};

// Takes decimal or hex text and refuses negatives, so counts, codes and delays that come from text
// are never below zero; `what` only names the field in the error message.
int number(const std::string& text, const std::string& what) {
  const auto v = parseInteger<int>(text, IntegerText::decimalOrHex);
  if (!v || *v < 0) throw Error("bad " + what + ": '" + text + "'");
  return *v;
}

FaultKind kindByName(const std::string& name) {
  for (const auto& k : kKinds)
    if (name == k.name) return k.kind;
  throw Error("unknown fault kind '" + name +
              "' (error, noanswer, delay, badcrc, badheader, drop)");
}

int commandCode(const std::string& text) {
  // "any" and "*" both become -1, the wildcard that FaultPlan::take matches against every command.
  if (text == "any" || text == "*") return -1;
  const int v = number(text, "command code");
  if (v > 255) throw Error("bad command code: '" + text + "'");
  return v;
}

// Runs after both parsers, so "0x23:error" without a code, or a delay of 0 ms, is refused instead
// of faulting with a meaningless value.
void checkArgument(Fault& f) {
  if (f.kind == FaultKind::error && (f.code < 1 || f.code > 255))
    throw Error("an error fault needs a code 1..255");
  if (f.kind == FaultKind::delay && f.delayMs <= 0) throw Error("a delay fault needs milliseconds");
}

}  // namespace

std::string faultKindName(FaultKind k) {
  for (const auto& e : kKinds)
    if (e.kind == k) return e.name;
  return "?";
}

// Example: "0x23:error=2:3" gives command 0x23; the rest "error=2:3" loses its count 3 at the
// second ':', and "error=2" then splits at '=' into kind error with code 2.
Fault parseFaultRule(const std::string& rule) {
  const auto first = rule.find(':');
  if (first == std::string::npos)
    throw Error("fault '" + rule + "': expected CMD:KIND[=ARG][:COUNT]");
  Fault f;
  f.command = commandCode(rule.substr(0, first));
  std::string rest = rule.substr(first + 1);
  const auto second = rest.find(':');
  // The count is cut off before '=' is looked for, so "delay=1500:0" yields delay 1500 and count
  // 0, not a delay of "1500:0".
  if (second != std::string::npos) {
    f.count = number(rest.substr(second + 1), "count");
    rest = rest.substr(0, second);
  }
  // With no '=', substr(0, npos) is the whole rest, so the kind name alone is looked up.
  const auto eq = rest.find('=');
  f.kind = kindByName(rest.substr(0, eq));
  if (eq != std::string::npos) {
    const int arg = number(rest.substr(eq + 1), "fault argument");
    if (f.kind == FaultKind::error)
      f.code = arg;
    else if (f.kind == FaultKind::delay)
      f.delayMs = arg;
    else
      throw Error("fault kind '" + rest.substr(0, eq) + "' takes no argument");
  }
  checkArgument(f);
  return f;
}

Fault faultFromJson(const nlohmann::json& j) {
  Fault f;
  const auto& c = j.at("command");
  f.command = c.is_number() ? static_cast<int>(tools::wholeNumber(c, -1, 255, "command"))
                            : commandCode(c.get<std::string>());
  f.kind = kindByName(j.at("kind").get<std::string>());
  f.code = static_cast<int>(tools::wholeNumberOr(j, "code", 0, 0, 255));
  f.delayMs = static_cast<int>(tools::wholeNumberOr(j, "ms", 0, 0, 0x7FFFFFFF));
  // Negative values pass the range check only to reach the explicit message below.
  f.count = static_cast<int>(tools::wholeNumberOr(j, "count", 1, -0x7FFFFFFF, 0x7FFFFFFF));
  if (f.count < 0) throw Error("count must be 0 (always) or more");
  checkArgument(f);
  return f;
}

nlohmann::json faultToJson(const Fault& f) {
  char code[8];
  // Two hex digits with a 0x prefix, e.g. 36 becomes "0x24"; the wildcard -1 is written as "any"
  // instead, which commandCode reads back.
  std::snprintf(code, sizeof code, "0x%02X", f.command);
  nlohmann::json j{{"command", f.command < 0 ? std::string("any") : std::string(code)},
                   {"kind", faultKindName(f.kind)},
                   {"count", f.count}};
  // Only the argument the kind uses is written out.
  if (f.kind == FaultKind::error) j["code"] = f.code;
  if (f.kind == FaultKind::delay) j["ms"] = f.delayMs;
  return j;
}

std::optional<Fault> FaultPlan::take(std::uint8_t command) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->command >= 0 && it->command != command) continue;
    Fault f = *it;
    // The fault is copied before erase, and the loop returns at once because erase invalidates
    // `it`; a count of 0 is never decremented, so that fault stays.
    if (it->count > 0 && --it->count == 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

}  // namespace zq::faemu
