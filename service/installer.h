#pragma once
// Starting the Windows installer on an update package: a new process that
// is not waited for and inherits no handles.

#include <string>

namespace zq::service {

// Starts commandLine (program and arguments, Windows quoting). False with the
// system's text for the failure in errorText when no process was started.
bool startInstallerProcess(const std::string& commandLine, std::string& errorText);

}  // namespace zq::service
