#pragma once
// Field types of the dataset layer (ordinals as they appear in messages) and
// their mapping to the server's SQL type numbers (java.sql.Types).

#include <cstdint>

#include "dataset/field_type.h"

namespace zq::protocol {

// The in-memory table's field types, under the name the codec has always used.
using FieldType = dataset::FieldType;
using dataset::isNumericField;

// Raises "Unknown Java SQL Type N (TJTransport.javaTypeToFieldType)." for
// numbers outside the table.
FieldType javaTypeToFieldType(std::int32_t sqlType);
// Raises "Unknown Field Type N (TJTransport.fieldTypeToJavaType)." for types
// that have no SQL counterpart.
std::int32_t fieldTypeToJavaType(FieldType type);

}  // namespace zq::protocol
