#include <winsock2.h>
#include <ws2tcpip.h>

#include "common/error.h"
#include "common/platform.h"
#include "common/tcp_socket.h"

namespace zq {

struct TcpSocket::Native {
  SOCKET s = INVALID_SOCKET;
};

namespace {

struct WinsockInit {
  WinsockInit() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockInit() { WSACleanup(); }
};

void ensureWinsock() { static WinsockInit init; }

bool selectFor(SOCKET s, bool write, int timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  const int r = ::select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr,
                         timeoutMs < 0 ? nullptr : &tv);
  return r > 0;
}

// A non-blocking connect ends writable on success and in the exception set
// when it was refused; waiting for writability alone would wait forever.
bool connectDone(SOCKET s, int timeoutMs) {
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  return ::select(0, nullptr, &writable, &failed, timeoutMs < 0 ? nullptr : &tv) > 0;
}

}  // namespace

TcpSocket::TcpSocket() : native_(std::make_unique<Native>()) { ensureWinsock(); }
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
  ensureWinsock();
  close();
  if (!native_) native_ = std::make_unique<Native>();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int gai = ::getaddrinfo(host_.c_str(), port_.c_str(), &hints, &list);
  if (gai != 0) throw Error("Cannot resolve " + host_ + ": " + systemErrorText(gai));
  int lastErr = WSAECONNREFUSED;
  for (addrinfo* a = list; a; a = a->ai_next) {
    SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      lastErr = WSAGetLastError();
      continue;
    }
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    int r = ::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
    if (r == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
      if (connectDone(s, timeoutMs > 0 ? timeoutMs : -1)) {
        int soErr = 0;
        int len = sizeof soErr;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len);
        r = soErr == 0 ? 0 : SOCKET_ERROR;
        lastErr = soErr;
      } else {
        lastErr = WSAETIMEDOUT;
      }
    } else if (r == SOCKET_ERROR) {
      lastErr = WSAGetLastError();
    }
    if (r == 0) {
      nonBlocking = 0;
      ::ioctlsocket(s, FIONBIO, &nonBlocking);
      BOOL one = TRUE;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      ::freeaddrinfo(list);
      native_->s = s;
      return;
    }
    ::closesocket(s);
  }
  ::freeaddrinfo(list);
  throw Error("Cannot connect to " + host_ + ":" + port_ + ": " + systemErrorText(lastErr));
}

void TcpSocket::close() {
  if (native_ && native_->s != INVALID_SOCKET) {
    ::shutdown(native_->s, SD_BOTH);
    ::closesocket(native_->s);
    native_->s = INVALID_SOCKET;
  }
}

bool TcpSocket::active() const { return native_ && native_->s != INVALID_SOCKET; }

std::intptr_t TcpSocket::handle() const {
  return native_ ? static_cast<std::intptr_t>(native_->s) : -1;
}

bool TcpSocket::waitReadable(int timeoutMs) {
  if (!active()) return false;
  if (!selectFor(native_->s, false, timeoutMs)) return false;
  char c;
  return ::recv(native_->s, &c, 1, MSG_PEEK) > 0;
}

bool TcpSocket::waitEvent(int timeoutMs) {
  if (!active()) return true;
  return selectFor(native_->s, false, timeoutMs);
}

long TcpSocket::receive(void* buffer, std::size_t len) {
  if (!active()) return -1;
  const int n = ::recv(native_->s, static_cast<char*>(buffer), static_cast<int>(len), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

long TcpSocket::send(const void* buffer, std::size_t len) {
  if (!active()) return -1;
  const int n = ::send(native_->s, static_cast<const char*>(buffer), static_cast<int>(len), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

TcpListener::TcpListener() : fd_(static_cast<std::intptr_t>(INVALID_SOCKET)) { ensureWinsock(); }
TcpListener::~TcpListener() { close(); }

void TcpListener::listen(const std::string& address, int port, int backlog) {
  close();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) throw Error("Cannot create a socket: " + systemErrorText(WSAGetLastError()));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<u_short>(port));
  if (::inet_pton(AF_INET, address.empty() ? "0.0.0.0" : address.c_str(), &sa.sin_addr) != 1) {
    ::closesocket(s);
    throw Error("Bad listen address: " + address);
  }
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR ||
      ::listen(s, backlog) == SOCKET_ERROR) {
    const int err = WSAGetLastError();
    ::closesocket(s);
    throw Error("Cannot listen on " + address + ":" + std::to_string(port) + ": " + systemErrorText(err));
  }
  int len = sizeof sa;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  fd_ = static_cast<std::intptr_t>(s);
}

int TcpListener::port() const { return port_; }
std::intptr_t TcpListener::handle() const { return fd_; }

bool TcpListener::accept(TcpSocket& out, int timeoutMs) {
  const auto ls = static_cast<SOCKET>(fd_);
  if (ls == INVALID_SOCKET) return false;
  if (!selectFor(ls, false, timeoutMs)) return false;
  SOCKET s = ::accept(ls, nullptr, nullptr);
  if (s == INVALID_SOCKET) return false;
  BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  auto native = std::make_unique<TcpSocket::Native>();
  native->s = s;
  out = TcpSocket(std::move(native));
  return true;
}

void TcpListener::close() {
  if (static_cast<SOCKET>(fd_) != INVALID_SOCKET) {
    ::closesocket(static_cast<SOCKET>(fd_));
    fd_ = static_cast<std::intptr_t>(INVALID_SOCKET);
  }
}

}  // namespace zq
