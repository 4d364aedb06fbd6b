#pragma once
// Whole numbers from text, strictly: an optional sign and digits, nothing
// before or after, and a value that fits the target type.

#include <charconv>
#include <concepts>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace zq {

enum class IntegerText {
  decimal,       // "42", "-7", "+3"
  decimalOrHex,  // also "0x2A" / "0X2a"
};

template <std::integral T>
std::optional<T> parseInteger(std::string_view text, IntegerText form = IntegerText::decimal) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (form == IntegerText::decimalOrHex && text.size() > 2 && text[0] == '0' &&
      (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  // from_chars takes no sign of its own: a second one must not slip through.
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  if (negative) {
    if constexpr (std::unsigned_integral<T>) {
      return std::nullopt;
    } else {
      // Parse into the unsigned type so that the most negative value fits.
      using U = std::make_unsigned_t<T>;
      U magnitude = 0;
      const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
      if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
      const U limit = static_cast<U>(std::numeric_limits<T>::max()) + 1u;
      if (magnitude > limit) return std::nullopt;
      return static_cast<T>(0 - magnitude);
    }
  }
  T value = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace zq
