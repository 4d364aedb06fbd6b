#pragma once
// Facts about the running process and its files that the operating system
// gives in its own way.

#include <string>

namespace zq {

// Full path of the running executable (native narrow encoding).
std::string executablePath();
// Directory of the running executable, with its trailing separator.
std::string executableDir();
// The computer's network name, in CP1251.
std::string computerName();
// The product version these binaries were built as ("1.0.0.0").
std::string productVersion();

// The FileVersion text of a program file: from its VERSIONINFO resource (first
// translation entry) on Windows, from the embedded version marker elsewhere.
// Empty when the file has none.
std::string GetFileVersionText(const std::string& path);

// The system's text for an error code (errno on POSIX; a Win32 or Winsock
// code on Windows), without trailing line breaks.
std::string systemErrorText(int code);

// Separator of path components on this platform.
char pathSeparator();

// A service holds a few descriptors per register (its server channel, the
// channel's wake signal, the register's link): the usual soft limit of 1024
// open files is reached near 300 registers. Raises the soft limit to the hard
// one where the system has such limits; the limit now in force.
long raiseOpenFileLimit();

}  // namespace zq
