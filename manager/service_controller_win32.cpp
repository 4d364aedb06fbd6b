// The Service Control Manager of the local computer, with the access rights
// each operation needs and no more.

#include <windows.h>

#include <vector>

#include "common/error.h"
#include "manager/service_controller.h"
#include "manager/service_messages.h"

namespace zq::manager {
namespace {

// Closes a service or manager handle on every path.
class ScHandle {
 public:
  // Takes ownership of the handle; copying is deleted so each handle is closed exactly once.
  explicit ScHandle(SC_HANDLE handle = nullptr) : handle_(handle) {}
  ~ScHandle() {
    if (handle_) CloseServiceHandle(handle_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

// Each operation opens the manager or service with only the rights listed in these masks.
constexpr DWORD kManagerAccess = SC_MANAGER_ENUMERATE_SERVICE;                            // 0x0004
constexpr DWORD kQueryAccess = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS;               // 0x0005
constexpr DWORD kStartAccess = SERVICE_START | SERVICE_QUERY_STATUS;                      // 0x0014
constexpr DWORD kStopAccess = SERVICE_STOP | SERVICE_INTERROGATE | SERVICE_QUERY_STATUS;  // 0x00A4
constexpr DWORD kConfigAccess = SERVICE_CHANGE_CONFIG;                                    // 0x0002
// QueryServiceConfigA fails when the configuration needs more than this many bytes, and that
// failure is raised as the query-config error.
constexpr DWORD kConfigBufferSize = 8192;

// Drops every double quote anywhere in the text, not only surrounding ones; a null pointer gives
// an empty string. For example "C:\a b\x.exe" -s becomes C:\a b\x.exe -s.
std::string withoutQuotes(const char* text) {
  std::string result;
  for (const char* p = text; p && *p; ++p)
    if (*p != '"') result += *p;
  return result;
}

std::uint32_t queryState(SC_HANDLE service) {
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service, &status)) throw Error(queryStatusMessage(GetLastError()));
  return status.dwCurrentState;
}

class ScmQuery : public ServiceQuery {
 public:
  // Owns the manager handle and closes it when the query is destroyed; each query() opens and
  // closes its own service handle.
  explicit ScmQuery(SC_HANDLE manager) : manager_(manager) {}

  std::optional<ServiceInfo> query(const std::string& serviceName) override {
    ScHandle service(OpenServiceA(manager_.get(), serviceName.c_str(), kQueryAccess));
    // Any failure to open the service, whatever the reason, reports the service as absent instead
    // of raising.
    if (!service) return std::nullopt;
    std::vector<unsigned char> buffer(kConfigBufferSize);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    DWORD needed = 0;
    if (!QueryServiceConfigA(service.get(), config, kConfigBufferSize, &needed))
      throw Error(queryConfigMessage(GetLastError()));
    ServiceInfo info;
    info.exePath = withoutQuotes(config->lpBinaryPathName);
    info.startType = config->dwStartType;
    info.currentState = queryState(service.get());
    return info;
  }

 private:
  ScHandle manager_;
};

class ScmController : public ServiceController {
 public:
  explicit ScmController(const ControllerOptions& options) : timing_(options.timing) {}

  // The manager handle opened here is handed to the query object, which keeps it open across all
  // the services of one refresh.
  std::unique_ptr<ServiceQuery> openQuery() override {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, kManagerAccess);
    if (!manager) throw Error(openManagerForQueryMessage(GetLastError()));
    return std::make_unique<ScmQuery>(manager);
  }

  std::uint32_t StartServiceAndWait(const std::string& serviceName, int timeoutMs) override {
    // The service handle is destroyed before the manager handle, reverse of declaration order.
    ScHandle manager(openManager());
    ScHandle service(openService(manager, serviceName, kStartAccess));
    if (!StartServiceA(service.get(), 0, nullptr)) throw Error(startFailureMessage(GetLastError()));
    // The lambda captures the service handle by reference; it stays open because the wait finishes
    // before this method returns.
    return waitForSettledState(
        std::nullopt, [&] { return queryState(service.get()); }, timeoutMs, timing_);
  }

  std::uint32_t StopServiceAndWait(const std::string& serviceName, std::uint32_t control,
                                   int timeoutMs) override {
    ScHandle manager(openManager());
    ScHandle service(openService(manager, serviceName, kStopAccess));
    SERVICE_STATUS status{};
    // The control code is passed through unchanged, and the status ControlService returns becomes
    // the wait's known state.
    if (!ControlService(service.get(), control, &status))
      throw Error(controlFailureMessage(GetLastError()));
    return waitForSettledState(
        status.dwCurrentState, [&] { return queryState(service.get()); }, timeoutMs, timing_);
  }

  void SetServiceStartType(const std::string& serviceName, std::uint32_t startType) override {
    ScHandle manager(openManager());
    ScHandle service(openService(manager, serviceName, kConfigAccess));
    // SERVICE_NO_CHANGE for the service type and error control and null for every string keep
    // those settings as they are.
    if (!ChangeServiceConfigA(service.get(), SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
      throw Error(changeConfigMessage(GetLastError()));
  }

 private:
  static SC_HANDLE openManager() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, kManagerAccess);
    // Unlike openQuery, this failure message carries no error code.
    if (!manager) throw Error(openManagerMessage());
    return manager;
  }
  static SC_HANDLE openService(const ScHandle& manager, const std::string& name, DWORD access) {
    SC_HANDLE service = OpenServiceA(manager.get(), name.c_str(), access);
    if (!service) throw Error(openServiceMessage(GetLastError()));
    return service;
  }

  WaitTiming timing_;
};

}  // namespace

std::unique_ptr<ServiceController> makeServiceController(const ControllerOptions& options) {
  return std::make_unique<ScmController>(options);
}

}  // namespace zq::manager
