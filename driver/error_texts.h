#pragma once
// Texts of the register's error codes. The FFD 1.2 table covers every code of
// the base table; eight codes are worded differently in the two.

#include <cstdint>
#include <string>

namespace zq::driver {

std::string baseErrorText(std::uint8_t code);
std::string ffd12ErrorText(std::uint8_t code);
// "Ошибка 99." for a code without an entry.
std::string fallbackErrorText(std::uint8_t code);

// Sizes of the two tables, for the tests.
int baseErrorTableSize();
int ffd12ErrorTableSize();

}  // namespace zq::driver
