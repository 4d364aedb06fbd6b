#include <cstdlib>
#include <filesystem>

#include "common/error.h"
#include "manager/manager_platform.h"

namespace zq::manager {

std::string settingsFilePath(const std::string& programPath) {
  namespace fs = std::filesystem;
  fs::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = fs::path(home) / ".config";
  else
    throw Error("No configuration folder: neither XDG_CONFIG_HOME nor HOME is set.");
  const std::string stem = fs::path(programPath).stem().string();
  const fs::path dir = base / stem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  return (dir / (stem + ".ini")).string();
}

std::size_t completeTextLength(std::string_view bytes) {
  // Walk back over at most three continuation bytes to the lead byte of the
  // last character and see whether all of it is there.
  std::size_t n = bytes.size();
  std::size_t back = 0;
  while (back < 3 && back < n && (static_cast<unsigned char>(bytes[n - 1 - back]) & 0xC0) == 0x80)
    ++back;
  if (back == n) return n;
  const unsigned char lead = static_cast<unsigned char>(bytes[n - 1 - back]);
  std::size_t length = 1;
  if ((lead & 0xE0) == 0xC0)
    length = 2;
  else if ((lead & 0xF0) == 0xE0)
    length = 3;
  else if ((lead & 0xF8) == 0xF0)
    length = 4;
  return back + 1 < length ? n - 1 - back : n;
}

}  // namespace zq::manager
