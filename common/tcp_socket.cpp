/*
 * Platform-independent parts of TcpSocket and TcpListener: moving ownership of the handle, opening
 * by host and port, the sendAll loop, and accept. accept and acceptHandle build on the platform's
 * waitForConnection and takeConnection.
 */
#include "common/tcp_socket.h"

#include <utility>

namespace zq {

// The parts of the socket that only build on the platform's own calls.

TcpSocket::~TcpSocket() { close(); }

// The moved-from socket is left holding kNoHandle, so its destructor closes nothing.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      host_(std::move(other.host_)),
      port_(std::move(other.port_)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    // Drops this socket's own connection before taking over the other's handle.
    close();
    handle_ = std::exchange(other.handle_, kNoHandle);
    host_ = std::move(other.host_);
    port_ = std::move(other.port_);
  }
  return *this;
}

bool TcpSocket::active() const { return handle_ != kNoHandle; }

void TcpSocket::open(const std::string& host, int port, int timeoutMs) {
  host_ = host;
  port_ = std::to_string(port);
  open(timeoutMs);
}

bool TcpSocket::sendAll(const void* buffer, std::size_t len) {
  const auto* p = static_cast<const char*>(buffer);
  while (len > 0) {
    const long n = send(p, len);
    // Both 0 and -1 count as failure. Bytes already sent stay sent.
    if (n <= 0) return false;
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

TcpListener::~TcpListener() { close(); }

bool TcpListener::accept(TcpSocket& out, int timeoutMs) {
  if (fd_ == TcpSocket::kNoHandle || !waitForConnection(timeoutMs)) return false;
  const std::intptr_t h = takeConnection(false);
  if (h == TcpSocket::kNoHandle) return false;
  // The move assignment closes any connection that out held before.
  out = TcpSocket(h);
  return true;
}

std::intptr_t TcpListener::acceptHandle() {
  // Does not wait. takeConnection(true) returns kNoHandle when nothing is pending.
  return fd_ == TcpSocket::kNoHandle ? TcpSocket::kNoHandle : takeConnection(true);
}

}  // namespace zq
