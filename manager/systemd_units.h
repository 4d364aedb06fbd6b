#pragma once
// What the systemd backend reads from systemctl's answers, kept apart from
// running it so that it is tested on its own.

#include <cstdint>
#include <map>
#include <string>

namespace zq::manager {

// The unit `orvex INSTALL` writes for a service name: "ZQCashServer" ->
// "zqcashserver.service".
std::string unitNameFor(const std::string& serviceName);
// key=value lines of `systemctl show`.
std::map<std::string, std::string> parseShowOutput(const std::string& text);
// ActiveState -> service state (active 4, activating 2, deactivating 3,
// inactive and failed 1, reloading 4; anything else 0).
std::uint32_t stateFromActiveState(const std::string& activeState);
// UnitFileState -> start type (enabled 2, masked 4, anything else 3).
std::uint32_t startTypeFromUnitFileState(const std::string& unitFileState);
// The program of the first ExecStart= line of a unit's text (`systemctl
// cat`), without its quotes and without systemd's prefix characters.
std::string execPathFromUnitText(const std::string& unitText);

// What a failed systemctl call said, sorted into the cases the manager names.
enum class SystemctlFailure { NotRunning, AccessDenied, NotFound, Masked, Other };
SystemctlFailure classifySystemctlFailure(const std::string& errorText);

}  // namespace zq::manager
