#pragma once
// Wire form of single values: one tag byte, then the payload. Pure functions
// over buffers; the transport's sendVariant/recvVariant are thin calls.

#include <string>

#include "protocol/byte_io.h"
#include "protocol/value.h"

namespace zq::protocol {

namespace tag {
inline constexpr unsigned char kNull = 0;
inline constexpr unsigned char kShortString = 1;
inline constexpr unsigned char kString = 2;
inline constexpr unsigned char kDate = 3;
inline constexpr unsigned char kInt8 = 4;
inline constexpr unsigned char kDouble = 5;
inline constexpr unsigned char kSingle = 6;
inline constexpr unsigned char kInt32 = 7;
inline constexpr unsigned char kInt64 = 8;
inline constexpr unsigned char kInt16 = 9;
inline constexpr unsigned char kFalse = 10;
inline constexpr unsigned char kTrue = 11;
inline constexpr unsigned char kLongString = 12;
inline constexpr unsigned char kLast = 12;
}  // namespace tag

// Appends the value's wire form to out. A kind without a wire form raises
// "Unknown varType N(TJTransport.sendVariant)." before anything is appended.
void encodeValue(std::string& out, const Value& v);

// Reads one value; every part of it with the same timeout. A tag above 12
// calls in.malformed() and raises "Unknown variant type N(TJTransport.recvVariant).".
Value readValue(ByteSource& in, int timeoutSeconds);

// Reads past one value without building it (same errors as readValue).
void skipValue(ByteSource& in, int timeoutSeconds);

// Date-time (days since 1899-12-30) <-> milliseconds since 1970-01-01 as the
// wire carries them; no time zone is applied.
inline constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01
std::int64_t dateToWireMillis(double days);
inline double wireMillisToDate(std::int64_t ms) {
  return static_cast<double>(ms) / 1000.0 / 86400.0 + kUnixEpochDays;
}

}  // namespace zq::protocol
