/*
 * Starts test programs as child processes and reads what they print. runProgram runs a program to
 * its end, reading its stdout and stderr together until both close or a deadline passes.
 * EmuProcess starts fa-emu, reads its stdout until the ready line, and takes each register's TCP
 * port and serial and the control port from the lines before it. After that, control() sends one
 * JSON request per line over a single TCP connection, opened on first use, and stop(), also run by
 * the destructor, ends the process. ScratchDir gives each test its own folder for the pty, the
 * journal and the state file.
 */
#pragma once
// The real fa-emu process for the tests: started with its options in a
// temporary folder, its endpoints read from the lines it announces, driven
// through its control interface, stopped with SIGTERM.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/tcp_socket.h"

// posix_spawn is given this so the children inherit the test's environment.
extern char** environ;

namespace zq::test {

class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    // Two random_device draws go into the folder name, so tests running at the same time do not
    // share a folder.
    path_ = std::filesystem::temp_directory_path() /
            ("faemu-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    // This is the error_code overload, so a failed removal does not throw from the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  // Only builds the path. Nothing is created.
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string base() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Output of a finished program.
struct ProcessResult {
  // Stays -1 when the child did not exit normally, for example when it was killed.
  int exitCode = -1;
  std::string out, err;
};

// Runs a program to its end, capturing both outputs (small outputs only).
inline ProcessResult runProgram(const std::vector<std::string>& args, int timeoutMs = 30000) {
  int outPipe[2], errPipe[2];
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's stdout and stderr go to the pipes' write ends, and the child closes the read ends
  // it inherited.
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&fa, outPipe[0]);
  posix_spawn_file_actions_addclose(&fa, errPipe[0]);
  std::vector<char*> argv;
  // posix_spawn takes non-const char pointers. The strings in args outlive the call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so args[0] must be a path to the program.
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + args[0]);
  // The parent then closes its own write ends. Otherwise read would never return 0, because the
  // parent would keep each pipe open.
  posix_spawn_file_actions_destroy(&fa);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ProcessResult r;
  // Both pipes are polled together, so a child that fills one pipe is not blocked while the other
  // is being read.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    // The 100 ms poll timeout makes the loop check the deadline regularly, even when the child
    // prints nothing.
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is accepted as well, because a closed pipe may report only the hangup. The read
      // then returns 0, and that stream counts as finished.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll ignores entries with a negative fd, so a finished stream is not polled again.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  // A child that is still writing at the deadline is killed, so waitpid returns.
  if (open > 0) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // WEXITSTATUS means something only after a normal exit.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The fa-emu program: FA_EMU_PATH where the build gives it, else $FA_EMU.
inline std::string faEmuProgram() {
#ifdef FA_EMU_PATH
  return FA_EMU_PATH;
#else
  // The program's path can come from $FA_EMU when the build does not define FA_EMU_PATH.
  if (const char* env = std::getenv("FA_EMU")) return env;
  // Programs of the build tree (bench/, tests/...) find it beside them.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  // Otherwise it is found from the running executable: for build/tests/x this gives
  // build/tools/fa-emu/fa-emu. This relies on /proc, so it works only on Linux.
  return (self.parent_path().parent_path() / "tools" / "fa-emu" / "fa-emu").string();
#endif
}

class EmuProcess {
 public:
  // Extra options besides --port 0 --control 0.
  explicit EmuProcess(std::vector<std::string> options,
                      const std::string& program = faEmuProgram()) {
    // start throws unless the ready line arrives, so a constructed object has its ports and
    // serials.
    start(program, std::move(options));
  }
  ~EmuProcess() { stop(); }
  // Copying is deleted because the object owns the child's pid and pipe, and its destructor stops
  // the child.
  EmuProcess(const EmuProcess&) = delete;
  EmuProcess& operator=(const EmuProcess&) = delete;

  // at() throws std::out_of_range for a register that was never announced.
  int port(int reg = 0) const { return ports_.at(reg); }
  const std::string& serial(int reg = 0) const { return serials_.at(reg); }
  int controlPort() const { return controlPort_; }
  pid_t pid() const { return pid_; }

  // Sends one request and reads until a newline arrives. It throws on a failed send, on 5 seconds
  // with no data, or on a closed connection. Only the first reply line is parsed, which works
  // because each request waits for its reply before the next is sent.
  nlohmann::json control(nlohmann::json request) {
    if (!control_.active()) control_.open("127.0.0.1", controlPort_, 2000);
    const std::string line = request.dump() + "\n";
    if (!control_.sendAll(line.data(), line.size())) throw std::runtime_error("control send");
    std::string reply;
    while (reply.find('\n') == std::string::npos) {
      if (!control_.waitReadable(5000)) throw std::runtime_error("control: no reply");
      char buf[65536];
      const long n = control_.receive(buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("control: closed");
      reply.append(buf, static_cast<std::size_t>(n));
    }
    return nlohmann::json::parse(reply.substr(0, reply.find('\n')));
  }

  // SIGTERM and wait; returns the exit code.
  int stop() {
    // A second call only returns the exit code stored the first time, so calling stop explicitly
    // and then destroying the object is fine.
    if (pid_ <= 0) return exit_;
    control_.close();
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    // The exit code fa-emu gives after SIGTERM, or -1 if it died from a signal.
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_;
  }

 private:
  void start(const std::string& program, std::vector<std::string> options) {
    // With port 0, fa-emu does not take fixed ports. The ports it actually uses are read from the
    // lines it announces.
    std::vector<std::string> args{program, "--port", "0", "--control", "0"};
    args.insert(args.end(), options.begin(), options.end());
    int pipeFd[2];
    if (::pipe(pipeFd) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Only stdout is captured. fa-emu's stderr goes to the test's own stderr.
    posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipeFd[0]);
    std::vector<char*> argv;
    // args is a local non-const copy, so data() gives the char pointers posix_spawn needs.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start fa-emu");
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipeFd[1]);
    out_ = pipeFd[0];
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Throws with the text read so far if the ready line has not arrived within 20 s, or if the
    // pipe closes first.
    while (text.find("fa-emu: ready\n") == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("fa-emu not ready: " + text);
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("fa-emu ended: " + text);
      text.append(buf, static_cast<std::size_t>(n));
    }
    std::istringstream lines(text);
    std::string line;
    // A line counts as a register only if all three fields scan. For example, "fa-emu: register 1
    // tcp HOST:40001 serial S" maps register 1 to port 40001 and serial S. The host, up to the
    // colon, is skipped, and the serial is limited to 63 characters.
    while (std::getline(lines, line)) {
      int reg = 0, port = 0;
      char serial[64] = {0};
      if (std::sscanf(line.c_str(), "fa-emu: register %d tcp %*[^:]:%d serial %63s", &reg, &port,
                      serial) == 3) {
        ports_[reg] = port;
        serials_[reg] = serial;
      }
      // controlPort_ changes only on a line that matches up to the number. Without a control line
      // it stays 0.
      std::sscanf(line.c_str(), "fa-emu: control %*[^:]:%d", &controlPort_);
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int exit_ = -1;
  // Keyed by register number, so port(reg) and serial(reg) both use the number fa-emu announced.
  std::map<int, int> ports_;
  std::map<int, std::string> serials_;
  int controlPort_ = 0;
  TcpSocket control_;
};

// Journal lines as JSON.
inline std::vector<nlohmann::json> readJournal(const std::string& path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

}  // namespace zq::test
