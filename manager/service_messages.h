#pragma once
// The texts raised by the service operations, keyed by the system's error
// code. Callers (and the operator) see exactly these texts, so every backend
// builds its messages here. Texts are CP1251.

#include <cstdint>
#include <string>

namespace zq::manager {

// Service states as the service manager reports them.
enum ServiceState : std::uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
  kContinuePending = 5,
  kPausePending = 6,
  kPaused = 7,
};

// Start types.
inline constexpr std::uint32_t kAutoStart = 2;
inline constexpr std::uint32_t kDemandStart = 3;
inline constexpr std::uint32_t kDisabledStart = 4;

// The only control code the manager sends.
inline constexpr std::uint32_t kControlStop = 1;

// Error codes the backends report (the Win32 values; the systemd backend
// translates its failures into the nearest of them).
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorServiceDoesNotExist = 1060;

// Opening the manager for the tree's query: "Невозможно открыть Service
// Control Manager: " + reason + ".".
std::string openManagerForQueryMessage(std::uint32_t code);
// The same for a reason given as text (the systemd backend's own words).
std::string openManagerForQueryMessage(const std::string& reason);
// Opening the manager for start, stop and start-type changes.
std::string openManagerMessage();
std::string openServiceMessage(std::uint32_t code);
std::string queryConfigMessage(std::uint32_t code);
std::string queryStatusMessage(std::uint32_t code);
std::string startFailureMessage(std::uint32_t code);
std::string controlFailureMessage(std::uint32_t code);
std::string changeConfigMessage(std::uint32_t code);

}  // namespace zq::manager
