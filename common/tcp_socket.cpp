#include "common/tcp_socket.h"

namespace zq {

// The parts of the socket that only build on the platform's own calls.

void TcpSocket::open(const std::string& host, int port, int timeoutMs) {
  host_ = host;
  port_ = std::to_string(port);
  open(timeoutMs);
}

bool TcpSocket::sendAll(const void* buffer, std::size_t len) {
  const auto* p = static_cast<const char*>(buffer);
  while (len > 0) {
    const long n = send(p, len);
    if (n <= 0) return false;
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace zq
