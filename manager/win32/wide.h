#pragma once
// The model's CP1251 texts as the UTF-16 the window's controls take.

#include <string>

namespace zq::manager::win32 {

std::wstring wide(const std::string& cp1251);
std::string narrow(const std::wstring& text);

}  // namespace zq::manager::win32
