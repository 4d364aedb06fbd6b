/*
 * Converts bytes to hexadecimal text and back, two digits per byte with the high nibble first.
 */
#include "common/hex.h"

#include <cstdint>

namespace zq {

std::string hexText(std::string_view bytes, std::string_view separator, HexLetters letters) {
  const char* digits = letters == HexLetters::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  if (bytes.empty()) return out;
  // Reserves room for one separator per byte, one more than is written.
  out.reserve(bytes.size() * (2 + separator.size()));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += separator;
    // Made unsigned so that bytes above 0x7F index digits 8..15 rather than a negative position.
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> parseHex(std::string_view digits) {
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string out(digits.size() / 2, '\0');
  for (std::size_t j = 0; j < out.size(); ++j) {
    const int hi = hexDigitValue(digits[2 * j]);
    const int lo = hexDigitValue(digits[2 * j + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Example: "7F" gives 7*16 + 15 = 127.
    out[j] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace zq
