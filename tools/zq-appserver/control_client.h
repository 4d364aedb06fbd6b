#pragma once
// The client side of the control port: one JSON line out, one line back.
// Header-only, so that tests and benchmarks need nothing but the socket.

#include <nlohmann/json.hpp>
#include <string>

#include "common/error.h"
#include "common/tcp_socket.h"

namespace zq::appserver {

inline nlohmann::json controlRequest(const std::string& host, int port, const nlohmann::json& cmd,
                                     int timeoutMs) {
  TcpSocket s;
  s.open(host, port, 5000);
  const std::string line =
      cmd.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (!s.sendAll(line.data(), line.size())) throw Error("Cannot send to the control port.");
  std::string in;
  char buf[65536];
  for (;;) {
    const auto nl = in.find('\n');
    if (nl != std::string::npos) return nlohmann::json::parse(in.substr(0, nl));
    if (!s.waitEvent(timeoutMs)) throw Error("No answer from the control port.");
    const long n = s.receive(buf, sizeof buf);
    if (n <= 0) throw Error("The control port closed the connection.");
    in.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace zq::appserver
