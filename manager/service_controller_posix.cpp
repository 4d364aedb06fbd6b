// systemd through the systemctl command: the same command line works with a
// real systemd and with a daemonless replacement (containers, tests), and it
// brings systemd's own access checks (polkit) with it.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "common/error.h"
#include "manager/service_controller.h"
#include "manager/service_messages.h"
#include "manager/systemd_units.h"

// The spawned systemctl receives this process's environment unchanged, passed explicitly to
// posix_spawnp.
extern char** environ;

namespace zq::manager {
namespace {

// exitCode stays -1 when systemctl could not be spawned at all; callers then treat it like any
// nonzero exit and classify the text in err.
struct Result {
  int exitCode = -1;
  std::string out, err;
};

// Owns both ends of one pipe. closeFd resets an end to -1, so an end closed early by run() is not
// closed again by the destructor.
class Pipe {
 public:
  Pipe() {
    if (::pipe(fds_) != 0) throw Error("cannot run systemctl: no pipe");
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  int read() const { return fds_[0]; }
  int write() const { return fds_[1]; }
  void closeRead() { closeFd(fds_[0]); }
  void closeWrite() { closeFd(fds_[1]); }

 private:
  static void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

// Spawns the command with its stdout and stderr each sent into a pipe, collects both texts and
// returns them with the exit code.
Result run(const std::vector<std::string>& command) {
  Pipe out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the write ends become fds 1 and 2, and the read ends are closed so the child
  // does not hold them.
  posix_spawn_file_actions_adddup2(&actions, out.write(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write(), 2);
  posix_spawn_file_actions_addclose(&actions, out.read());
  posix_spawn_file_actions_addclose(&actions, err.read());
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH for argv[0], so the first element of the command may be a bare
  // name; rc is the spawn's error number, not errno.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw Error("cannot run systemctl: " + command[0] + " (" + std::to_string(rc) + ")");
  // The parent closes its own write ends; while it still holds one, read() could never see end of
  // file on that pipe.
  out.closeWrite();
  err.closeWrite();
  Result result;
  // Read until systemctl has exited and its pipes are drained. A service it
  // starts may inherit the pipes and keep them open, so their end is not
  // waited for.
  ::fcntl(out.read(), F_SETFL, O_NONBLOCK);
  ::fcntl(err.read(), F_SETFL, O_NONBLOCK);
  // A pipe that reaches end of file gets fd -1 below; poll ignores negative descriptors and the
  // read loop skips them.
  std::array<pollfd, 2> fds{{{out.read(), POLLIN, 0}, {err.read(), POLLIN, 0}}};
  std::string* sinks[2] = {&result.out, &result.err};
  int status = 0;
  bool exited = false;
  for (;;) {
    if (!exited) {
      // The check does not block while the child runs; a waitpid error other than EINTR also
      // counts as exited, so the loop cannot wait on a child it can no longer reap.
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      exited = done == pid || (done < 0 && errno != EINTR);
    }
    ::poll(fds.data(), fds.size(), exited ? 0 : 20);
    // poll waits up to 20 ms while systemctl runs and not at all after it exits; the reads are
    // nonblocking, so an empty pipe gives -1 and is simply tried again.
    bool gotData = false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        gotData = true;
      } else if (n == 0) {
        fds[i].fd = -1;
      }
    }
    // After the exit, the first pass that reads nothing ends the loop. For example, 6000 bytes
    // left in a pipe are read as 4096 and 1904, and the third, empty pass breaks even if an
    // inherited writer keeps the pipe open.
    if (exited && !gotData) break;
    // Both pipes closed before the exit was seen: block on waitpid, retrying on EINTR, to collect
    // the status.
    if (fds[0].fd < 0 && fds[1].fd < 0) {
      while (!exited && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
  }
  // A normal exit keeps its status; a child killed by a signal gives 128 plus the signal number,
  // for example 143 for SIGTERM.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// The first line of what systemctl said, for failures nobody sorted.
std::string firstLine(const std::string& text) {
  // With no newline, find returns npos and the whole text is kept; text starting with a newline
  // gives an empty line and the fallback.
  std::string line = text.substr(0, text.find('\n'));
  return line.empty() ? "systemctl failed." : line;
}

// Serves as both controller and query, since each operation simply runs systemctl again and holds
// nothing open between calls.
class SystemdController : public ServiceController, public ServiceQuery {
 public:
  explicit SystemdController(const ControllerOptions& options)
      : systemctl_(options.systemctl), timing_(options.timing) {}

  // The view refers to this controller and must not outlive it.
  std::unique_ptr<ServiceQuery> openQuery() override { return std::make_unique<QueryView>(*this); }

  std::optional<ServiceInfo> query(const std::string& serviceName) override {
    const auto values = show(serviceName, /*forQuery=*/true);
    if (!values) return std::nullopt;
    ServiceInfo info;
    info.currentState = stateFromActiveState(valueOf(*values, "ActiveState"));
    info.startType = startTypeFromUnitFileState(valueOf(*values, "UnitFileState"));
    // The unit file text supplies the executable path; any failure of cat becomes the query-config
    // error.
    const Result unit = systemctl({"cat", unitNameFor(serviceName)});
    if (unit.exitCode != 0) throw Error(queryConfigMessage(0));
    info.exePath = execPathFromUnitText(unit.out);
    return info;
  }

  std::uint32_t StartServiceAndWait(const std::string& serviceName, int timeoutMs) override {
    requireUnit(serviceName);
    // --no-block makes systemctl return once the job is queued; the settling is observed by
    // polling the unit's state afterwards.
    const Result r = systemctl({"start", "--no-block", unitNameFor(serviceName)});
    if (r.exitCode != 0) {
      switch (classifySystemctlFailure(r.err)) {
        case SystemctlFailure::NotRunning:
          throw Error(openManagerMessage());
        case SystemctlFailure::AccessDenied:
          throw Error(startFailureMessage(kErrorAccessDenied));
        case SystemctlFailure::NotFound:
          throw Error(openServiceMessage(kErrorServiceDoesNotExist));
        case SystemctlFailure::Masked:
          throw Error(startFailureMessage(1058));
        case SystemctlFailure::Other:
          throw Error(firstLine(r.err));
      }
    }
    // A start passes no known state, so the wait always polls at least once.
    return waitForSettledState(
        std::nullopt, [&] { return currentState(serviceName); }, timeoutMs, timing_);
  }

  std::uint32_t StopServiceAndWait(const std::string& serviceName, std::uint32_t control,
                                   int timeoutMs) override {
    // Only a plain stop can be expressed with systemctl; any other control code is refused before
    // systemd is asked.
    if (control != kControlStop) throw Error(controlFailureMessage(87));
    const std::uint32_t before = requireUnit(serviceName);
    // systemd stops a stopped unit without complaint; the operator is told
    // as the Windows service manager would tell him.
    if (before == kStopped) throw Error(controlFailureMessage(1062));
    const Result r = systemctl({"stop", "--no-block", unitNameFor(serviceName)});
    if (r.exitCode != 0) {
      switch (classifySystemctlFailure(r.err)) {
        case SystemctlFailure::NotRunning:
          throw Error(openManagerMessage());
        case SystemctlFailure::AccessDenied:
          throw Error(controlFailureMessage(kErrorAccessDenied));
        case SystemctlFailure::NotFound:
          throw Error(openServiceMessage(kErrorServiceDoesNotExist));
        default:
          throw Error(firstLine(r.err));
      }
    }
    // The state read right after the stop request plays the part of the status that the Windows
    // stop call returns.
    return waitForSettledState(
        currentState(serviceName), [&] { return currentState(serviceName); }, timeoutMs, timing_);
  }

  void SetServiceStartType(const std::string& serviceName, std::uint32_t startType) override {
    requireUnit(serviceName);
    const Result r =
        systemctl({startType == kAutoStart ? "enable" : "disable", unitNameFor(serviceName)});
    if (r.exitCode != 0) {
      switch (classifySystemctlFailure(r.err)) {
        case SystemctlFailure::NotRunning:
          throw Error(openManagerMessage());
        case SystemctlFailure::AccessDenied:
          throw Error(changeConfigMessage(kErrorAccessDenied));
        case SystemctlFailure::NotFound:
          throw Error(openServiceMessage(kErrorServiceDoesNotExist));
        default:
          throw Error(changeConfigMessage(0) + " " + firstLine(r.err));
      }
    }
  }

 private:
  // A refresh's query: the controller itself, which holds no handles.
  class QueryView : public ServiceQuery {
   public:
    explicit QueryView(SystemdController& owner) : owner_(owner) {}
    std::optional<ServiceInfo> query(const std::string& name) override {
      return owner_.query(name);
    }

   private:
    SystemdController& owner_;
  };

  // Appends args to the configured command prefix. A spawn failure is turned into a Result with
  // exitCode -1 and its message in err, so callers report it through their usual classification.
  Result systemctl(std::vector<std::string> args) const {
    std::vector<std::string> command = systemctl_;
    command.insert(command.end(), args.begin(), args.end());
    try {
      return run(command);
    } catch (const Error& e) {
      Result failed;
      failed.err = e.what();
      return failed;
    }
  }

  // A missing key yields an empty string, which the state and start-type mappings then receive.
  static std::string valueOf(const std::map<std::string, std::string>& values, const char* key) {
    const auto it = values.find(key);
    return it == values.end() ? "" : it->second;
  }

  // The unit's properties; empty when systemd does not know the unit.
  std::optional<std::map<std::string, std::string>> show(const std::string& serviceName,
                                                         bool forQuery) const {
    const Result r = systemctl({"show", unitNameFor(serviceName)});
    if (r.exitCode != 0) {
      switch (classifySystemctlFailure(r.err)) {
        case SystemctlFailure::NotRunning:
          if (forQuery)
            throw Error(openManagerForQueryMessage(std::string("systemd is not running")));
          throw Error(openManagerMessage());
        case SystemctlFailure::AccessDenied:
          if (forQuery) throw Error(openManagerForQueryMessage(kErrorAccessDenied));
          throw Error(openServiceMessage(kErrorAccessDenied));
        // Any other failure, including not-found and masked units, means the unit is treated as
        // unknown.
        default:
          return std::nullopt;
      }
    }
    auto values = parseShowOutput(r.out);
    const std::string load = valueOf(values, "LoadState");
    // A successful show can still describe a unit systemd does not have; an empty or not-found
    // LoadState counts as unknown.
    if (load.empty() || load == "not-found") return std::nullopt;
    return values;
  }

  // Fails as "service does not exist" for an unknown unit, otherwise returns its current state.
  std::uint32_t requireUnit(const std::string& serviceName) const {
    const auto values = show(serviceName, false);
    if (!values) throw Error(openServiceMessage(kErrorServiceDoesNotExist));
    return stateFromActiveState(valueOf(*values, "ActiveState"));
  }

  // Polled during the waits; a unit that disappears meanwhile raises the query-status error.
  std::uint32_t currentState(const std::string& serviceName) const {
    const auto values = show(serviceName, false);
    if (!values) throw Error(queryStatusMessage(0));
    return stateFromActiveState(valueOf(*values, "ActiveState"));
  }

  std::vector<std::string> systemctl_;
  WaitTiming timing_;
};

}  // namespace

std::unique_ptr<ServiceController> makeServiceController(const ControllerOptions& options) {
  return std::make_unique<SystemdController>(options);
}

}  // namespace zq::manager
