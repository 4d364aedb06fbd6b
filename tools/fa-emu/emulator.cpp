/*
 * Emulates one or more registers behind a single epoll instance. start builds each Unit from a
 * state file or from defaults and opens its TCP listener. It also sets up an optional pty for
 * register 0 and a control listener, and roles_ tells run what each descriptor is. run accepts
 * connections and buffers bytes per connection. It decodes frames into commands for the unit's
 * register and sends answers through flush, which keeps what the socket cannot take and asks for
 * EPOLLOUT. Per-unit faults can drop, corrupt, delay or replace answers; delayed answers wait in
 * timers_ keyed by connection id. stop sets a flag and wakes the loop through a pipe.
 */
#include "tools/fa-emu/emulator.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/clock.h"
#include "common/error.h"
#include "driver/error_codes.h"
#include "driver/frame.h"

namespace zq::faemu {

namespace fs = std::filesystem;

namespace {

// Adds O_NONBLOCK while keeping the descriptor's other status flags.
void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Must be called right after the failing call, before anything else can change errno.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// A frame waiting longer than this for its remaining bytes on the serial line
// is noise: the register forgets it, as a real one does after a pause.
constexpr std::int64_t kSerialGapMs = 1000;

}  // namespace

Emulator::Emulator(Options options, HostClock clock)
    : options_(std::move(options)), clock_(std::move(clock)) {}

// A descriptor of -1 means it was never opened. The pty symlink is removed with an error_code, so
// a missing link does not throw here.
Emulator::~Emulator() {
  for (auto& [fd, c] : conns_) ::close(fd);
  for (auto& u : units_) {
    if (u->ptyMaster >= 0) ::close(u->ptyMaster);
    if (u->ptySlave >= 0) ::close(u->ptySlave);
    if (!u->ptyLink.empty()) {
      std::error_code ec;
      fs::remove(u->ptyLink, ec);
    }
  }
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
  if (epoll_ >= 0) ::close(epoll_);
}

int Emulator::tcpPort(int index) const { return units_.at(index)->port; }

// The epoll event carries only the fd; the role and unit are looked up in roles_ when the event
// arrives.
void Emulator::addFd(int fd, Role role, int unit, std::uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) throw Error(systemError("epoll_ctl"));
  roles_[fd] = {role, unit};
}

// epoll_ and the wake pipe come first because every addFd needs epoll_. The journal is opened only
// if none is active yet.
void Emulator::start(const std::function<void(const std::string&)>& announce) {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) throw Error(systemError("epoll_create1"));
  if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) throw Error(systemError("pipe"));
  addFd(wake_[0], Role::wake, -1, EPOLLIN);
  if (!journal_.active() && !options_.journal.empty()) journal_.open(options_.journal);

  // With several registers, state names a directory of register-N.json files; with one, it is the
  // file itself. For example, count 3 and state "s" give s/register-0.json to s/register-2.json.
  const bool many = options_.count > 1;
  if (many && !options_.state.empty()) fs::create_directories(options_.state);
  for (int i = 0; i < options_.count; ++i) {
    std::string path;
    if (!options_.state.empty())
      path = many
                 ? (fs::path(options_.state) / ("register-" + std::to_string(i) + ".json")).string()
                 : options_.state;
    RegisterState s;
    // An existing state file wins over the command-line defaults: fresh, noFn and serial apply
    // only to new states.
    if (!path.empty() && fs::exists(path)) {
      s = loadStateFile(path);
    } else {
      s = defaultState(i, options_.ffd, clock_());
      if (options_.fresh) makeFresh(s);
      if (options_.noFn) s.fnPresent = false;
      if (!options_.serial.empty() && i == 0) s.serial = options_.serial;
    }
    auto u = std::make_unique<Unit>(i, std::move(s), clock_);
    u->statePath = path;
    for (const auto& f : options_.faults) u->faults.add(f);
    // Writing at once means the state file exists from the start, even before any command.
    if (!path.empty()) saveStateFile(path, u->reg.state());
    if (options_.tcp) {
      // With a base port, registers take consecutive ports: base 7778 and three registers give
      // 7778, 7779 and 7780. With 0, every listener gets 0 and the port actually bound is read
      // back.
      const int want = options_.port == 0 ? 0 : options_.port + i;
      u->listener.listen(options_.listen, want, 64);
      u->port = u->listener.port();
      addFd(static_cast<int>(u->listener.handle()), Role::listener, i, EPOLLIN);
      announce("register " + std::to_string(i) + " tcp " + options_.listen + ":" +
               std::to_string(u->port) + " serial " + u->reg.state().serial);
    }
    units_.push_back(std::move(u));
  }
  // Only register 0 ever gets a pty.
  if (!options_.pty.empty()) openPty(*units_[0], options_.pty, announce);
  // A negative control port disables the control interface. The announced port is read back from
  // the socket, so 0 also works.
  if (options_.controlPort >= 0) {
    control_.listen(options_.controlListen, options_.controlPort, 64);
    addFd(static_cast<int>(control_.handle()), Role::control, -1, EPOLLIN);
    announce("control " + options_.controlListen + ":" + std::to_string(control_.port()));
  }
}

