#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/error.h"
#include "common/platform.h"
#include "common/tcp_socket.h"

namespace zq {

struct TcpSocket::Native {
  int fd = -1;
};

namespace {

bool pollFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

}  // namespace

TcpSocket::TcpSocket() : native_(std::make_unique<Native>()) {}
TcpSocket::TcpSocket(std::unique_ptr<Native> native) : native_(std::move(native)) {}
TcpSocket::~TcpSocket() { close(); }
TcpSocket::TcpSocket(TcpSocket&& other) noexcept = default;
TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::move(other.native_);
    host_ = std::move(other.host_);
    port_ = std::move(other.port_);
    other.native_ = std::make_unique<Native>();
  }
  return *this;
}

void TcpSocket::open(int timeoutMs) {
  close();
  if (!native_) native_ = std::make_unique<Native>();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int gai = ::getaddrinfo(host_.c_str(), port_.c_str(), &hints, &list);
  if (gai != 0) throw Error("Cannot resolve " + host_ + ": " + ::gai_strerror(gai));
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
      if (pollFor(fd, POLLOUT, timeoutMs > 0 ? timeoutMs : -1)) {
        int soErr = 0;
        socklen_t len = sizeof soErr;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
        if (soErr == 0) r = 0;
        else errno = soErr;
      } else {
        errno = ETIMEDOUT;
      }
    }
    if (r == 0) {
      ::fcntl(fd, F_SETFL, flags);
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      native_->fd = fd;
      return;
    }
    lastErr = errno;
    ::close(fd);
  }
  throw Error("Cannot connect to " + host_ + ":" + port_ + ": " + systemErrorText(lastErr));
}

void TcpSocket::close() {
  if (native_ && native_->fd >= 0) {
    ::shutdown(native_->fd, SHUT_RDWR);
    ::close(native_->fd);
    native_->fd = -1;
  }
}

bool TcpSocket::active() const { return native_ && native_->fd >= 0; }

std::intptr_t TcpSocket::handle() const { return native_ ? native_->fd : -1; }

bool TcpSocket::waitReadable(int timeoutMs) {
  if (!active()) return false;
  if (!pollFor(native_->fd, POLLIN, timeoutMs)) return false;
  char c;
  const ssize_t n = ::recv(native_->fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0;
}

bool TcpSocket::waitEvent(int timeoutMs) {
  if (!active()) return true;
  return pollFor(native_->fd, POLLIN, timeoutMs);
}

long TcpSocket::receive(void* buffer, std::size_t len) {
  if (!active()) return -1;
  for (;;) {
    const ssize_t n = ::recv(native_->fd, buffer, len, 0);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

long TcpSocket::send(const void* buffer, std::size_t len) {
  if (!active()) return -1;
  for (;;) {
    const ssize_t n = ::send(native_->fd, buffer, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

TcpListener::TcpListener() : fd_(-1) {}
TcpListener::~TcpListener() { close(); }

void TcpListener::listen(const std::string& address, int port, int backlog) {
  close();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Error("Cannot create a socket: " + systemErrorText(errno));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.empty() ? "0.0.0.0" : address.c_str(), &sa.sin_addr) != 1) {
    ::close(fd);
    throw Error("Bad listen address: " + address);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 || ::listen(fd, backlog) < 0) {
    const int err = errno;
    ::close(fd);
    throw Error("Cannot listen on " + address + ":" + std::to_string(port) + ": " + systemErrorText(err));
  }
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  fd_ = fd;
}

int TcpListener::port() const { return port_; }
std::intptr_t TcpListener::handle() const { return fd_; }

bool TcpListener::accept(TcpSocket& out, int timeoutMs) {
  if (fd_ < 0) return false;
  if (!pollFor(static_cast<int>(fd_), POLLIN, timeoutMs)) return false;
  const int fd = ::accept4(static_cast<int>(fd_), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto native = std::make_unique<TcpSocket::Native>();
  native->fd = fd;
  out = TcpSocket(std::move(native));
  return true;
}

void TcpListener::close() {
  if (fd_ >= 0) {
    ::close(static_cast<int>(fd_));
    fd_ = -1;
  }
}

}  // namespace zq
