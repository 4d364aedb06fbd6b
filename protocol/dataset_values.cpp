/*
 * Converts values between the wire Value type and the in-memory table's Variant, in both
 * directions; fieldValue reads a field through asFieldValue with the field's own type, so the
 * outgoing width follows the field rather than the stored variant.
 */
#include "protocol/dataset_values.h"

namespace zq::protocol {

dataset::Variant toVariant(const Value& v) {
  switch (v.type()) {
    // Empty and Null both become an empty variant, so the two cannot be told apart after loading.
    case VarType::Empty:
    case VarType::Null:
      return dataset::Variant();
    case VarType::Boolean:
      return dataset::Variant(v.rawInt() != 0);
    case VarType::Single:
    case VarType::Double:
    case VarType::Currency:
      return dataset::Variant(v.toDouble());
    case VarType::Date:
      return dataset::Variant::dateTime(v.rawReal());
    case VarType::String:
      return dataset::Variant(v.str());
    // UInt64 is read through toInt64, while the integer kinds that reach the default branch take
    // the raw integer.
    case VarType::UInt64:
      return dataset::Variant(v.toInt64());
    default:
      return dataset::Variant(v.rawInt());
  }
}

Value asFieldValue(const dataset::Variant& v, dataset::FieldType type) {
  using dataset::FieldType;
  using K = dataset::Variant::Kind;
  switch (v.kind()) {
    case K::Null:
      return Value::null();
    case K::Boolean:
      return Value(v.intValue() != 0);
    case K::Integer:
      // An integer variant takes its width from the field type: a Word field yields an unsigned
      // 16-bit value, Largeint keeps 64 bits, and any other type is cut to 32 bits.
      switch (type) {
        case FieldType::Smallint:
          return Value::smallInt(static_cast<std::int16_t>(v.intValue()));
        case FieldType::Word:
          return Value::word(static_cast<std::uint16_t>(v.intValue()));
        case FieldType::Largeint:
          return Value(v.intValue());
        default:
          return Value(static_cast<std::int32_t>(v.intValue()));
      }
    case K::Float:
      return Value(v.realValue());
    case K::DateTime:
      return Value::date(v.realValue());
    case K::String:
      return Value(v.str());
  }
  return Value::null();
}

Value fieldValue(const dataset::Field& field) { return asFieldValue(field.value(), field.type()); }

}  // namespace zq::protocol
