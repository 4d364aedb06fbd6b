#pragma once
// Stored password scrambling: a reversible byte transformation with a key,
// written as upper-case hexadecimal digits into ini files.

#include <string>
#include <string_view>

namespace zq {

// Default key for passwords stored in the services' ini files; callers take
// the key from their settings with this as the default.
inline constexpr std::string_view kStoredPasswordKey = "qpamzbtrxodnuf;hyicslek71";

std::string ScramblePassword(std::string_view plain, std::string_view key);
std::string UnscramblePassword(std::string_view scrambled, std::string_view key);
// Two upper-case hexadecimal digits a byte.
std::string BytesToHex(std::string_view bytes);
// Odd length gets a leading "0"; upper- and lower-case digits; raises
// zq::Error (a conversion error) for a pair that is not hexadecimal.
std::string HexToBytes(std::string_view text);

}  // namespace zq
