#pragma once
// Bytes as hexadecimal text and back: frame dumps in the driver's messages,
// batch heads in the protocol's, stored passwords, the emulators' files.

#include <optional>
#include <string>
#include <string_view>

namespace zq {

enum class HexLetters { upper, lower };

// Every byte as two digits, `separator` between the pairs (not after the last).
std::string hexText(std::string_view bytes, std::string_view separator = {},
                    HexLetters letters = HexLetters::upper);

// 0..15 for a hexadecimal digit of either case, -1 for anything else.
int hexDigitValue(char c);

// An even number of hexadecimal digits (either case) back to bytes; nullopt
// for an odd count or any other character.
std::optional<std::string> parseHex(std::string_view digits);

}  // namespace zq
