#pragma once
// TCP sockets behind one interface (BSD sockets on POSIX, Winsock on Windows).
// Results follow the classic socket calls: counts, 0 for an orderly close,
// -1 for a failure; connect and listen raise zq::Error with the system's text.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zq {

// Wakes a thread that waits on a socket (TcpSocket::waitReadable with a
// signal) from another thread. Latched: once raised it stays raised, so a
// wait that starts after raise() returns at once.
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Safe from any thread, any number of times.
  void raise();
  bool raised() const { return raised_.load(); }

 private:
  friend class TcpSocket;
  // POSIX: an eventfd; Windows: a UDP socket on the loopback sending to itself.
  std::intptr_t handle_;
  std::atomic<bool> raised_{false};
};

// What ended a wait on a socket.
enum class SocketWait {
  Data,    // at least one byte can be read
  Closed,  // the peer closed, or the socket failed (or there is none)
  Woken,   // the wake signal was raised
  TimedOut,
};

class TcpSocket {
 public:
  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Remote end used by open().
  void setHost(const std::string& host) { host_ = host; }
  void setPort(const std::string& port) { port_ = port; }
  const std::string& host() const { return host_; }
  const std::string& port() const { return port_; }

  // Connects to host():port(); a connect that takes longer than timeoutMs
  // (0 = the system's own limit) fails. Raises zq::Error on failure.
  void open(int timeoutMs = 0);
  void open(const std::string& host, int port, int timeoutMs = 0);
  // Shuts down both directions and closes; safe to call when closed.
  void close();
  bool active() const;

  // Waits up to timeoutMs until at least one byte can be read. A socket that
  // is readable only because the peer closed counts as not ready.
  bool waitReadable(int timeoutMs);
  // Waits up to timeoutMs until a receive would not block (data, close or error).
  bool waitEvent(int timeoutMs);
  // Waits up to timeoutMs for data, a close or the wake signal, whichever
  // comes first.
  SocketWait waitReadable(int timeoutMs, WakeSignal& wake);
  // Receives up to len bytes: count, 0 when the peer closed, -1 on failure.
  long receive(void* buffer, std::size_t len);
  // Sends up to len bytes: count sent or -1.
  long send(const void* buffer, std::size_t len);
  // Sends everything or returns false.
  bool sendAll(const void* buffer, std::size_t len);

  // The system's handle, for select()-style loops in the emulators.
  std::intptr_t handle() const { return handle_; }

  // No socket: -1 on POSIX, INVALID_SOCKET (all bits set) on Windows.
  static constexpr std::intptr_t kNoHandle = -1;

 private:
  friend class TcpListener;
  // Server side: a socket made from an accepted connection.
  explicit TcpSocket(std::intptr_t handle) : handle_(handle) {}

  std::intptr_t handle_ = kNoHandle;
  std::string host_;
  std::string port_;
};

// A listening socket on the loopback or any address, for the emulators and
// the scripted peers of the tests.
class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds and listens on a numeric address or a host name (empty: every
  // address); port 0 picks a free port. Raises zq::Error.
  void listen(const std::string& address, int port, int backlog = 128);
  int port() const { return port_; }
  // Waits up to timeoutMs for a connection (-1 = forever); false on time-out.
  bool accept(TcpSocket& out, int timeoutMs = -1);
  // For event loops that watch handle(): takes one pending connection without
  // waiting and hands over its system handle, non-blocking and owned by the
  // caller; kNoHandle when none is pending.
  std::intptr_t acceptHandle();
  void close();
  std::intptr_t handle() const { return fd_; }

 private:
  bool waitForConnection(int timeoutMs);
  // accept() on the listening socket, TCP_NODELAY set; kNoHandle when none.
  std::intptr_t takeConnection(bool nonBlocking);

  std::intptr_t fd_ = TcpSocket::kNoHandle;
  int port_ = 0;
};

}  // namespace zq
