#pragma once
// Field types of the dataset layer (ordinals as they appear in messages) and
// their mapping to the server's SQL type numbers (java.sql.Types).

#include <cstdint>

namespace zq::protocol {

enum class FieldType : int {
  Unknown = 0,
  String = 1,
  Smallint = 2,
  Integer = 3,
  Word = 4,
  Boolean = 5,
  Float = 6,
  Currency = 7,
  BCD = 8,
  Date = 9,
  Time = 10,
  DateTime = 11,
  Bytes = 12,
  VarBytes = 13,
  AutoInc = 14,
  Blob = 15,
  Memo = 16,
  Graphic = 17,
  WideString = 24,
  Largeint = 25,
  ADT = 26,
  Array = 27,
  Reference = 28,
  Variant = 32,
  IDispatch = 34,
  Guid = 35,
  TimeStamp = 36,
};

// Raises "Unknown Java SQL Type N (TJTransport.javaTypeToFieldType)." for
// numbers outside the table.
FieldType javaTypeToFieldType(std::int32_t sqlType);
// Raises "Unknown Field Type N (TJTransport.fieldTypeToJavaType)." for types
// that have no SQL counterpart.
std::int32_t fieldTypeToJavaType(FieldType type);

bool isNumericField(FieldType type);

}  // namespace zq::protocol
