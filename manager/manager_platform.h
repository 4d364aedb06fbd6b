#pragma once
// The few things of the manager that each platform does its own way.

#include <cstddef>
#include <string>
#include <string_view>

namespace zq::manager {

// The per-user settings file for a program at programPath, its one directory
// level created: Windows: <Local AppData>\<name>\<name>.ini; Linux:
// $XDG_CONFIG_HOME (or ~/.config)/<name>/<name>.ini. Raises zq::Error when
// the folder cannot be found.
std::string settingsFilePath(const std::string& programPath);

// How many leading bytes of a piece of a log file make whole characters in
// the platform's narrow encoding: a multi-byte character cut by the end of a
// read is shown once its rest has arrived.
std::size_t completeTextLength(std::string_view bytes);

}  // namespace zq::manager
