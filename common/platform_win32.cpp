/*
 * Windows answers to the platform queries: executable path and directory, computer name, build
 * version, a file's FileVersion resource text, system error text, the path separator and the file
 * limit.
 */
#include <windows.h>

#include <climits>
#include <cstdio>
#include <vector>

#include "common/platform.h"

namespace zq {

std::string executablePath() {
  char buf[MAX_PATH * 2] = {};
  // n is the count of characters copied into buf, so the string never relies on the terminator.
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  return std::string(buf, n);
}

std::string executableDir() {
  std::string path = executablePath();
  // Either separator may end the directory.
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".\\") : path.substr(0, slash + 1);
}

std::string computerName() {
  char buf[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof buf;
  // On success, size is updated to the name's length without the terminator.
  return GetComputerNameA(buf, &size) ? std::string(buf, size) : std::string();
}

std::string productVersion() { return ZQ_VERSION_TEXT; }

std::string GetFileVersionText(const std::string& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return std::string();
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data())) return std::string();
  struct Translation {
    WORD language;
    WORD codePage;
  };
  Translation* translation = nullptr;
  UINT len = 0;
  // The first Translation entry names the StringFileInfo block. For example, language 0x0409 with
  // code page 0x04b0 makes the block "040904b0".
  if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translation), &len) ||
      len < sizeof(Translation))
    return std::string();
  char query[64];
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\FileVersion",
                translation->language, translation->codePage);
  char* value = nullptr;
  if (!VerQueryValueA(data.data(), query, reinterpret_cast<void**>(&value), &len) || len == 0)
    return std::string();
  return std::string(value);
}

std::string systemErrorText(int code) {
  char buf[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), 0, buf, sizeof buf, nullptr);
  // If FormatMessageA has no text for the code, the result falls back to "error <code>".
  std::string text = n ? std::string(buf, n) : "error " + std::to_string(code);
  // System messages end with a line break, which is stripped along with trailing spaces.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

char pathSeparator() { return '\\'; }

// Windows sets no per-process limit on sockets and handles that a service of
// a few hundred registers comes near.
long raiseOpenFileLimit() { return LONG_MAX; }

}  // namespace zq
