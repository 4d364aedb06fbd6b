/*
 * Converts between the model's CP1251 byte strings and UTF-16. Each direction calls the Win32
 * conversion twice: once to get the length and once to fill a string of that length.
 */
#include "manager/win32/wide.h"

#include <windows.h>

namespace zq::manager::win32 {

namespace {
constexpr UINT kCp1251 = 1251;
}

std::wstring wide(const std::string& cp1251) {
  // An empty input returns at once, because a zero length makes the conversion call fail.
  if (cp1251.empty()) return {};
  const int n =
      MultiByteToWideChar(kCp1251, 0, cp1251.data(), static_cast<int>(cp1251.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(kCp1251, 0, cp1251.data(), static_cast<int>(cp1251.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  // Characters with no CP1251 form become '?'.
  const int n = WideCharToMultiByte(kCp1251, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, "?", nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(kCp1251, 0, text.data(), static_cast<int>(text.size()), out.data(), n, "?",
                      nullptr);
  return out;
}

}  // namespace zq::manager::win32
