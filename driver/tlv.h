#pragma once
// TLV structures of the fiscal data formats, pure: tag and length 16-bit
// little-endian, then the value. Command data of the register is mostly a row
// of these.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zq::driver {

// Amounts and quantities are 80-bit on x86 (gcc and mingw-w64); on a
// compiler whose long double is 64-bit they lose that precision.
using Extended = long double;

// A loosely typed value of a TLV triple: integer, floating point (also
// date-times) or text.
class TVariant {
 public:
  template <std::integral T>
  TVariant(T v) : value_(static_cast<std::int64_t>(v)) {}
  template <std::floating_point T>
  TVariant(T v) : value_(static_cast<Extended>(v)) {}
  TVariant(std::string v) : value_(std::move(v)) {}
  TVariant(const char* v) : value_(std::string(v)) {}

  // Conversions raise zq::Error for text that is no number.
  std::int64_t toInt64() const;
  Extended toExtended() const;
  std::string toText() const;

 private:
  std::variant<std::int64_t, Extended, std::string> value_;
};

// Type codes of a triple.
inline constexpr int kTlvString = 0;    // toOem text
inline constexpr int kTlvVln = 1;       // encodeVLN
inline constexpr int kTlvFvln = 2;      // encodeFVLN
inline constexpr int kTlvByte = 3;      // 1 byte
inline constexpr int kTlvDateTime = 4;  // year-2000, month, day, hour, minute
inline constexpr int kTlvWord = 5;      // 2 bytes little-endian
inline constexpr int kTlvUnixTime =
    6;  // 4 bytes little-endian, seconds since 1970 of the local time

// Collects triples (type, tag, value, ...) for getTLVs.
class TArrayFomer {
 public:
  void add(std::initializer_list<TVariant> values) {
    items.insert(items.end(), values.begin(), values.end());
  }
  std::vector<TVariant> items;
};

struct TTLV {
  std::uint16_t tag = 0;
  std::uint16_t length = 0;
  std::string value;
};
using TTLVArray = std::vector<TTLV>;

std::string getTLV(const TVariant& type, const TVariant& tag, const TVariant& value);
// One enclosing TLV around the TLVs of consecutive triples.
std::string getTLVs(std::uint16_t tag, const std::vector<TVariant>& triples);

std::string encodeVLN(std::int64_t v);
std::string encodeFVLN(Extended x);
// Reading side (emulator, tests): the value of a VLN of 1..8 bytes, and an
// FVLN (point position byte + VLN).
std::uint64_t decodeVLN(std::string_view bytes);
Extended decodeFVLN(std::string_view bytes);

// round(x) to the nearest integer, ties to even; raises for values beyond
// the signed 64-bit range (NaN included).
std::int64_t roundToInt64(Extended x);
// round(roubles * 100).
std::int64_t kopecks(Extended roubles);
// Blanks added at the end up to width; longer text stays as it is.
std::string padRight(std::string text, std::size_t width);

TTLVArray parseTLVs(std::string_view data);
std::string findTLV(const TTLVArray& tlvs, std::uint16_t tag);
std::uint16_t tlvWord(const TTLVArray& tlvs, std::uint16_t tag);
std::uint8_t tlvByte(const TTLVArray& tlvs, std::uint16_t tag);

// Little-endian helpers shared by the command builders and answer parsers.
void appendLE(std::string& out, std::uint64_t value, int bytes);
// Missing bytes (beyond the data) read as 0.
std::uint64_t readLE(std::string_view data, std::size_t offset, int bytes);

}  // namespace zq::driver
