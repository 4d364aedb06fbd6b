/*
 * Parses fault rules from command-line text or JSON into four slots: one optional login refusal,
 * per-type error and stall maps, and one optional download drop. The query methods hand them out,
 * and each positive answer uses up one firing. Adding a fault of the same kind and type replaces
 * the stored one. A count of zero leaves the fault stored but inert, while -1 never runs out.
 * describe reports the current state with the remaining counts and converts CP1251 texts back to
 * UTF-8.
 */
#include "tools/zq-appserver/faults.h"

#include <vector>

#include "common/error.h"
#include "common/numbers.h"
#include "common/text.h"
#include "tools/json_numbers.h"

namespace zq::appserver {

using nlohmann::json;

namespace {

// The stall key for any request type. parseType maps "*" to it, and stallMsFor tries it only after
// the exact type misses.
constexpr int kAnyType = -1;
// The refusal text when none is given: "Access denied".
constexpr const char* kDefaultRefusal = "Доступ запрещён";

// Splits at colons into at most maxParts pieces, and the last piece keeps any further colons. With
// maxParts 3, "error:1070:a:b" gives "error", "1070" and "a:b". A rule with no colon comes back as
// a single piece.
std::vector<std::string> splitRule(const std::string& rule, std::size_t maxParts) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() + 1 < maxParts) {
    const auto colon = rule.find(':', start);
    if (colon == std::string::npos) break;
    parts.push_back(rule.substr(start, colon - start));
    start = colon + 1;
  }
  parts.push_back(rule.substr(start));
  return parts;
}

int parseType(const std::string& s) {
  if (s == "*") return kAnyType;
  // The range 0..65535 covers every uint16 request type that errorFor and stallMsFor look up.
  if (const auto t = parseInteger<int>(s); t && *t >= 0 && *t <= 65535) return *t;
  throw Error("Bad request type \"" + s + "\" in a fault.");
}

std::int64_t parseAmount(const std::string& s, const char* what) {
  if (const auto v = parseInteger<std::int64_t>(s); v && *v >= 0) return *v;
  throw Error(std::string("Bad ") + what + " \"" + s + "\" in a fault.");
}

}  // namespace

void Faults::addRule(const std::string& rule) {
  // The text before the first colon, or the whole rule when there is none.
  const std::string kind = rule.substr(0, rule.find(':'));
  if (kind == "refuse-logins") {
    const auto p = splitRule(rule, 2);
    // The message is converted from UTF-8 to CP1251, the wire encoding. Command-line faults other
    // than drop-download always get count -1.
    refuseLogins_ = Fault{p.size() > 1 ? utf8ToCp1251(p[1]) : ru(kDefaultRefusal), 0, -1};
  } else if (kind == "error") {
    const auto p = splitRule(rule, 3);
    if (p.size() < 2) throw Error("The error fault needs a request type.");
    // An empty text is stored as is, and errorFor then answers with a generated message.
    errors_[parseType(p[1])] = Fault{p.size() > 2 ? utf8ToCp1251(p[2]) : std::string(), 0, -1};
  } else if (kind == "stall") {
    const auto p = splitRule(rule, 3);
    if (p.size() < 3) throw Error("The stall fault needs a request type and milliseconds.");
    stalls_[parseType(p[1])] = Fault{{}, parseAmount(p[2], "milliseconds"), -1};
  } else if (kind == "drop-download") {
    const auto p = splitRule(rule, 3);
    if (p.size() < 2) throw Error("The drop-download fault needs a byte count.");
    // The optional third part limits firings: "drop-download:4096:2" answers 4096 to the next two
    // dropDownloadAfter calls.
    dropDownload_ = Fault{{},
                          parseAmount(p[1], "byte count"),
                          p.size() > 2 ? static_cast<int>(parseAmount(p[2], "count")) : -1};
  } else {
    throw Error("Unknown fault \"" + rule + "\".");
  }
}

