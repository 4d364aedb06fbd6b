/*
 * Translates between the server's SQL type numbers and the dataset field types; each direction
 * raises an Error for a value it does not list.
 */
#include "protocol/field_types.h"

#include <string>

#include "common/error.h"

namespace zq::protocol {

FieldType javaTypeToFieldType(std::int32_t sqlType) {
  // Several numbers fold into one field type, so the mapping is not a round trip: 1 and 12 both
  // give String, and String goes back as 12.
  switch (sqlType) {
    case 1:
    case 12:
    case -15:
    case -9:
      return FieldType::String;
    case 2:
    case 3:
    case 6:
    case 7:
    case 8:
      return FieldType::Float;
    case 4:
      return FieldType::Integer;
    case 5:
    case -6:
    case -7:
      return FieldType::Smallint;
    case 16:
      return FieldType::Boolean;
    case 91:
    case 93:
      return FieldType::DateTime;
    case 92:
      return FieldType::Time;
    case 2003:
      return FieldType::Array;
    case 2004:
    case -4:
      return FieldType::Blob;
    case 2005:
    case 2011:
    case -1:
    case -16:
      return FieldType::Memo;
    case 2006:
      return FieldType::Reference;
    case -5:
      return FieldType::Largeint;
    case -2:
    case -3:
      return FieldType::Bytes;
    default:
      break;
  }
  throw Error("Unknown Java SQL Type " + std::to_string(sqlType) +
              " (TJTransport.javaTypeToFieldType).");
}

std::int32_t fieldTypeToJavaType(FieldType type) {
  // Unknown maps to 1111, which the reverse table does not list, so passing that number back
  // through javaTypeToFieldType throws; Date goes out as 91, but 91 comes back as DateTime.
  switch (type) {
    case FieldType::Unknown:
      return 1111;
    case FieldType::String:
      return 12;
    case FieldType::Smallint:
      return 5;
    case FieldType::Integer:
      return 4;
    case FieldType::Boolean:
      return 16;
    case FieldType::Float:
      return 6;
    case FieldType::Date:
      return 91;
    case FieldType::Time:
      return 92;
    case FieldType::DateTime:
      return 93;
    case FieldType::Bytes:
      return -3;
    case FieldType::Blob:
      return 2004;
    case FieldType::Memo:
      return 2005;
    case FieldType::Largeint:
      return -5;
    case FieldType::Array:
      return 2003;
    case FieldType::Reference:
      return 2006;
    // Field types absent here, such as Word or BCD, fall through to the error.
    default:
      break;
  }
  throw Error("Unknown Field Type " + std::to_string(static_cast<int>(type)) +
              " (TJTransport.fieldTypeToJavaType).");
}

}  // namespace zq::protocol
