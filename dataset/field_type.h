#pragma once
// Field types of the in-memory table. The ordinals are the ones messages
// show, so they are fixed.

namespace zq::dataset {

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

// How a field keeps its values: whole numbers, real numbers (dates too),
// flags, or bytes.
enum class Storage { Int, Real, Bool, Bytes };

Storage storageOf(FieldType type);
bool isNumericField(FieldType type);
bool isDateTimeField(FieldType type);

}  // namespace zq::dataset
