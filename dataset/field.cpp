/*
 * Converts values to and from the typed fields of an in-memory table and reads a field's value for
 * the current record. A Field holds its table, its column index and its storage kind. value()
 * reads the edit buffer while the table is editing and a stored slot otherwise, and the as*
 * readers turn the Variant it returns into the wanted type. setValue runs each value through
 * convert, which checks and narrows it to the field's storage, before the table takes it into its
 * edit buffer.
 */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "common/datetime.h"
#include "common/error.h"
#include "common/text.h"
#include "dataset/mem_table.h"
#include "dataset/messages.h"

namespace zq::dataset {

namespace {

// Parses base 10 only. Surrounding blanks are trimmed, but a trailing character or a number
// outside long long fails and leaves out untouched: " 42 " gives 42, and "42x" fails.
bool parseInt(const std::string& text, std::int64_t& out) {
  const std::string t = trim(text);
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno != 0 || end != t.c_str() + t.size()) return false;
  out = v;
  return true;
}

// A comma counts as the decimal point, so "3,5" reads as 3.5. Infinity, NaN and out-of-range
// numbers fail, and out is written only on success.
bool parseReal(const std::string& text, double& out) {
  std::string t = trim(text);
  for (char& c : t)
    if (c == ',') c = '.';
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (errno != 0 || end != t.c_str() + t.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

}  // namespace

// Accepts "YYYY-MM-DD" or "DD.MM.YYYY", optionally followed by a time with at least hours and
// minutes, or a time alone. For "12.05.2023 10:30", the first pattern stops at the dot and the
// second matches with consumed at 10. The rest, "10:30", fills hour and minute, and the parts not
// read keep their DateTimeParts defaults. A bare number such as "45000" matches none of these and
// returns false.
bool parseDateTimeText(const std::string& text, double& out) {
  const std::string t = trim(text);
  DateTimeParts p;
  int n = 0;
  int consumed = 0;
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &p.year, &p.month, &p.day, &consumed) == 3 ||
      std::sscanf(t.c_str(), "%2d.%2d.%4d%n", &p.day, &p.month, &p.year, &consumed) == 3) {
    // consumed is set only when all three date fields matched. Whatever follows the date must be
    // empty or a time.
    std::string rest = trim(t.substr(static_cast<std::size_t>(consumed)));
    if (!rest.empty()) {
      n = std::sscanf(rest.c_str(), "%d:%d:%d.%d", &p.hour, &p.minute, &p.second, &p.millisecond);
      if (n < 2) return false;
    }
    return tryEncodeDateTime(p, out);
  }
  // A failed date pattern may already have written into p: "10:30" leaves 10 in both year and day.
  // So p is reset before the time-only attempt.
  p = DateTimeParts{};
  n = std::sscanf(t.c_str(), "%d:%d:%d", &p.hour, &p.minute, &p.second);
  if (n >= 2 && p.hour < 24 && p.minute < 60 && p.second < 60 && p.hour >= 0 && p.minute >= 0 &&
      p.second >= 0) {
    out = encodeTime(p.hour, p.minute, p.second);
    return true;
  }
  return false;
}

namespace {

[[noreturn]] void notValid(const std::string& text, const char* what) {
  throw Error("'" + text + "' is not a valid " + what);
}

void intRange(FieldType type, std::int64_t& lo, std::int64_t& hi) {
  switch (type) {
    case FieldType::Smallint:
      lo = -32768;
      hi = 32767;
      break;
    case FieldType::Word:
      lo = 0;
      hi = 65535;
      break;
    case FieldType::Largeint:
      lo = std::numeric_limits<std::int64_t>::min();
      hi = std::numeric_limits<std::int64_t>::max();
      break;
    // Integer and AutoInc, like any other type reaching here, get the signed 32-bit range.
    default:
      lo = std::numeric_limits<std::int32_t>::min();
      hi = std::numeric_limits<std::int32_t>::max();
      break;
  }
}

}  // namespace

Field::Field(MemTable& table, std::size_t index, std::string name, FieldType type)
    : table_(table),
      index_(index),
      name_(std::move(name)),
      type_(type),
      storage_(storageOf(type)) {}

