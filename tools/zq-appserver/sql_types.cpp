/*
 * Maps SQLite's declared column types to dataset field types and converts date-times to and from
 * the text SQLite stores. columnTypeForDeclared upper-cases the declaration, reads an optional
 * "(n)" or "(p, s)", and tests substrings in a fixed order where the first match wins.
 * dateTimeFromSqlText parses field by field with sscanf and rejects any leftover text.
 */
#include "tools/zq-appserver/sql_types.h"

#include <cctype>
#include <cstdio>

#include "common/text.h"

namespace zq::appserver {

using protocol::FieldType;

namespace {

bool has(const std::string& upper, std::string_view word) {
  // A plain substring test, so "POINT" and "INTERVAL" also count as containing "INT"; the order of
  // the tests in columnTypeForDeclared decides such cases.
  return upper.find(word) != std::string::npos;
}

// The numbers in "(n)" or "(p, s)" of a declared type.
void declaredLength(const std::string& decl, std::int32_t& first, std::int32_t& second) {
  // -1 means no number was declared.
  first = second = -1;
  const auto open = decl.find('(');
  if (open == std::string::npos) return;
  int a = -1, b = -1;
  // The space in the format matches any whitespace or none, so "(10,2)" and "(10, 2)" both give 10
  // and 2, and "(40)" gives only 40.
  const int n = std::sscanf(decl.c_str() + open, "(%d , %d", &a, &b);
  if (n >= 1) first = a;
  if (n >= 2) second = b;
}

}  // namespace

std::optional<ColumnType> columnTypeForDeclared(std::string_view declared) {
  const std::string decl = upperCase(trim(declared));
  if (decl.empty()) return std::nullopt;
  std::int32_t len = -1, scale = -1;
  declaredLength(decl, len, scale);

  ColumnType c;
  // BIGINT, SMALLINT and TINYINT are tested before the plain INT they contain, and only an exact
  // "BIT" means Boolean.
  if (has(decl, "BIGINT")) {
    c.type = FieldType::Largeint;
  } else if (has(decl, "SMALLINT") || has(decl, "TINYINT")) {
    c.type = FieldType::Smallint;
  } else if (has(decl, "BOOL") || decl == "BIT") {
    c.type = FieldType::Boolean;
  } else if (has(decl, "INT")) {
    c.type = FieldType::Integer;
  } else if (has(decl, "TIMESTAMP") || has(decl, "DATETIME")) {
    c.type = FieldType::DateTime;
  } else if (has(decl, "DATE")) {
    c.type = FieldType::Date;
  } else if (has(decl, "TIME")) {
    c.type = FieldType::Time;
  } else if (has(decl, "BINARY")) {
    // "VARBINARY(100)" gives Bytes of size 100, no length gives 255, and a length above 8191 turns
    // the column into a Blob of size 0.
    c.type = FieldType::Bytes;
    c.size = len > 0 && len <= kMaxStringSize ? len : kDefaultStringSize;
    if (len > kMaxStringSize) c = {FieldType::Blob, 0, 0};
  } else if (has(decl, "BLOB")) {
    c.type = FieldType::Blob;
  } else if (has(decl, "CLOB") || has(decl, "TEXT")) {
    c.type = FieldType::Memo;
  } else if (has(decl, "CHAR")) {
    // "VARCHAR(40)" gives String 40, while "CHAR(10000)" exceeds the client's limit and becomes
    // Memo.
    if (len > kMaxStringSize) {
      c.type = FieldType::Memo;
    } else {
      c.type = FieldType::String;
      c.size = len > 0 ? len : kDefaultStringSize;
    }
  } else if (has(decl, "REAL") || has(decl, "FLOA") || has(decl, "DOUB") || has(decl, "NUMERIC") ||
             has(decl, "DECIMAL") || has(decl, "MONEY")) {
    // "DECIMAL(10,2)" gives size 10 and precision 2; a bare "REAL" gives size 15 and precision 0.
    // "FLOA" and "DOUB" catch FLOAT and DOUBLE.
    c.type = FieldType::Float;
    c.size = len > 0 ? len : 15;
    c.precision = scale > 0 ? scale : 0;
  } else {
    // Anything unrecognised, such as "JSON", becomes a 255-character String.
    c.type = FieldType::String;
    c.size = kDefaultStringSize;
  }
  return c;
}

std::string dateTimeToSqlText(TDateTime value) {
  const DateTimeParts p = decodeDateTime(value);
  char buf[40];
  // Milliseconds are written only when nonzero, so whole seconds give 19 characters and others 23.
  if (p.millisecond != 0)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day,
                  p.hour, p.minute, p.second, p.millisecond);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second);
  return buf;
}

std::optional<TDateTime> dateTimeFromSqlText(std::string_view text) {
  const std::string t = trim(text);
  DateTimeParts p;
  p.year = p.month = p.day = 0;
  int consumed = 0;
  // The date must take exactly the first ten characters, which rejects one-digit months or days.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &p.year, &p.month, &p.day, &consumed) != 3 ||
      consumed != 10)
    return std::nullopt;
  std::size_t pos = 10;
  if (pos < t.size()) {
    if (t[pos] != ' ' && t[pos] != 'T') return std::nullopt;
    ++pos;
    int n = 0;
    // The time needs "HH:MM" in exactly five characters and seconds as exactly ":SS".
    if (std::sscanf(t.c_str() + pos, "%2d:%2d%n", &p.hour, &p.minute, &n) != 2 || n != 5)
      return std::nullopt;
    pos += 5;
    if (pos < t.size()) {
      if (std::sscanf(t.c_str() + pos, ":%2d%n", &p.second, &n) != 1 || n != 3) return std::nullopt;
      pos += 3;
      if (pos < t.size() && t[pos] == '.') {
        ++pos;
        // Milliseconds from up to three digits; further digits are dropped.
        int ms = 0, digits = 0;
        // Up to three digits are scaled to milliseconds: ".5" gives 500 and ".1234" gives 123.
        while (pos < t.size() && std::isdigit(static_cast<unsigned char>(t[pos]))) {
          if (digits < 3) {
            ms = ms * 10 + (t[pos] - '0');
            ++digits;
          }
          ++pos;
        }
        if (digits == 0) return std::nullopt;
        while (digits++ < 3) ms *= 10;
        p.millisecond = ms;
      }
    }
    // Any trailing text rejects the whole value.
    if (pos != t.size()) return std::nullopt;
  }
  TDateTime out = 0;
  // Fields that do not encode to a valid date-time, such as month 13, give nothing.
  if (!tryEncodeDateTime(p, out)) return std::nullopt;
  return out;
}

}  // namespace zq::appserver
