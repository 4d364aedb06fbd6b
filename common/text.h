#pragma once
// Code pages. Text inside the system is CP1251 bytes in std::string; files that
// people edit are UTF-8 on POSIX, CP1251 on Windows; the register takes CP866.

#include <string>
#include <string_view>

namespace zq {

// UTF-8 -> CP1251. Characters CP1251 cannot hold become '?'.
std::string utf8ToCp1251(std::string_view utf8);
// CP1251 -> UTF-8. The one unassigned byte (0x98) becomes U+0098, so that
// every byte survives the way there and back.
std::string cp1251ToUtf8(std::string_view cp1251);

// CP1251 -> CP866, byte for byte (same length). Characters without a CP866
// counterpart become '?', as the system's best-fit conversion does for them.
std::string toOem(std::string_view cp1251);
// CP866 -> CP1251, the other way (for showing what a register holds); CP866
// characters without a CP1251 counterpart (box drawing) become '?'.
std::string fromOem(std::string_view cp866);

// Russian literals in the (UTF-8) sources as CP1251: ru("Служба запущена.").
inline std::string ru(std::string_view utf8) { return utf8ToCp1251(utf8); }

// The platform's own narrow encoding for files people read (UTF-8 on POSIX,
// CP1251 on Windows) and back.
std::string toNative(std::string_view cp1251);
std::string fromNative(std::string_view native);

// ASCII-only case folding, the way ini keys and XML names are compared, plus
// CP1251 Cyrillic letters.
std::string upperCase(std::string_view cp1251);
std::string lowerCase(std::string_view cp1251);
bool sameText(std::string_view a, std::string_view b);

std::string trim(std::string_view s);

}  // namespace zq
