/*
 * Runs the program as a Windows service and registers or removes it with the service manager.
 * runService fills the file-level globals and hands control to the dispatcher, which calls
 * serviceMain on its own thread and controlHandler for control requests. serviceMain blocks on
 * gStopped until the handler sets it. It then runs the stop callback on a helper thread while it
 * keeps reporting stop-pending. Every status report goes through setState under gStatusLock, so
 * both threads share one SERVICE_STATUS.
 */
#include <windows.h>

#include <cstdio>
#include <mutex>

#include "common/platform.h"
#include "service/service_host.h"

namespace zq::service {

namespace {

// The dispatcher calls back through plain functions; they reach the service
// through these, set once before the dispatcher starts.
const ServiceIdentity* gIdentity = nullptr;
const ServiceCallbacks* gCallbacks = nullptr;
SERVICE_STATUS_HANDLE gStatusHandle = nullptr;
// Kept between reports so that dwCheckPoint keeps counting: start-pending reports 1 and running
// resets it to 0. The handler's stop-pending then gives 1, and each later second of stopping gives
// 2, 3 and so on.
SERVICE_STATUS gStatus{};
std::mutex gStatusLock;
HANDLE gStopped = nullptr;

void setState(DWORD state, DWORD waitHint = 0) {
  std::lock_guard<std::mutex> guard(gStatusLock);
  gStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  gStatus.dwCurrentState = state;
  // Only a running service accepts stop and shutdown, so neither arrives while the service is
  // starting or already stopping.
  gStatus.dwControlsAccepted =
      state == SERVICE_RUNNING ? (SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN) : 0;
  gStatus.dwWin32ExitCode = NO_ERROR;
  gStatus.dwWaitHint = waitHint;
  if (state == SERVICE_RUNNING || state == SERVICE_STOPPED)
    gStatus.dwCheckPoint = 0;
  else
    ++gStatus.dwCheckPoint;
  SetServiceStatus(gStatusHandle, &gStatus);
}

DWORD WINAPI controlHandler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // Report the stop as pending before answering, so whoever sent it
      // never reads a plain "running" after its own stop request.
      setState(SERVICE_STOP_PENDING, static_cast<DWORD>(gIdentity->waitHintMs));
      SetEvent(gStopped);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI serviceMain(DWORD, LPSTR*) {
  gStatusHandle = RegisterServiceCtrlHandlerExA(gIdentity->name.c_str(), controlHandler, nullptr);
  // Without a status handle nothing can be reported, so the service returns without ever reaching
  // the start callback.
  if (!gStatusHandle) return;
  setState(SERVICE_START_PENDING, static_cast<DWORD>(gIdentity->waitHintMs));
  gCallbacks->start();
  setState(SERVICE_RUNNING);
  WaitForSingleObject(gStopped, INFINITE);
  // The stop handler waits for every thread; keep the manager informed
  // while it does, since a stop can take as long as a server call.
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The lambda captures nothing, so it converts to a thread-start function; done is passed to it
  // as its argument.
  HANDLE stopper = CreateThread(
      nullptr, 0,
      [](void* event) -> DWORD {
        gCallbacks->stop();
        SetEvent(static_cast<HANDLE>(event));
        return 0;
      },
      done, 0, nullptr);
  while (WaitForSingleObject(done, 1000) == WAIT_TIMEOUT)
    setState(SERVICE_STOP_PENDING, static_cast<DWORD>(gIdentity->waitHintMs));
  WaitForSingleObject(stopper, INFINITE);
  CloseHandle(stopper);
  CloseHandle(done);
  setState(SERVICE_STOPPED);
}

// Successes are dropped when silent. Otherwise a console gets the text on stdout or stderr, and
// without a console a message box is shown unless silent. A silent failure without a console is
// therefore not shown at all.
void report(bool silent, bool ok, const std::string& text) {
  if (silent && ok) return;
  if (GetConsoleWindow()) {
    std::fprintf(ok ? stdout : stderr, "%s\n", text.c_str());
  } else if (!silent) {
    MessageBoxA(nullptr, text.c_str(), "ZQ Cash Server", ok ? MB_ICONINFORMATION : MB_ICONERROR);
  }
}

std::string lastErrorText() { return systemErrorText(static_cast<int>(GetLastError())); }

}  // namespace

int runService(const ServiceIdentity& identity, const ServiceCallbacks& callbacks) {
  gIdentity = &identity;
  gCallbacks = &callbacks;
  gStopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The dispatcher table takes a non-const char pointer, so the name is copied into a local string
  // that outlives the call.
  std::string name = identity.name;
  SERVICE_TABLE_ENTRYA table[] = {{name.data(), serviceMain}, {nullptr, nullptr}};
  // Blocks until the service has stopped. It fails when the process was not started by the service
  // manager, for example when it is run from a console.
  if (!StartServiceCtrlDispatcherA(table)) {
    std::fprintf(stderr,
                 "%s runs as a Windows service; install it with INSTALL and start it with the "
                 "service manager (%s).\n",
                 identity.displayName.c_str(), lastErrorText().c_str());
    return 1;
  }
  return 0;
}

std::string defaultUnitDir() { return std::string(); }

int installService(const ServiceIdentity& identity, const InstallOptions& options) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) {
    report(options.silent, false, "Cannot open the service manager: " + lastErrorText());
    return 1;
  }
  // Quoted so that a path containing spaces is taken as one program name.
  const std::string command = "\"" + options.executable + "\"";
  SC_HANDLE service = CreateServiceA(manager, identity.name.c_str(), identity.displayName.c_str(),
                                     SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                     nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!service) {
    report(options.silent, false, "Service installation failed: " + lastErrorText());
    CloseServiceHandle(manager);
    return 1;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  report(options.silent, true, "Service installed successfully");
  return 0;
}

int uninstallService(const ServiceIdentity& identity, const InstallOptions& options) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) {
    report(options.silent, false, "Cannot open the service manager: " + lastErrorText());
    return 1;
  }
  SC_HANDLE service = OpenServiceA(manager, identity.name.c_str(), SERVICE_ALL_ACCESS);
  const bool ok = service && DeleteService(service);
  // The error text is taken before the handles are closed, since those calls can change the last
  // error.
  const std::string error = ok ? std::string() : lastErrorText();
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (!ok) {
    report(options.silent, false, "Service uninstallation failed: " + error);
    return 1;
  }
  report(options.silent, true, "Service uninstalled successfully");
  return 0;
}

}  // namespace zq::service