// Narrows v to what this field stores and throws Error when it cannot. Null passes through
// unchanged, and blank text becomes Null for Int, Real and Bool storage.
Variant Field::convert(const Variant& v) const {
  using K = Variant::Kind;
  if (v.isNull()) return v;
  switch (storage_) {
    case Storage::Int: {
      std::int64_t r = 0;
      switch (v.kind()) {
        case K::Integer:
        case K::Boolean:
          r = v.intValue();
          break;
        case K::Float:
        case K::DateTime:
          // The 9.2e18 bound keeps the rounded value inside int64 before the cast. In the default
          // rounding mode, nearbyint takes 2.5 to 2 and 3.5 to 4.
          if (!std::isfinite(v.realValue()) || std::fabs(v.realValue()) > 9.2e18)
            notValid(v.toString(), "integer value");
          r = static_cast<std::int64_t>(std::nearbyint(v.realValue()));
          break;
        default:
          if (trim(v.str()).empty()) return Variant();
          if (!parseInt(v.str(), r)) notValid(v.str(), "integer value");
          break;
      }
      std::int64_t lo = 0, hi = 0;
      intRange(type_, lo, hi);
      // The range follows the field type, not the storage: a Word field given -1 throws with the
      // range 0 to 65535.
      if (r < lo || r > hi)
        throw Error(std::to_string(r) + " is not a valid value for field '" + name_ +
                    "'. The allowed range is " + std::to_string(lo) + " to " + std::to_string(hi));
      return Variant(r);
    }
    case Storage::Real: {
      double r = 0;
      switch (v.kind()) {
        case K::Integer:
          r = static_cast<double>(v.intValue());
          break;
        case K::Float:
        case K::DateTime:
          r = v.realValue();
          break;
        // notValid never returns, so a Boolean does not fall through into the text case.
        case K::Boolean:
          notValid(v.toString(), "floating point value");
        default:
          if (trim(v.str()).empty()) return Variant();
          // Date fields try date or time text first and then a plain number, so both "2023-05-12"
          // and "45000" are accepted.
          if (isDateTimeField(type_)) {
            if (!parseDateTimeText(v.str(), r) && !parseReal(v.str(), r))
              notValid(v.str(), "date and time");
          } else if (!parseReal(v.str(), r)) {
            notValid(v.str(), "floating point value");
          }
          break;
      }
      return isDateTimeField(type_) ? Variant::dateTime(r) : Variant(r);
    }
    case Storage::Bool:
      switch (v.kind()) {
        case K::Boolean:
          return v;
        case K::Integer:
          return Variant(v.intValue() != 0);
        case K::Float:
          return Variant(v.realValue() != 0);
        default: {
          const std::string t = upperCase(trim(v.str()));
          if (t.empty()) return Variant();
          // Tokens are compared after trimming and upper-casing, so " yes " and "t" are true; any
          // other text throws.
          if (t == "TRUE" || t == "T" || t == "1" || t == "YES" || t == "Y") return Variant(true);
          if (t == "FALSE" || t == "F" || t == "0" || t == "NO" || t == "N") return Variant(false);
          notValid(v.toString(), "boolean value");
        }
      }
    case Storage::Bytes:
      break;
  }
  return v.kind() == K::String ? v : Variant(v.toString());
}

bool Field::isNull() const { return value().isNull(); }

// filterSlot_ is set while a filter callback probes a stored slot, and then the edit buffer is
// bypassed. With no slot to read, the value is Null.
Variant Field::value() const {
  if (table_.editing() && table_.filterSlot_ == MemTable::kNoSlot)
    return table_.bufferValue(index_);
  const std::uint32_t slot = table_.readSlot();
  if (slot == MemTable::kNoSlot) return Variant();
  return table_.slotValue(slot, index_);
}

std::int64_t Field::asLargeInt() const {
  const Variant v = value();
  switch (v.kind()) {
    case Variant::Kind::Null:
      return 0;
    case Variant::Kind::Integer:
    case Variant::Kind::Boolean:
      return v.intValue();
    case Variant::Kind::Float:
    case Variant::Kind::DateTime:
      if (!std::isfinite(v.realValue()) || std::fabs(v.realValue()) > 9.2e18)
        notValid(v.toString(), "integer value");
      return static_cast<std::int64_t>(std::nearbyint(v.realValue()));
    case Variant::Kind::String: {
      std::int64_t r = 0;
      if (!parseInt(v.str(), r)) notValid(v.str(), "integer value");
      return r;
    }
  }
  return 0;
}

std::int32_t Field::asInteger() const {
  const std::int64_t v = asLargeInt();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    notValid(std::to_string(v), "integer value");
  return static_cast<std::int32_t>(v);
}

double Field::asFloat() const {
  const Variant v = value();
  switch (v.kind()) {
    case Variant::Kind::Null:
      return 0;
    case Variant::Kind::Integer:
    case Variant::Kind::Boolean:
      return static_cast<double>(v.intValue());
    case Variant::Kind::Float:
    case Variant::Kind::DateTime:
      return v.realValue();
    case Variant::Kind::String: {
      double r = 0;
      if (!parseReal(v.str(), r)) notValid(v.str(), "floating point value");
      return r;
    }
  }
  return 0;
}

// Text goes through a temporary Boolean field's convert, so it accepts the same words. Numbers are
// true when not zero, and Null is false.
bool Field::asBoolean() const {
  const Variant v = value();
  if (v.isNull()) return false;
  if (v.kind() == Variant::Kind::String) {
    Field probe(table_, index_, name_, FieldType::Boolean);
    return probe.convert(v).intValue() != 0;
  }
  if (v.kind() == Variant::Kind::Float || v.kind() == Variant::Kind::DateTime)
    return v.realValue() != 0;
  return v.intValue() != 0;
}

double Field::asDateTime() const {
  const Variant v = value();
  if (v.kind() == Variant::Kind::String) {
    double r = 0;
    if (!parseDateTimeText(v.str(), r)) notValid(v.str(), "date and time");
    return r;
  }
  return asFloat();
}

std::string Field::asString() const {
  const Variant v = value();
  // For Date and Time fields, a 19-character text is cut: a Date keeps its first 10 characters,
  // and a Time keeps everything from the twelfth on. Text of other lengths is returned whole.
  if (v.kind() == Variant::Kind::DateTime &&
      (type_ == FieldType::Date || type_ == FieldType::Time)) {
    const std::string full = v.toString();
    if (full.size() == 19) return type_ == FieldType::Date ? full.substr(0, 10) : full.substr(11);
  }
  return v.toString();
}

// The value is converted before the table sees it, so a rejected value throws before the buffer or
// any OnChange handler is touched.
void Field::setValue(const Variant& value) {
  if (!table_.editing()) throw Error(std::string(msg::kNotEditing));
  table_.fieldChanged(*this, convert(value));
}

}  // namespace zq::dataset
