#pragma once
// TCP sockets behind one interface (BSD sockets on POSIX, Winsock on Windows).
// Results follow the classic socket calls: counts, 0 for an orderly close,
// -1 for a failure; connect and listen raise zq::Error with the system's text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zq {

class TcpSocket {
 public:
  TcpSocket();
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
  // Receives up to len bytes: count, 0 when the peer closed, -1 on failure.
  long receive(void* buffer, std::size_t len);
  // Sends up to len bytes: count sent or -1.
  long send(const void* buffer, std::size_t len);
  // Sends everything or returns false.
  bool sendAll(const void* buffer, std::size_t len);

  // Server side: a socket made from an accepted connection.
  struct Native;
  explicit TcpSocket(std::unique_ptr<Native> native);
  // The system's handle, for select()-style loops in the emulators.
  std::intptr_t handle() const;

 private:
  std::unique_ptr<Native> native_;
  std::string host_;
  std::string port_;
};

// A listening socket on the loopback or any address, for the emulators and
// the scripted peers of the tests.
class TcpListener {
 public:
  TcpListener();
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds and listens; port 0 picks a free port. Raises zq::Error.
  void listen(const std::string& address, int port, int backlog = 128);
  int port() const;
  // Waits up to timeoutMs for a connection (-1 = forever); false on time-out.
  bool accept(TcpSocket& out, int timeoutMs = -1);
  void close();
  std::intptr_t handle() const;

 private:
  std::intptr_t fd_;
  int port_ = 0;
};

}  // namespace zq
