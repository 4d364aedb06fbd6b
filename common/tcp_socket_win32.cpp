/*
 * Winsock implementation of the sockets and the wake signal, built on select. Winsock is started
 * once per process by ensureWinsock, before the first socket is made in open, listen or
 * WakeSignal. Connects run in non-blocking mode and are timed with connectDone; the socket then
 * goes back to blocking. The wake signal is a UDP socket placed in the same read set as the TCP
 * socket. Address lists are freed by hand on each path out of open and listen.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "common/error.h"
#include "common/platform.h"
#include "common/tcp_socket.h"

namespace zq {

namespace {

// WSAStartup and WSACleanup bracket the process's use of Winsock.
struct WinsockInit {
  WinsockInit() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockInit() { WSACleanup(); }
};

// The function-local static is built on the first call, once even across threads, and cleaned up
// at process exit.
void ensureWinsock() { static WinsockInit init; }

bool selectFor(SOCKET s, bool write, int timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  // For example, 1500 ms becomes 1 s and 500000 µs. A negative timeout passes a null pointer,
  // which waits without limit.
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // Winsock ignores select's first argument, so 0 is passed.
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
  // Either set being ready ends the wait. The caller's SO_ERROR check then tells success from
  // refusal.
  return ::select(0, nullptr, &writable, &failed, timeoutMs < 0 ? nullptr : &tv) > 0;
}

// Converts the stored integer handle back to a Winsock SOCKET.
SOCKET sock(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

}  // namespace

void TcpSocket::open(int timeoutMs) {
  ensureWinsock();
  close();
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
    // WSAEWOULDBLOCK means the connect is still in progress.
    if (r == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
      if (connectDone(s, timeoutMs > 0 ? timeoutMs : -1)) {
        int soErr = 0;
        int len = sizeof soErr;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len);
        // lastErr takes soErr even on success. It is read only when r stays SOCKET_ERROR.
        r = soErr == 0 ? 0 : SOCKET_ERROR;
        lastErr = soErr;
      } else {
        lastErr = WSAETIMEDOUT;
      }
    } else if (r == SOCKET_ERROR) {
      lastErr = WSAGetLastError();
    }
    if (r == 0) {
      // The connected socket is switched back to blocking mode.
      nonBlocking = 0;
      ::ioctlsocket(s, FIONBIO, &nonBlocking);
      BOOL one = TRUE;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      ::freeaddrinfo(list);
      handle_ = static_cast<std::intptr_t>(s);
      return;
    }
    ::closesocket(s);
  }
  ::freeaddrinfo(list);
  throw Error("Cannot connect to " + host_ + ":" + port_ + ": " + systemErrorText(lastErr));
}

void TcpSocket::close() {
  if (handle_ != kNoHandle) {
    ::shutdown(sock(handle_), SD_BOTH);
    ::closesocket(sock(handle_));
    handle_ = kNoHandle;
  }
}

bool TcpSocket::waitReadable(int timeoutMs) {
  if (!active()) return false;
  if (!selectFor(sock(handle_), false, timeoutMs)) return false;
  char c;
  // select has already reported the socket readable, so this peek returns without waiting. A
  // result of 0 means the peer closed.
  return ::recv(sock(handle_), &c, 1, MSG_PEEK) > 0;
}

bool TcpSocket::waitEvent(int timeoutMs) {
  if (!active()) return true;
  return selectFor(sock(handle_), false, timeoutMs);
}

SocketWait TcpSocket::waitReadable(int timeoutMs, WakeSignal& wake) {
  if (wake.raised()) return SocketWait::Woken;
  if (!active()) return SocketWait::Closed;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(sock(handle_), &set);
  FD_SET(sock(wake.handle_), &set);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // select leaves only the ready sockets in the set, which the checks below then test.
  const int r = ::select(0, &set, nullptr, nullptr, timeoutMs < 0 ? nullptr : &tv);
  if (r == SOCKET_ERROR) return SocketWait::Closed;
  // The wake signal takes precedence over data arriving in the same wait.
  if (FD_ISSET(sock(wake.handle_), &set)) return SocketWait::Woken;
  if (!FD_ISSET(sock(handle_), &set)) return SocketWait::TimedOut;
  char c;
  const int n = ::recv(sock(handle_), &c, 1, MSG_PEEK);
  // Any result other than a positive count, whether a close or an error, is reported as Closed.
  return n > 0 ? SocketWait::Data : SocketWait::Closed;
}

// Windows has no event that select() watches besides sockets: the signal is
// a UDP socket bound to the loopback and connected to itself; raising it
// sends one datagram, which nobody reads.
WakeSignal::WakeSignal() : handle_(static_cast<std::intptr_t>(INVALID_SOCKET)) {
  ensureWinsock();
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 lets the system pick a free port. getsockname reads the address back so
  // connect can aim at the socket itself.
  int len = sizeof a;
  // The || chain runs each step only while the previous ones succeeded. The first failure's code
  // is then reported.
  if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int err = WSAGetLastError();
    if (s != INVALID_SOCKET) ::closesocket(s);
    throw Error("Cannot make a wake signal: " + systemErrorText(err));
  }
  handle_ = static_cast<std::intptr_t>(s);
}

WakeSignal::~WakeSignal() { ::closesocket(sock(handle_)); }

void WakeSignal::raise() {
  // Only the first raise sends the datagram. Since nobody reads it, the socket stays readable from
  // then on.
  if (raised_.exchange(true)) return;
  const char one = 1;
  ::send(sock(handle_), &one, 1, 0);
}

long TcpSocket::receive(void* buffer, std::size_t len) {
  if (!active()) return -1;
  // The length is narrowed to int, as Winsock takes it.
  const int n = ::recv(sock(handle_), static_cast<char*>(buffer), static_cast<int>(len), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

long TcpSocket::send(const void* buffer, std::size_t len) {
  if (!active()) return -1;
  const int n = ::send(sock(handle_), static_cast<const char*>(buffer), static_cast<int>(len), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void TcpListener::listen(const std::string& address, int port, int backlog) {
  ensureWinsock();
  close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int gai =
      ::getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &list);
  if (gai != 0) throw Error("Bad listen address: " + address + " (" + systemErrorText(gai) + ")");
  // Only the first resolved address is used.
  SOCKET s = ::socket(list->ai_family, list->ai_socktype, list->ai_protocol);
  if (s == INVALID_SOCKET) {
    const int err = WSAGetLastError();
    ::freeaddrinfo(list);
    throw Error("Cannot create a socket: " + systemErrorText(err));
  }
  if (::bind(s, list->ai_addr, static_cast<int>(list->ai_addrlen)) == SOCKET_ERROR ||
      ::listen(s, backlog) == SOCKET_ERROR) {
    const int err = WSAGetLastError();
    ::closesocket(s);
    ::freeaddrinfo(list);
    throw Error("Cannot listen on " + address + ":" + service + ": " + systemErrorText(err));
  }
  ::freeaddrinfo(list);
  sockaddr_storage bound{};
  int len = sizeof bound;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
  // The port is read back, so listening on port 0 reports the port the system picked.
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  fd_ = static_cast<std::intptr_t>(s);
}

bool TcpListener::waitForConnection(int timeoutMs) {
  return selectFor(sock(fd_), false, timeoutMs);
}

std::intptr_t TcpListener::takeConnection(bool nonBlocking) {
  // The listening socket blocks: look first, so a vanished connection cannot hang us.
  if (nonBlocking && !selectFor(sock(fd_), false, 0)) return TcpSocket::kNoHandle;
  SOCKET s = ::accept(sock(fd_), nullptr, nullptr);
  if (s == INVALID_SOCKET) return TcpSocket::kNoHandle;
  BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  // The accepted socket is switched to non-blocking mode only after accept, for callers that want
  // it so.
  if (nonBlocking) {
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
  }
  return static_cast<std::intptr_t>(s);
}

void TcpListener::close() {
  if (fd_ != TcpSocket::kNoHandle) {
    ::closesocket(sock(fd_));
    fd_ = TcpSocket::kNoHandle;
  }
}

}  // namespace zq
