/*
 * Converts protocol values to and from JSON and parses the command-line form of a value.
 * jsonToValue and parseValueArgument both resolve a kind name through kKinds and pass the payload
 * to typedValue. typedValue range-checks integers, scales and rounds currency, and parses dates.
 * valueToJson goes the other way, and resultSetToJson applies it to every cell. Strings are UTF-8
 * in JSON and CP1251 inside values.
 */
#include "tools/zq-appserver/json_values.h"

#include <cmath>
#include <limits>

#include "common/error.h"
#include "common/hex.h"
#include "common/numbers.h"
#include "common/text.h"
#include "tools/json_numbers.h"
#include "tools/zq-appserver/sql_types.h"

namespace zq::appserver {

using nlohmann::json;
using protocol::Value;
using protocol::VarType;

namespace {

struct KindName {
  const char* name;
  VarType type;
};
// The kind names accepted on input, matched with sameText.
constexpr KindName kKinds[] = {
    {"Null", VarType::Null},         {"Empty", VarType::Empty},     {"Boolean", VarType::Boolean},
    {"ShortInt", VarType::ShortInt}, {"Byte", VarType::Byte},       {"SmallInt", VarType::SmallInt},
    {"Word", VarType::Word},         {"Integer", VarType::Integer}, {"LongWord", VarType::LongWord},
    {"Int64", VarType::Int64},       {"Single", VarType::Single},   {"Double", VarType::Double},
    {"Currency", VarType::Currency}, {"Date", VarType::Date},       {"String", VarType::String},
};

VarType kindFromName(const std::string& name) {
  for (const KindName& k : kKinds)
    if (sameText(name, k.name)) return k.type;
  throw Error("Unknown value kind \"" + name + "\".");
}

// JSON numbers go through wholeNumber. Strings are converted with Value's own toInt64 and then
// checked against lo..hi, so "300" for a Byte raises out of range.
std::int64_t integerIn(const json& j, std::int64_t lo, std::int64_t hi, const std::string& kind) {
  if (!j.is_string()) return tools::wholeNumber(j, lo, hi, kind);
  const std::int64_t v = Value(j.get<std::string>()).toInt64();
  if (v < lo || v > hi) throw Error(kind + " value " + std::to_string(v) + " out of range.");
  return v;
}

double number(const json& j, const std::string& kind) {
  if (j.is_number()) return j.get<double>();
  if (j.is_string()) return Value(j.get<std::string>()).toDouble();
  throw Error(kind + " needs a number.");
}

Value typedValue(VarType type, const json& j) {
  // The type's display name, used only in error messages.
  const std::string kind = protocol::varTypeName(type);
  switch (type) {
    case VarType::Null:
      return Value::null();
    case VarType::Empty:
      return Value();
    case VarType::Boolean:
      if (j.is_boolean()) return Value(j.get<bool>());
      // A non-boolean input must be 0 or 1.
      return Value(integerIn(j, 0, 1, kind) != 0);
    case VarType::ShortInt:
      // Each narrowing cast follows a range check for exactly that type, so no value is truncated.
      return Value::shortInt(static_cast<std::int8_t>(integerIn(j, -128, 127, kind)));
    case VarType::Byte:
      return Value::byte(static_cast<std::uint8_t>(integerIn(j, 0, 255, kind)));
    case VarType::SmallInt:
      return Value::smallInt(static_cast<std::int16_t>(integerIn(j, -32768, 32767, kind)));
    case VarType::Word:
      return Value::word(static_cast<std::uint16_t>(integerIn(j, 0, 65535, kind)));
    case VarType::Integer:
      return Value(
          static_cast<std::int32_t>(integerIn(j, std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::int32_t>::max(), kind)));
    case VarType::LongWord:
      return Value::longWord(static_cast<std::uint32_t>(integerIn(j, 0, 0xFFFFFFFFll, kind)));
    case VarType::Int64:
      return Value(integerIn(j, std::numeric_limits<std::int64_t>::min(),
                             std::numeric_limits<std::int64_t>::max(), kind));
    case VarType::Single:
      return Value::single(static_cast<float>(number(j, kind)));
    case VarType::Double:
      return Value(number(j, kind));
    case VarType::Currency: {
      // Currency is held as an integer scaled by 10000, so 12.345 becomes 123450. The 9e18 bound
      // keeps the rounded value inside int64 before the cast, and NaN or infinity is refused.
      const double r = std::nearbyint(number(j, kind) * 10000.0);
      if (!std::isfinite(r) || std::fabs(r) > 9e18) throw Error("Currency value out of range.");
      return Value::currency(static_cast<std::int64_t>(r));
    }
    case VarType::Date:
      if (j.is_string()) {
        // Text must parse as SQL date-time text. A number is taken directly as days.
        auto d = dateTimeFromSqlText(j.get<std::string>());
        if (!d) throw Error("Date needs days or \"YYYY-MM-DD HH:MM:SS\".");
        return Value::date(*d);
      }
      return Value::date(number(j, kind));
    case VarType::String:
      if (j.is_string()) return Value(utf8ToCp1251(j.get<std::string>()));
      // A JSON number for a String is stored as its JSON text, so 5 becomes "5".
      if (j.is_number()) return Value(j.dump());
      throw Error("String needs text.");
    default:
      break;
  }
  // Reached by the value types that have no case above.
  throw Error("Unknown value kind \"" + kind + "\".");
}

}  // namespace

// Every kind gets a "value" field: null for Empty and Null, and rawInt for the integer kinds that
// reach default.
json valueToJson(const Value& v) {
  json j;
  j["kind"] = protocol::varTypeName(v.type());
  switch (v.type()) {
    case VarType::Empty:
    case VarType::Null:
      j["value"] = nullptr;
      break;
    case VarType::Boolean:
      j["value"] = v.rawInt() != 0;
      break;
    case VarType::Single:
    case VarType::Double:
      j["value"] = v.rawReal();
      break;
    case VarType::Currency:
      j["value"] = v.toDouble();
      break;
    case VarType::Date:
      j["value"] = v.rawReal();
      // dateTimeToSqlText throws for days outside the calendar, and the catch keeps the number
      // without "text".
      try {
        j["text"] = dateTimeToSqlText(v.rawReal());
      } catch (const Error&) {
        // outside the calendar: the number alone
      }
      break;
    case VarType::String:
      j["value"] = cp1251ToUtf8(v.str());
      break;
    case VarType::UInt64:
      // The raw bits are read as unsigned, so values above the int64 range do not come out
      // negative.
      j["value"] = static_cast<std::uint64_t>(v.rawInt());
      break;
    default:
      j["value"] = v.rawInt();
      break;
  }
  return j;
}

Value jsonToValue(const json& j) {
  if (j.is_object()) {
    if (!j.contains("kind") || !j["kind"].is_string())
      throw Error("A value object needs \"kind\".");
    const VarType type = kindFromName(j["kind"].get<std::string>());
    // A String object may carry "hex" instead of "value" to hold arbitrary bytes. These are stored
    // without any CP1251 conversion.
    if (type == VarType::String && j.contains("hex")) {
      const std::string hex = j["hex"].get<std::string>();
      const auto bytes = parseHex(hex);
      if (!bytes) throw Error("\"hex\" is not an even number of hex digits: \"" + hex + "\".");
      return Value(*bytes);
    }
    // Null and Empty need no "value" field.
    if (type == VarType::Null || type == VarType::Empty) return typedValue(type, json());
    if (!j.contains("value")) throw Error("A value object needs \"value\".");
    return typedValue(type, j["value"]);
  }
  if (j.is_null()) return Value::null();
  if (j.is_boolean()) return Value(j.get<bool>());
  if (j.is_number_integer()) {
    // An unsigned integer above the int64 maximum is refused before get<int64_t> could wrap it.
    if (j.is_number_unsigned() &&
        j.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw Error("Whole number out of range.");
    const std::int64_t v = j.get<std::int64_t>();
    // A bare integer becomes Integer when it fits: 5 is an Integer, 5000000000 an Int64.
    if (v >= std::numeric_limits<std::int32_t>::min() &&
        v <= std::numeric_limits<std::int32_t>::max())
      return Value(static_cast<std::int32_t>(v));
    return Value(v);
  }
  if (j.is_number()) return Value(j.get<double>());
  if (j.is_string()) return Value(utf8ToCp1251(j.get<std::string>()));
  throw Error("A value cannot be " + std::string(j.type_name()) + ".");
}

// A prefix counts as a kind only when it is in kKinds, so "abc:def" falls through to plain text.
// Boolean accepts "true" or "1" as true, and anything else gives false without an error. Other
// kinds pass the rest to typedValue as a JSON string, so the text goes through integerIn or
// number.
Value parseValueArgument(const std::string& text) {
  const auto colon = text.find(':');
  if (colon != std::string::npos) {
    const std::string kind = text.substr(0, colon);
    for (const KindName& k : kKinds)
      if (sameText(kind, k.name)) {
        const std::string rest = text.substr(colon + 1);
        if (k.type == VarType::Boolean) return Value(sameText(rest, "true") || rest == "1");
        return typedValue(k.type, json(rest));
      }
  }
  if (sameText(text, "Null")) return Value::null();
  // A whole number as it is written plainly ("7", not "+7" or "007").
  if (const auto v = parseInteger<std::int32_t>(text); v && std::to_string(*v) == text)
    return Value(*v);
  // Everything else, including "+7" and "007", becomes a CP1251 String.
  return Value(utf8ToCp1251(text));
}

// Each field's type is written as its integer code, and each cell as a valueToJson object.
json resultSetToJson(const protocol::MemoryResultSet& rs) {
  json fields = json::array();
  for (const auto& f : rs.fieldDefs())
    fields.push_back({{"name", cp1251ToUtf8(f.name)},
                      {"fieldType", static_cast<int>(f.type)},
                      {"size", f.size}});
  json rows = json::array();
  for (const auto& row : rs.rows()) {
    json r = json::array();
    for (const Value& v : row) r.push_back(valueToJson(v));
    rows.push_back(std::move(r));
  }
  return {{"fields", fields}, {"rows", rows}};
}

}  // namespace zq::appserver
