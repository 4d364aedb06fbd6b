/*
 * Pure text handling for the systemd backend; nothing here runs systemctl. It turns a service name
 * into a unit name, and turns systemctl's show output, unit text and error messages into the
 * manager's service states, start types, program paths and failure cases.
 */
#include "manager/systemd_units.h"

#include "common/text.h"

namespace zq::manager {
namespace {

// Matches against the lower-cased text, so every part passed in is written in lower case.
bool contains(const std::string& text, const char* part) {
  return lowerCase(text).find(part) != std::string::npos;
}

}  // namespace

std::string unitNameFor(const std::string& serviceName) {
  return lowerCase(serviceName) + ".service";
}

std::map<std::string, std::string> parseShowOutput(const std::string& text) {
  std::map<std::string, std::string> values;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t eq = line.find('=');
    // Splits at the first '=', so "A=b=c" gives key A and value b=c. emplace keeps the first value
    // when a key repeats, and lines with an empty key are skipped.
    if (eq != std::string::npos && eq > 0) values.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return values;
}

// The returned numbers are the ServiceState values kRunning, kStartPending, kStopPending and
// kStopped; 0 is none of them.
std::uint32_t stateFromActiveState(const std::string& s) {
  if (s == "active" || s == "reloading") return 4;
  if (s == "activating") return 2;
  if (s == "deactivating") return 3;
  if (s == "inactive" || s == "failed") return 1;
  return 0;
}

// The results equal kAutoStart, kDisabledStart and kDemandStart.
std::uint32_t startTypeFromUnitFileState(const std::string& s) {
  if (s == "enabled" || s == "enabled-runtime") return 2;
  if (s == "masked" || s == "masked-runtime") return 4;
  return 3;
}

std::string execPathFromUnitText(const std::string& unitText) {
  std::size_t start = 0;
  while (start < unitText.size()) {
    std::size_t end = unitText.find('\n', start);
    if (end == std::string::npos) end = unitText.size();
    std::string line = trim(unitText.substr(start, end - start));
    start = end + 1;
    // A prefix test: only lines that begin with ExecStart= after trimming count.
    if (line.rfind("ExecStart=", 0) != 0) continue;
    std::string command = trim(line.substr(10));
    // "-", "@", ":", "+", "!" before the path change how systemd runs it.
    while (!command.empty() && std::string("-@:+!").find(command[0]) != std::string::npos)
      command.erase(0, 1);
    if (command.empty()) continue;  // an empty ExecStart= resets the list
    std::string path;
    bool quoted = false;
    // Quotes only group text and are dropped. The first unquoted blank or tab ends the path, so
    // ExecStart=-"/opt/a b/run" --x gives /opt/a b/run.
    for (char c : command) {
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      path += c;
    }
    return path;
  }
  return "";
}

SystemctlFailure classifySystemctlFailure(const std::string& t) {
  // The order settles texts that match more than one group: a message that mentions both masked
  // and not found counts as Masked, and the access phrases win over both.
  if (contains(t, "not been booted with systemd") || contains(t, "failed to connect to bus") ||
      contains(t, "cannot run systemctl"))
    return SystemctlFailure::NotRunning;
  if (contains(t, "access denied") || contains(t, "permission denied") ||
      contains(t, "interactive authentication required"))
    return SystemctlFailure::AccessDenied;
  if (contains(t, "masked")) return SystemctlFailure::Masked;
  if (contains(t, "not found") || contains(t, "could not be found") || contains(t, "not loaded") ||
      contains(t, "does not exist"))
    return SystemctlFailure::NotFound;
  return SystemctlFailure::Other;
}

}  // namespace zq::manager
