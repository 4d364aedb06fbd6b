#pragma once
// Wire values to and from the in-memory table's values.

#include "dataset/mem_table.h"
#include "protocol/value.h"

namespace zq::protocol {

dataset::Variant toVariant(const Value& value);
// A field's current value as the field's own kind sends it: Smallint and
// Word fields as 16-bit values, Integer as 32-bit, Largeint as 64-bit,
// reals as Double, dates as Date, flags as Boolean, the rest as strings.
Value fieldValue(const dataset::Field& field);
// A value kept for a field (pre-edit values) in that field's kind.
Value asFieldValue(const dataset::Variant& value, dataset::FieldType type);

}  // namespace zq::protocol