void Emulator::openPty(Unit& u, const std::string& link,
                       const std::function<void(const std::string&)>& announce) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
    throw Error(systemError("cannot create a pty"));
  // The slave side is opened and made raw here, so its settings are already in place when a driver
  // opens the link.
  const std::string slaveName = ::ptsname(master);
  const int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw Error(systemError("cannot open " + slaveName));
  // Raw both ways: no echo, no line editing, bytes as they are.
  termios tio{};
  ::tcgetattr(slave, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave, TCSANOW, &tio);
  setNonBlocking(master);
  std::error_code ec;
  // Only an old symlink is replaced. Any other file at that path makes create_symlink fail, and
  // the function throws.
  if (fs::is_symlink(link, ec)) fs::remove(link, ec);
  if (fs::path(link).has_parent_path()) fs::create_directories(fs::path(link).parent_path(), ec);
  fs::create_symlink(slaveName, link, ec);
  if (ec) throw Error("cannot create the link " + link + ": " + ec.message());
  u.ptyMaster = master;
  u.ptySlave = slave;
  u.ptyLink = link;
  auto c = std::make_unique<Conn>();
  c->fd = master;
  c->unit = u.index;
  c->pty = true;
  // The pty joins conns_ like a TCP connection, but read errors and peer close never remove it.
  c->id = nextConnId_++;
  conns_[master] = std::move(c);
  addFd(master, Role::conn, u.index, EPOLLIN);
  announce("register " + std::to_string(u.index) + " pty " + slaveName + " link " + link);
}

// run checks the flag only between rounds, so the byte on the wake pipe is what ends a wait that
// has no timer to end it.
void Emulator::stop() {
  stopping_ = true;
  if (wake_[1] >= 0) {
    const char b = 1;
    [[maybe_unused]] auto n = ::write(wake_[1], &b, 1);
  }
}

// Gives epoll_wait's time-out in milliseconds. It is -1 (wait without limit) with no timers and 0
// when one is overdue; a timer due in 250 ms gives 250.
int Emulator::nextTimeout() const {
  if (timers_.empty()) return -1;
  std::int64_t due = timers_.front().dueMs;
  for (const auto& t : timers_) due = std::min(due, t.dueMs);
  return static_cast<int>(std::max<std::int64_t>(0, due - monotonicMs()));
}

void Emulator::run() {
  epoll_event events[64];
  while (!stopping_) {
    const int n = ::epoll_wait(epoll_, events, 64, nextTimeout());
    // On EINTR, n is negative, so no event is handled but runTimers still runs.
    if (n < 0 && errno != EINTR) throw Error(systemError("epoll_wait"));
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      const auto role = roles_.find(fd);
      if (role == roles_.end()) continue;  // closed earlier in this round
      switch (role->second.first) {
        case Role::wake: {
          char buf[16];
          // Drains the pipe completely; epoll is level-triggered here, so leftover bytes would
          // wake the loop again.
          while (::read(fd, buf, sizeof buf) > 0) {
          }
          break;
        }
        case Role::listener:
          onListener(role->second.second);
          break;
        case Role::control:
          onControlListener();
          break;
        case Role::conn:
        case Role::controlConn: {
          const auto it = conns_.find(fd);
          if (it == conns_.end()) break;
          Conn& c = *it->second;
          // Pending output goes first. flush can remove the connection, hence the check before
          // reading.
          if (events[i].events & EPOLLOUT) flush(c);
          if (conns_.count(fd) == 0) break;
          // HUP and ERR take the read path, where a zero or failed read ends a TCP connection.
          if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
            if (role->second.first == Role::conn)
              onReadable(c);
            else
              onControlReadable(c);
          }
          break;
        }
      }
    }
    runTimers();
  }
}

