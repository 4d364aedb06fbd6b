/*
 * Maps each field type to how the table stores it and groups types as numeric or date; the three
 * functions are independent lookups.
 */
#include "dataset/field_type.h"

namespace zq::dataset {

// Currency and BCD are kept as doubles, like the date types. Every type not listed, strings and
// blobs included, falls to Bytes.
Storage storageOf(FieldType type) {
  switch (type) {
    case FieldType::Smallint:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::AutoInc:
    case FieldType::Largeint:
      return Storage::Int;
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::BCD:
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
    case FieldType::TimeStamp:
      return Storage::Real;
    case FieldType::Boolean:
      return Storage::Bool;
    default:
      return Storage::Bytes;
  }
}

// Date and time types are not counted as numeric here, even though they are stored as reals.
bool isNumericField(FieldType type) {
  switch (type) {
    case FieldType::Smallint:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::BCD:
    case FieldType::AutoInc:
    case FieldType::Largeint:
      return true;
    default:
      return false;
  }
}

bool isDateTimeField(FieldType type) {
  return type == FieldType::Date || type == FieldType::Time || type == FieldType::DateTime ||
         type == FieldType::TimeStamp;
}

}  // namespace zq::dataset
