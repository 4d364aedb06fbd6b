// svcctl query|start|stop|watch NAME: asks the service manager about one
// service, or starts/stops it and waits (up to 30 s) for the state to settle,
// or (watch) waits for as long as it runs. Prints the final state: RUNNING,
// STOPPED, START_PENDING, ... or NOT_INSTALLED. Wine ends its services when
// no other Windows program is left: a watch keeps one there.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* stateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
      return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
      return "PAUSE_PENDING";
    case SERVICE_PAUSED:
      return "PAUSED";
    default:
      return "UNKNOWN";
  }
}

// Waits while the service is in one of the given states.
DWORD waitWhile(SC_HANDLE service, DWORD pending, DWORD before = 0) {
  SERVICE_STATUS status{};
  for (int i = 0; i < 300; ++i) {
    if (!QueryServiceStatus(service, &status)) return 0;
    if (status.dwCurrentState != pending && status.dwCurrentState != before) break;
    Sleep(100);
  }
  return status.dwCurrentState;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: svcctl query|start|stop|watch NAME\n");
    return 2;
  }
  const std::string command = argv[1];
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) {
    std::fprintf(stderr, "cannot open the service manager (%lu)\n", GetLastError());
    return 2;
  }
  SC_HANDLE service =
      OpenServiceA(manager, argv[2], SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP);
  if (!service) {
    std::printf("NOT_INSTALLED\n");
    CloseServiceHandle(manager);
    return 1;
  }
  SERVICE_STATUS status{};
  DWORD state = 0;
  if (command == "start") {
    if (!StartServiceA(service, 0, nullptr))
      std::fprintf(stderr, "StartService failed (%lu)\n", GetLastError());
    state = waitWhile(service, SERVICE_START_PENDING);
  } else if (command == "stop") {
    // A stop that was accepted may still read "running" for a moment.
    const bool sent = ControlService(service, SERVICE_CONTROL_STOP, &status);
    if (!sent) std::fprintf(stderr, "ControlService failed (%lu)\n", GetLastError());
    state = waitWhile(service, SERVICE_STOP_PENDING, sent ? SERVICE_RUNNING : 0);
  } else if (command == "watch") {
    for (;;) {
      if (!QueryServiceStatus(service, &status)) break;
      state = status.dwCurrentState;
      if (state != SERVICE_RUNNING && state != SERVICE_START_PENDING) break;
      Sleep(500);
    }
  } else {
    QueryServiceStatus(service, &status);
    state = status.dwCurrentState;
  }
  std::printf("%s\n", stateName(state));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return 0;
}