void Emulator::onListener(int unit) {
  while (true) {
    // Accepts until no connection is left pending, taking each one in the same wake-up.
    const auto handle = units_[unit]->listener.acceptHandle();
    if (handle == TcpSocket::kNoHandle) return;
    const int s = static_cast<int>(handle);
    if (!units_[unit]->linkUp) {
      // Link down: the register is not there; the connection goes at once.
      ::close(s);
      continue;
    }
    auto c = std::make_unique<Conn>();
    c->fd = s;
    c->unit = unit;
    c->id = nextConnId_++;
    conns_[s] = std::move(c);
    addFd(s, Role::conn, unit, EPOLLIN);
  }
}

void Emulator::onControlListener() {
  while (true) {
    const auto handle = control_.acceptHandle();
    if (handle == TcpSocket::kNoHandle) return;
    const int s = static_cast<int>(handle);
    auto c = std::make_unique<Conn>();
    c->fd = s;
    c->unit = -1;
    c->id = nextConnId_++;
    conns_[s] = std::move(c);
    addFd(s, Role::controlConn, -1, EPOLLIN);
  }
}

// Destroys the Conn. Any caller still holding a Conn& must check conns_ afterwards, as
// handleFrames, handleCommand and onControlReadable do.
void Emulator::removeConn(int fd) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  roles_.erase(fd);
  conns_.erase(fd);
}

std::string Emulator::linkName(const Conn& c) const { return c.pty ? "pty" : "tcp"; }

