/*
 * Helpers that give the serial code a real terminal device. Pty opens a pseudo-terminal master and
 * keeps the slave's path; the test talks on the master while the code under test opens the slave.
 * BaseDir makes a temporary folder with a ports subfolder and places COMn symbolic links there, so
 * a link to the slave makes the pty appear as a numbered port. Each removes what it made in its
 * destructor.
 */
#pragma once
// A pseudo-terminal pair standing in for a serial cable: the port under test
// opens the slave (through <base>/ports/COMn), the test talks on the master.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace ptytest {

class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      throw std::runtime_error("no pty");
    // ptsname returns a shared static buffer, so its text is copied into the string at once.
    slave_ = ::ptsname(master_);
  }
  ~Pty() { ::close(master_); }
  const std::string& slavePath() const { return slave_; }

  void write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // write may accept fewer bytes than offered, so the loop resumes after the part already
      // written.
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) throw std::runtime_error("pty write");
      done += static_cast<std::size_t>(n);
    }
  }
  // Up to n bytes arriving within timeoutMs.
  std::string read(std::size_t n, int timeoutMs) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
      // Recomputed every round so the whole read never waits past the one deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[512];
      // Reads no more than is still wanted, so bytes past n stay for a later call.
      const ssize_t got = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

// A temporary base folder with a ports/ subfolder.
class BaseDir {
 public:
  BaseDir() {
    char tmpl[] = "/tmp/zq-ports-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
    std::filesystem::create_directory(path_ / "ports");
  }
  ~BaseDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  std::string path() const { return path_.string(); }
  void link(int comNumber, const std::string& target) const {
    std::filesystem::create_symlink(target, path_ / "ports" / ("COM" + std::to_string(comNumber)));
  }

 private:
  std::filesystem::path path_;
};

}  // namespace ptytest
