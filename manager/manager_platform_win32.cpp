/*
 * Finds the settings file from the current user's Local AppData shell folder, under one folder
 * named after the program's stem, and counts every byte of a log piece as complete text.
 */
#include <windows.h>

#include <filesystem>

#include "common/error.h"
#include "manager/manager_platform.h"

namespace zq::manager {

std::string settingsFilePath(const std::string& programPath) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER,
                    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                    KEY_READ, &key) != ERROR_SUCCESS)
    throw Error("Cannot open the shell folders key.");
  char buffer[MAX_PATH * 2] = {};
  // One byte short of the buffer, so the zero-filled buffer stays terminated even if the stored
  // string is not.
  DWORD size = sizeof(buffer) - 1;
  DWORD type = 0;
  const LONG rc = RegQueryValueExA(key, "Local AppData", nullptr, &type,
                                   reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
    throw Error("Cannot read the local application data folder.");
  const std::filesystem::path program(programPath);
  const std::string stem = program.stem().string();
  const std::string dir = std::string(buffer) + "\\" + stem;
  // Its result is ignored, as for a folder that already exists.
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir + "\\" + stem + ".ini";
}

std::size_t completeTextLength(std::string_view bytes) { return bytes.size(); }

}  // namespace zq::manager
