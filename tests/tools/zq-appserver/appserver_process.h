/*
 * Starts the zq-appserver binary as a child process with posix_spawn. It runs in a new mkdtemp
 * directory that holds a users file and the log, with port 0 given for both the service and the
 * control port. The constructor blocks until the child prints its first stdout line and takes the
 * ports the server chose from it, so port() and control() are valid as soon as construction
 * returns. stop() sends SIGTERM and reaps the child. The destructor does the same if the child is
 * still known, then deletes the directory.
 */
#pragma once
// The real zq-appserver process for tests and benchmarks: started in a fresh
// temporary directory on free ports, talked to through its control port,
// stopped with SIGTERM.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/zq-appserver/control_client.h"

// The POSIX process environment, handed to posix_spawn so the child inherits the test's variables,
// ZQ_APPSERVER among them.
extern char** environ;

// Tests get the path from the build; elsewhere it is taken from
// ZQ_APPSERVER, or from the usual place in the build tree.
#ifndef ZQ_APPSERVER_PATH
#define ZQ_APPSERVER_PATH zq::appserver::testing::defaultAppServerPath()
#endif

namespace zq::appserver::testing {

// ZQ_APPSERVER wins. Otherwise the path is built two levels up from the running executable. If
// /proc/self/exe cannot be read, self is empty and the relative path
// "tools/zq-appserver/zq-appserver" is returned as it is.
inline std::string defaultAppServerPath() {
  if (const char* env = std::getenv("ZQ_APPSERVER")) return env;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "tools/zq-appserver/zq-appserver").string();
}

class AppServerProcess {
 public:
  // extra: more command-line options. A user "cashier" with password
  // "secret-pw" is always there.
  explicit AppServerProcess(std::vector<std::string> extra = {}) {
    char tmpl[] = "/tmp/zq-appserver-test-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in tmpl itself, so tmpl then holds the directory's
    // name.
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    // The users file also has a comment line and a second user whose password is not ASCII.
    std::ofstream(dir_ + "/users") << "cashier:secret-pw\n# comment\nadmin:другой\n";
    std::vector<std::string> args = {std::string(ZQ_APPSERVER_PATH),
                                     "--port",
                                     "0",
                                     "--control-port",
                                     "0",
                                     "--users",
                                     dir_ + "/users",
                                     "--log",
                                     dir_ + "/appserver.log",
                                     "--hash-iterations",
                                     "1000"};
    args.insert(args.end(), extra.begin(), extra.end());
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // In the child, stdout becomes the pipe's write end and the read end is closed, so the start
    // line reaches only this process.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn does not search PATH, so argv[0] must be a usable path to the binary.
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's copy of the write end is closed, so if the child dies, read returns 0 and the
    // start loop throws instead of waiting.
    close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start zq-appserver");
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c;
    while (line.find('\n') == std::string::npos) {
      // Reads one byte at a time until a newline, waiting up to 10 seconds for each byte. A
      // timeout, a poll error or end of file ends the start with the log's contents in the
      // message.
      if (poll(&p, 1, 10000) <= 0 || read(out[0], &c, 1) != 1) {
        close(out[0]);
        throw std::runtime_error("zq-appserver did not start: " + log());
      }
      line.push_back(c);
    }
    close(out[0]);
    // Both numbers must parse from the start line, or construction fails with the line in the
    // message.
    if (std::sscanf(line.c_str(), "zq-appserver ready port=%d control=%d", &port_, &controlPort_) !=
        2)
      throw std::runtime_error("unexpected start line: " + line);
  }

  ~AppServerProcess() {
    if (pid_ > 0) stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  int port() const { return port_; }
  std::string portText() const { return std::to_string(port_); }
  int controlPort() const { return controlPort_; }
  const std::string& dir() const { return dir_; }
  pid_t pid() const { return pid_; }

  nlohmann::json control(const nlohmann::json& cmd, int timeoutMs = 15000) const {
    return controlRequest("127.0.0.1", controlPort_, cmd, timeoutMs);
  }

  // waitpid with WNOHANG returns 0 only while the child runs. If it has exited, the call reaps it,
  // and alive is false from then on.
  bool alive() const {
    int status = 0;
    return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
  }

  // Reads the whole log file. If the file is missing, the result is empty.
  std::string log() const {
    std::ifstream in(dir_ + "/appserver.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Returns the wait status (a clean stop is WIFEXITED with 0).
  int stop() {
    int status = -1;
    if (pid_ <= 0) return status;
    kill(pid_, SIGTERM);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  int controlPort_ = 0;
};

}  // namespace zq::appserver::testing
