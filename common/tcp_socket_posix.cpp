/*
 * POSIX implementation of the sockets and the wake signal, built on poll, non-blocking connect and
 * an eventfd. open tries each resolved address in turn and puts the socket back into blocking mode
 * once connected. The wait methods poll and then peek one byte, so they can tell data from a
 * peer's close. The wake signal's descriptor is polled beside the socket and is checked first.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/error.h"
#include "common/platform.h"
#include "common/tcp_socket.h"

namespace zq {

namespace {

// Restarts poll when a signal interrupts it. It returns true when the descriptor reports any
// event, and false on time-out or on any other failure.
bool pollFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

}  // namespace

void TcpSocket::open(int timeoutMs) {
  // Any earlier connection is closed before a new one is made.
  close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int gai = ::getaddrinfo(host_.c_str(), port_.c_str(), &hints, &list);
  if (gai != 0) throw Error("Cannot resolve " + host_ + ": " + ::gai_strerror(gai));
  // The guard frees the address list on every exit, including the throw after the loop.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, ::freeaddrinfo);
  int lastErr = ECONNREFUSED;
  for (addrinfo* a = list; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (r < 0 && errno == EINPROGRESS) {
      // A timeoutMs of zero or less becomes -1: poll waits without limit, leaving the limit to the
      // system.
      if (pollFor(fd, POLLOUT, timeoutMs > 0 ? timeoutMs : -1)) {
        int soErr = 0;
        socklen_t len = sizeof soErr;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
        if (soErr == 0)
          r = 0;
        else
          errno = soErr;
      } else {
        errno = ETIMEDOUT;
      }
    }
    if (r == 0) {
      ::fcntl(fd, F_SETFL, flags);
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      handle_ = fd;
      return;
    }
    lastErr = errno;
    ::close(fd);
  }
  throw Error("Cannot connect to " + host_ + ":" + port_ + ": " + systemErrorText(lastErr));
}

void TcpSocket::close() {
  if (handle_ >= 0) {
    ::shutdown(static_cast<int>(handle_), SHUT_RDWR);
    ::close(static_cast<int>(handle_));
    handle_ = kNoHandle;
  }
}

bool TcpSocket::waitReadable(int timeoutMs) {
  if (!active()) return false;
  if (!pollFor(static_cast<int>(handle_), POLLIN, timeoutMs)) return false;
  char c;
  // Peeks without consuming a byte. recv returns 0 for a closed peer, which counts as not ready.
  const ssize_t n = ::recv(static_cast<int>(handle_), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0;
}

bool TcpSocket::waitEvent(int timeoutMs) {
  // With no socket, this reports an event at once, so a caller does not wait on nothing.
  if (!active()) return true;
  return pollFor(static_cast<int>(handle_), POLLIN, timeoutMs);
}

SocketWait TcpSocket::waitReadable(int timeoutMs, WakeSignal& wake) {
  // Checked before anything else, so a raised signal wins even over a closed socket.
  if (wake.raised()) return SocketWait::Woken;
  if (!active()) return SocketWait::Closed;
  pollfd p[2] = {{static_cast<int>(handle_), POLLIN, 0},
                 {static_cast<int>(wake.handle_), POLLIN, 0}};
  int r;
  do {
    r = ::poll(p, 2, timeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return SocketWait::Closed;
  // The wake signal takes precedence over data arriving in the same wait.
  if (p[1].revents != 0) return SocketWait::Woken;
  if (p[0].revents == 0) return SocketWait::TimedOut;
  char c;
  const ssize_t n = ::recv(static_cast<int>(handle_), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return SocketWait::Data;
  // EAGAIN after a ready poll means no byte is there after all, so it is reported as a time-out. A
  // zero result or any other error means Closed.
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? SocketWait::TimedOut
                                                                              : SocketWait::Closed;
}

// The eventfd is non-blocking and close-on-exec. A failure to make it throws.
WakeSignal::WakeSignal() : handle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (handle_ < 0) throw Error("Cannot make a wake signal: " + systemErrorText(errno));
}

WakeSignal::~WakeSignal() { ::close(static_cast<int>(handle_)); }

void WakeSignal::raise() {
  // exchange lets only the first raise write to the descriptor. Later calls return at once.
  if (raised_.exchange(true)) return;
  const std::uint64_t one = 1;
  // Never drained: the descriptor stays readable from now on.
  [[maybe_unused]] const ssize_t n = ::write(static_cast<int>(handle_), &one, sizeof one);
}

long TcpSocket::receive(void* buffer, std::size_t len) {
  if (!active()) return -1;
  for (;;) {
    const ssize_t n = ::recv(static_cast<int>(handle_), buffer, len, 0);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

long TcpSocket::send(const void* buffer, std::size_t len) {
  if (!active()) return -1;
  for (;;) {
    // MSG_NOSIGNAL turns a send to a closed peer into -1 instead of a SIGPIPE.
    const ssize_t n = ::send(static_cast<int>(handle_), buffer, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

void TcpListener::listen(const std::string& address, int port, int backlog) {
  close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_PASSIVE with a null address yields the wildcard address. AI_NUMERICSERV fits the decimal
  // port string.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int gai =
      ::getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &list);
  if (gai != 0) throw Error("Bad listen address: " + address + " (" + ::gai_strerror(gai) + ")");
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, ::freeaddrinfo);
  // Only the first resolved address is used.
  const int fd = ::socket(list->ai_family, list->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          list->ai_protocol);
  if (fd < 0) throw Error("Cannot create a socket: " + systemErrorText(errno));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, list->ai_addr, list->ai_addrlen) < 0 || ::listen(fd, backlog) < 0) {
    const int err = errno;
    ::close(fd);
    throw Error("Cannot listen on " + address + ":" + service + ": " + systemErrorText(err));
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  // The port is read back, so listening on port 0 reports the port the system picked.
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  fd_ = fd;
}

bool TcpListener::waitForConnection(int timeoutMs) {
  return pollFor(static_cast<int>(fd_), POLLIN, timeoutMs);
}

std::intptr_t TcpListener::takeConnection(bool nonBlocking) {
  // accept4 sets close-on-exec, and non-blocking mode when asked, as part of the accept itself.
  const int fd = ::accept4(static_cast<int>(fd_), nullptr, nullptr,
                           SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0));
  if (fd < 0) return TcpSocket::kNoHandle;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void TcpListener::close() {
  if (fd_ >= 0) {
    ::close(static_cast<int>(fd_));
    fd_ = TcpSocket::kNoHandle;
  }
}

}  // namespace zq
