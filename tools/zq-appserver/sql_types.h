#pragma once
// How SQLite's columns look to the client: a declared column type becomes one
// of the dataset field types, whose SQL type number the client maps back.
// Dates live in SQLite as text "YYYY-MM-DD HH:MM:SS[.mmm]" (local time).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/datetime.h"
#include "protocol/field_types.h"

namespace zq::appserver {

struct ColumnType {
  protocol::FieldType type = protocol::FieldType::String;
  std::int32_t size = 0;
  std::int32_t precision = 0;
};

// Text columns longer than this go out as Memo: the client refuses sizes
// above 8191.
inline constexpr std::int32_t kMaxStringSize = 8191;
// Size given to text columns whose length nobody declared.
inline constexpr std::int32_t kDefaultStringSize = 255;

// The field type for a declared SQLite column type ("VARCHAR(40)",
// "INTEGER", "TIMESTAMP"...); nothing for an empty declaration (expressions).
std::optional<ColumnType> columnTypeForDeclared(std::string_view declared);

// Date-time <-> the text SQLite keeps. Parsing accepts "YYYY-MM-DD",
// "YYYY-MM-DD HH:MM[:SS[.fff]]" and a 'T' between date and time.
std::string dateTimeToSqlText(TDateTime value);
std::optional<TDateTime> dateTimeFromSqlText(std::string_view text);

}  // namespace zq::appserver
