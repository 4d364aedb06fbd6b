#pragma once
// The manager's only way to a service: the system's service manager (the
// Windows Service Control Manager, or systemd on Linux). Every operation opens
// and closes its own handles; failures raise zq::Error with the texts of
// service_messages.h.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zq::manager {

struct ServiceInfo {
  std::string exePath;  // native path, double quotes removed
  std::uint32_t startType = 0;
  std::uint32_t currentState = 0;
};

// One refresh's view of the service manager: opened once, asked per service.
class ServiceQuery {
 public:
  virtual ~ServiceQuery() = default;
  // Empty when the service cannot be opened (not installed, no access).
  virtual std::optional<ServiceInfo> query(const std::string& serviceName) = 0;
};

class ServiceController {
 public:
  virtual ~ServiceController() = default;
  // Raises the "Невозможно открыть Service Control Manager: ..." message.
  virtual std::unique_ptr<ServiceQuery> openQuery() = 0;
  // Both return the last state observed by the wait rule.
  virtual std::uint32_t StartServiceAndWait(const std::string& serviceName, int timeoutMs) = 0;
  virtual std::uint32_t StopServiceAndWait(const std::string& serviceName, std::uint32_t control,
                                           int timeoutMs) = 0;
  // Changes the start type only; every other setting stays.
  virtual void SetServiceStartType(const std::string& serviceName, std::uint32_t startType) = 0;
};

// How the backends wait for a start or stop to settle; tests shorten the
// poll and drive the clock.
struct WaitTiming {
  std::chrono::milliseconds poll{100};
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: sleep the thread
};

// The waiting rule after a start or stop: until more than timeoutMs have
// passed or the state is stopped, running or paused, sleep one poll and ask
// again. known is the state received with the request (none after a start).
std::uint32_t waitForSettledState(std::optional<std::uint32_t> known,
                                  const std::function<std::uint32_t()>& queryState, int timeoutMs,
                                  const WaitTiming& timing = {});

struct ControllerOptions {
  // systemd: the command that stands for systemctl, with its leading
  // arguments (for instance a daemonless replacement with its --root).
  std::vector<std::string> systemctl{"systemctl"};
  WaitTiming timing;
};

// The backend of this platform.
std::unique_ptr<ServiceController> makeServiceController(const ControllerOptions& options = {});

}  // namespace zq::manager
