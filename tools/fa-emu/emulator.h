#pragma once
// The emulator process: registers, their links (TCP listeners, a pty), the
// control interface and the journal, served by one epoll loop so that a few
// hundred registers cost a few hundred sockets, not threads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/tcp_socket.h"
#include "tools/fa-emu/faults.h"
#include "tools/fa-emu/fiscal_register.h"
#include "tools/fa-emu/journal.h"
#include "tools/fa-emu/options.h"

namespace zq::faemu {

class Emulator {
 public:
  Emulator(Options options, HostClock clock);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Loads or creates the states, opens the listeners and the pty. Raises
  // zq::Error. `announce` receives one line per endpoint.
  void start(const std::function<void(const std::string&)>& announce);
  // Serves until stop() (safe from a signal handler).
  void run();
  void stop();

  // One control request, answered in JSON (also used by the tests).
  nlohmann::json control(const nlohmann::json& request);

  int registerCount() const { return static_cast<int>(units_.size()); }
  int tcpPort(int index) const;

 private:
  struct Unit {
    Unit(int index, RegisterState s, HostClock clock)
        : index(index), reg(std::move(s), std::move(clock)) {}
    int index;
    FiscalRegister reg;
    FaultPlan faults;
    std::string statePath;
    TcpListener listener;
    int port = 0;
    bool linkUp = true;
    int ptyMaster = -1;
    int ptySlave = -1;  // held open so the master never sees a hang-up
    std::string ptyLink;
  };

  struct Conn {
    int fd = -1;
    int unit = 0;
    bool pty = false;
    std::uint64_t id = 0;
    std::string in, out;
    std::int64_t lastInputMs = 0;
  };
  enum class Role { wake, listener, conn, control, controlConn };

  void addFd(int fd, Role role, int unit, std::uint32_t events);
  void removeConn(int fd);
  void onListener(int unit);
  void onControlListener();
  void onReadable(Conn& c);
  void onControlReadable(Conn& c);
  void handleFrames(Conn& c);
  void handleCommand(Conn& c, std::uint8_t code, const std::string& data);
  void send(Conn& c, const std::string& bytes);
  void flush(Conn& c);
  void runTimers();
  int nextTimeout() const;
  void save(Unit& u);
  Unit& unitFor(const nlohmann::json& request);
  std::string linkName(const Conn& c) const;
  void openPty(Unit& u, const std::string& link,
               const std::function<void(const std::string&)>& announce);

  Options options_;
  HostClock clock_;
  Journal journal_;
  std::vector<std::unique_ptr<Unit>> units_;
  std::map<int, std::unique_ptr<Conn>> conns_;  // by fd
  std::map<int, std::pair<Role, int>> roles_;   // fd -> role, unit
  struct Timer {
    std::int64_t dueMs;
    std::uint64_t connId;
    std::string bytes;
  };
  std::vector<Timer> timers_;
  int epoll_ = -1;
  int wake_[2] = {-1, -1};
  TcpListener control_;
  std::uint64_t nextConnId_ = 1;
  std::atomic<bool> stopping_{false};
};

}  // namespace zq::faemu
