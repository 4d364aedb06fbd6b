#pragma once
// How the operating system runs the service: the Windows service dispatcher
// and control handler, or on POSIX a foreground process stopped by SIGTERM or
// SIGINT (what systemd expects of a simple service).

#include <functional>
#include <string>

namespace zq::service {

struct ServiceIdentity {
  std::string name = "ZQCashServer";
  std::string displayName = "ZQ Cash Server";
  int waitHintMs = 30000;
};

struct ServiceCallbacks {
  // Start handler: starts the work and returns at once.
  std::function<void()> start;
  // Stop handler: ends the work and returns when it has ended.
  std::function<void()> stop;
};

// Runs the service until the system stops it; returns the exit code.
int runService(const ServiceIdentity& identity, const ServiceCallbacks& callbacks);

struct InstallOptions {
  bool silent = false;
  std::string executable;  // full path of the service program
  std::string baseDir;     // where its files live (POSIX: passed as --dir)
  std::string unitDir;     // POSIX: where the systemd unit goes
};

// Registers or removes the service with the system's service manager.
// Returns the process exit code; reports success or failure unless silent.
int installService(const ServiceIdentity& identity, const InstallOptions& options);
int uninstallService(const ServiceIdentity& identity, const InstallOptions& options);

// Where INSTALL puts the unit file on this platform by default ("" where the
// system keeps services itself).
std::string defaultUnitDir();

}  // namespace zq::service