void Emulator::onReadable(Conn& c) {
  char buf[4096];
  // Taken once per wake-up, so the gap test compares this wake-up against the last one that
  // brought input.
  const std::int64_t now = monotonicMs();
  while (true) {
    const ssize_t n = ::read(c.fd, buf, sizeof buf);
    if (n > 0) {
      Unit& u = *units_[c.unit];
      if (c.pty && !u.linkUp) continue;  // cable pulled: bytes go nowhere
      // Half a frame followed by 1.5 s of silence is journaled as discarded and dropped before the
      // new bytes are appended.
      if (c.pty && !c.in.empty() && now - c.lastInputMs > kSerialGapMs) {
        journal_.event(c.unit, "pty", "discarded", driver::hexDump(c.in));
        c.in.clear();
      }
      c.in.append(buf, static_cast<std::size_t>(n));
      c.lastInputMs = now;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
    // The pty connection stays open through EIO or end of input, so it is never removed here.
    if (c.pty) break;  // EIO while the driver has the port closed
    // Closed by the peer (or failed): what already arrived is still served,
    // as far as the peer still listens.
    const int fd = c.fd;
    // Bytes that arrived before the close are still answered. fd is saved because handleFrames may
    // already have removed the connection.
    handleFrames(c);
    if (conns_.count(fd) != 0) removeConn(fd);
    return;
  }
  handleFrames(c);
}

void Emulator::handleFrames(Conn& c) {
  const int fd = c.fd;
  while (!c.in.empty()) {
    driver::Frame frame;
    std::size_t used = 0;
    switch (driver::decodeFrame(c.in, frame, used)) {
      case driver::FrameStatus::needMore:
        return;
      case driver::FrameStatus::badHeader: {
        // Resynchronise on the next start byte.
        std::size_t next = c.in.find(static_cast<char>(driver::kFrameStart0), 1);
        if (next == std::string::npos) next = c.in.size();
        journal_.event(c.unit, linkName(c), "garbage", driver::hexDump(c.in.substr(0, next)));
        c.in.erase(0, next);
        break;
      }
      case driver::FrameStatus::badLength:
      case driver::FrameStatus::badCrc: {
        // When the decoder reports no length, 4 bytes are dropped so the loop always makes
        // progress. The register answers with a structure error.
        const std::size_t drop = used > 0 ? used : 4;
        journal_.event(c.unit, linkName(c), "bad frame", driver::hexDump(c.in.substr(0, drop)));
        c.in.erase(0, drop);
        send(c, Reply::error(driver::err::kBadStructure).frame());
        break;
      }
      case driver::FrameStatus::ok:
        c.in.erase(0, used);
        handleCommand(c, frame.head, frame.data);
        if (conns_.count(fd) == 0) return;  // the link was dropped
        break;
    }
  }
}

void Emulator::handleCommand(Conn& c, std::uint8_t code, const std::string& data) {
  Unit& u = *units_[c.unit];
  const std::string link = linkName(c);
  journal_.command(u.index, link, code, data);
  // The fault for this command code, if any. Its kind decides below whether the command runs and
  // how the answer is changed.
  const std::optional<Fault> fault = u.faults.take(code);
  const std::string faultName = fault ? faultKindName(fault->kind) : std::string();
  if (fault && fault->kind == FaultKind::drop) {
    journal_.event(u.index, link, "dropped", codeText(code));
    // A dropped command clears the pty's input but keeps the line open. A TCP connection is closed
    // instead.
    if (c.pty)
      c.in.clear();
    else
      removeConn(c.fd);
    return;
  }
  // An error fault answers without executing the command, so the register state stays as it was.
  Reply reply = fault && fault->kind == FaultKind::error
                    ? Reply::error(static_cast<std::uint8_t>(fault->code))
                    : u.reg.execute(code, data);
  // The state is on disk before any answer leaves: a lost answer never loses
  // a document.
  save(u);
  const std::string text = reply.status != 0 ? u.reg.errorTextUtf8(reply.errorCode()) : "";
  journal_.answer(u.index, link, code, reply, faultName, text);
  // A noAnswer fault still executes and saves the command; only the answer is withheld.
  if (reply.silent || (fault && fault->kind == FaultKind::noAnswer)) return;
  std::string bytes = reply.frame();
  // A checksum fault flips bits of the final byte. A header fault overwrites the second byte with
  // a fixed value.
  if (fault && fault->kind == FaultKind::badCrc)
    bytes.back() = static_cast<char>(bytes.back() ^ 0x5A);
  if (fault && fault->kind == FaultKind::badHeader) bytes[1] = static_cast<char>(0x92);
  if (fault && fault->kind == FaultKind::delay) {
    // The delayed answer is keyed by connection id, not fd. A reused descriptor never receives an
    // answer meant for a closed connection.
    timers_.push_back({monotonicMs() + fault->delayMs, c.id, std::move(bytes)});
    return;
  }
  send(c, bytes);
}

void Emulator::send(Conn& c, const std::string& bytes) {
  c.out += bytes;
  flush(c);
}

// Writes as much as the descriptor takes. On a pty, a write error discards the pending output
// only; on a socket it removes the connection and returns before the epoll change.
void Emulator::flush(Conn& c) {
  while (!c.out.empty()) {
    const ssize_t n = c.pty ? ::write(c.fd, c.out.data(), c.out.size())
                            : ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.out.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
    if (c.pty) {
      c.out.clear();
      return;
    }
    removeConn(c.fd);
    return;
  }
  epoll_event ev{};
  // EPOLLOUT is asked for only while output remains, so an idle connection wakes the loop only for
  // input.
  ev.events = EPOLLIN | (c.out.empty() ? 0u : static_cast<std::uint32_t>(EPOLLOUT));
  ev.data.fd = c.fd;
  ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
}

void Emulator::runTimers() {
  const std::int64_t now = monotonicMs();
  std::vector<Timer> due;
  // Due timers are moved out of timers_ first, and their answers are sent in a separate pass.
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->dueMs <= now) {
      due.push_back(std::move(*it));
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
  // When no connection has the timer's id, the delayed answer is silently discarded.
  for (auto& t : due)
    for (auto& [fd, c] : conns_)
      if (c->id == t.connId) {
        send(*c, t.bytes);
        break;
      }
}

// takeDirty runs first, so the dirty flag is cleared even for units that have no state file.
void Emulator::save(Unit& u) {
  if (!u.reg.takeDirty() || u.statePath.empty()) return;
  saveStateFile(u.statePath, u.reg.state());
}

}  // namespace zq::faemu