void Faults::addJson(const json& j) {
  const std::string kind = j.value("kind", "");
  constexpr std::int64_t kIntMax = 0x7FFFFFFF;
  // A missing count means -1. The value is bounded by kIntMax before the cast to int.
  const int count = static_cast<int>(tools::wholeNumberOr(j, "count", -1, -1, kIntMax));
  // A string type allows "*". A number is turned into text and sent through parseType, so both
  // forms get the same range check.
  auto typeOf = [&]() -> int {
    if (!j.contains("type")) throw Error("The fault needs \"type\".");
    if (j["type"].is_string()) return parseType(j["type"].get<std::string>());
    return parseType(std::to_string(tools::wholeNumber(j["type"], 0, kIntMax, "type")));
  };
  if (kind == "refuse-logins") {
    refuseLogins_ = Fault{
        j.contains("message") ? utf8ToCp1251(j["message"].get<std::string>()) : ru(kDefaultRefusal),
        0, count};
  } else if (kind == "error") {
    errors_[typeOf()] = Fault{utf8ToCp1251(j.value("text", "")), 0, count};
  } else if (kind == "stall") {
    stalls_[typeOf()] = Fault{{}, tools::wholeNumberOr(j, "ms", 0, 0, INT64_MAX), count};
  } else if (kind == "drop-download") {
    dropDownload_ = Fault{{}, tools::wholeNumberOr(j, "bytes", 0, 0, INT64_MAX), count};
  } else {
    throw Error("Unknown fault kind \"" + kind + "\".");
  }
}

// Assigning a default-constructed object empties all four slots at once.
void Faults::clear() { *this = Faults(); }

// Output order is the refusal, then errors and stalls by ascending type (the any-type stall, -1,
// comes first), then the drop.
json Faults::describe() const {
  json out = json::array();
  if (refuseLogins_)
    out.push_back({{"kind", "refuse-logins"},
                   {"message", cp1251ToUtf8(refuseLogins_->text)},
                   {"count", refuseLogins_->count}});
  for (const auto& [type, f] : errors_)
    out.push_back(
        {{"kind", "error"}, {"type", type}, {"text", cp1251ToUtf8(f.text)}, {"count", f.count}});
  for (const auto& [type, f] : stalls_)
    out.push_back({{"kind", "stall"}, {"type", type}, {"ms", f.amount}, {"count", f.count}});
  if (dropDownload_)
    out.push_back({{"kind", "drop-download"},
                   {"bytes", dropDownload_->amount},
                   {"count", dropDownload_->count}});
  return out;
}

// A spent fault (count 0) stays stored and shows in describe with count 0. Negative counts are
// never decremented, so with count 2 the calls answer true, true, false.
bool Faults::fire(std::optional<Fault>& f) {
  if (!f || f->count == 0) return false;
  if (f->count > 0) --f->count;
  return true;
}

bool Faults::fire(std::map<int, Fault>& m, int key) {
  auto it = m.find(key);
  if (it == m.end() || it->second.count == 0) return false;
  if (it->second.count > 0) --it->second.count;
  return true;
}

std::optional<std::string> Faults::refuseLogin() {
  if (!fire(refuseLogins_)) return std::nullopt;
  return refuseLogins_->text;
}

std::optional<std::string> Faults::errorFor(std::uint16_t requestType) {
  if (!fire(errors_, requestType)) return std::nullopt;
  // operator[] finds the existing entry here, because fire has just confirmed it.
  const std::string& t = errors_[requestType].text;
  return t.empty() ? "Fault injected for request " + std::to_string(requestType) + "." : t;
}

int Faults::stallMsFor(std::uint16_t requestType) {
  // An exact-type stall wins. The any-type stall is consumed only when the exact one is missing or
  // spent, so one call never uses up both.
  if (fire(stalls_, requestType)) return static_cast<int>(stalls_[requestType].amount);
  if (fire(stalls_, kAnyType)) return static_cast<int>(stalls_[kAnyType].amount);
  return 0;
}

std::optional<std::int64_t> Faults::dropDownloadAfter() {
  if (!fire(dropDownload_)) return std::nullopt;
  return dropDownload_->amount;
}

}  // namespace zq::appserver
