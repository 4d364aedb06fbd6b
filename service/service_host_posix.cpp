#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/text.h"
#include "service/service_host.h"

namespace zq::service {

namespace fs = std::filesystem;

namespace {

std::string unitName(const ServiceIdentity& identity) {
  return lowerCase(identity.name) + ".service";
}

// systemd takes a plain word as it is and needs quotes only around blanks;
// plain words also keep the unit readable by simpler service managers.
std::string execWord(const std::string& word) {
  if (word.find_first_of(" \t\"\\'") == std::string::npos && !word.empty()) return word;
  std::string quoted = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

void report(bool silent, bool ok, const std::string& text) {
  if (!silent || !ok) std::fprintf(ok ? stdout : stderr, "%s\n", text.c_str());
}

// systemd picks up a new or removed unit only after a reload; on a machine
// without systemd (a container, a test) there is nothing to reload.
void reloadSystemd(const std::string& unitDir) {
  if (unitDir == defaultUnitDir() && fs::exists("/run/systemd/system")) {
    // A failed reload leaves systemd with the old state, which the next
    // daemon-reload (or boot) corrects; nothing to tell the caller.
    [[maybe_unused]] const int status = std::system("systemctl daemon-reload >/dev/null 2>&1");
  }
}

}  // namespace

int runService(const ServiceIdentity&, const ServiceCallbacks& callbacks) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Blocked before any thread starts, so every thread inherits the mask and
  // the signals arrive only at sigwait below.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  callbacks.start();
  int received = 0;
  while (sigwait(&stopSignals, &received) != 0) {
  }
  callbacks.stop();
  return 0;
}

std::string defaultUnitDir() { return "/etc/systemd/system"; }

int installService(const ServiceIdentity& identity, const InstallOptions& options) {
  const fs::path unit = fs::path(options.unitDir) / unitName(identity);
  std::error_code ec;
  fs::create_directories(options.unitDir, ec);
  std::ofstream out(unit, std::ios::trunc);
  out << "[Unit]\n"
      << "Description=" << identity.displayName << "\n"
      << "After=network-online.target\n"
      << "Wants=network-online.target\n\n"
      << "[Service]\n"
      << "Type=simple\n"
      << "ExecStart=" << execWord(options.executable) << " --dir " << execWord(options.baseDir)
      << "\n"
      << "WorkingDirectory=" << options.baseDir << "\n"
      << "KillSignal=SIGTERM\n"
      << "TimeoutStopSec=" << (identity.waitHintMs / 1000) << "\n"
      << "Restart=on-failure\n\n"
      << "[Install]\n"
      << "WantedBy=multi-user.target\n";
  out.close();
  if (!out) {
    report(options.silent, false, "Cannot write " + unit.string() + ".");
    return 1;
  }
  reloadSystemd(options.unitDir);
  report(options.silent, true, "Service installed successfully: " + unit.string());
  return 0;
}

int uninstallService(const ServiceIdentity& identity, const InstallOptions& options) {
  const fs::path unit = fs::path(options.unitDir) / unitName(identity);
  std::error_code ec;
  if (!fs::remove(unit, ec)) {
    report(options.silent, false, "Service is not installed: " + unit.string() + " not found.");
    return 1;
  }
  reloadSystemd(options.unitDir);
  report(options.silent, true, "Service uninstalled successfully.");
  return 0;
}

}  // namespace zq::service
