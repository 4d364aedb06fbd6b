/*
 * Scrambles stored passwords with a key, and converts bytes to and from hexadecimal text. Each
 * scrambled byte depends on the previous scrambled byte (the chain starts at 0x12), on the text
 * length, and on a mask from ScrambleTerms. The mask is built from the position, the key's byte
 * sum and one key byte. UnscramblePassword undoes the steps in reverse order with the same terms,
 * so it needs the same key. The output is always as long as the input.
 */
#include "common/password.h"

#include <cstdint>

#include "common/error.h"
#include "common/hex.h"

namespace zq {
namespace {

struct ScrambleTerms {
  std::uint8_t keySum = 0;
  std::size_t n = 0;
  std::string_view key;

  // Key byte for 1-based position i: K[((3n - 2i) mod m) + 1].
  std::uint8_t keyByte(std::size_t i) const {
    // With an empty key, the 1-based position itself serves as the key byte.
    if (key.empty()) return static_cast<std::uint8_t>(i);
    // Since i never exceeds n, 3n - 2i stays positive. For example, with n 4, i 1 and a 25-byte
    // key, this picks index 10.
    return static_cast<std::uint8_t>(key[(3 * n - 2 * i) % key.size()]);
  }
  std::uint8_t mask(std::size_t i) const {
    return static_cast<std::uint8_t>((9 * i) & 0xFF) ^ keySum ^ keyByte(i);
  }
};

ScrambleTerms termsFor(std::size_t n, std::string_view key) {
  ScrambleTerms t;
  t.n = n;
  t.key = key;
  // keySum is the sum of the key bytes modulo 256.
  for (char c : key) t.keySum = static_cast<std::uint8_t>(t.keySum + static_cast<std::uint8_t>(c));
  return t;
}

}  // namespace

std::string ScramblePassword(std::string_view plain, std::string_view key) {
  const auto terms = termsFor(plain.size(), key);
  std::string out(plain.size(), '\0');
  std::uint8_t prev = 0x12;
  for (std::size_t i = 1; i <= plain.size(); ++i) {
    // Subtracts the previous scrambled byte and the length, modulo 256.
    const auto t =
        static_cast<std::uint8_t>(static_cast<std::uint8_t>(plain[i - 1]) - prev - plain.size());
    // The scrambled byte, not the plain one, chains into the next position. This lets the
    // unscrambler rebuild the chain from its input alone.
    prev = static_cast<std::uint8_t>(t ^ terms.mask(i));
    out[i - 1] = static_cast<char>(prev);
  }
  return out;
}

std::string UnscramblePassword(std::string_view scrambled, std::string_view key) {
  const auto terms = termsFor(scrambled.size(), key);
  std::string out(scrambled.size(), '\0');
  std::uint8_t prev = 0x12;
  for (std::size_t i = 1; i <= scrambled.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(scrambled[i - 1]);
    out[i - 1] =
        static_cast<char>(static_cast<std::uint8_t>((c ^ terms.mask(i)) + prev + scrambled.size()));
    prev = c;
  }
  return out;
}

std::string BytesToHex(std::string_view bytes) { return hexText(bytes); }

std::string HexToBytes(std::string_view text) {
  // For example, "ABC" is padded to "0ABC" and gives the bytes 0x0A and 0xBC.
  std::string digits = text.size() % 2 ? "0" + std::string(text) : std::string(text);
  std::string out(digits.size() / 2, '\0');
  for (std::size_t j = 0; j < out.size(); ++j) {
    const int hi = hexDigitValue(digits[2 * j]);
    const int lo = hexDigitValue(digits[2 * j + 1]);
    if (hi < 0 || lo < 0)
      throw Error("'" + digits.substr(2 * j, 2) + "' is not a valid hexadecimal value");
    out[j] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace zq
