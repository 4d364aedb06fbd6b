/*
 * Windows form of startInstallerProcess: CreateProcessA starts the command in a normally shown
 * window with no inherited handles, and both returned handles are closed at once, so the process
 * is never waited for.
 */
#include <windows.h>

#include <vector>

#include "common/platform.h"
#include "service/installer.h"

namespace zq::service {

bool startInstallerProcess(const std::string& commandLine, std::string& errorText) {
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  // CreateProcessA may write into its command-line buffer, so it gets a writable, null-terminated
  // copy.
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    errorText = systemErrorText(static_cast<int>(GetLastError()));
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace zq::service
