#include "driver/register_link.h"

#include "common/error.h"
#include "common/text.h"
#include "driver/messages.h"

namespace zq::driver {

// --- serial line

ComLink::ComLink(int comPort, const DriverTiming& timing) {
  device_.setClock(timing.clockMs);
  device_.setTimeouts(timing.com);
  device_.open("COM" + std::to_string(comPort), 115200, 8, 0, 0, false, false);
}

ComLink::~ComLink() { device_.close(); }

void ComLink::send(const std::string& bytes) { device_.write(bytes); }

std::string ComLink::receive(int count, int timeoutMs) {
  return device_.readExact(timeoutMs, count);
}

void ComLink::reset() { device_.purge(); }

// --- TCP

TcpLink::TcpLink(const std::string& host, unsigned port, const DriverTiming& timing)
    : timing_(timing) {
  socket_.setHost(host);
  socket_.setPort(std::to_string(port));
}

TcpLink::~TcpLink() { socket_.close(); }

void TcpLink::reconnect() {
  socket_.close();
  try {
    socket_.open(timing_.answers.connectMs);
  } catch (const Error&) {
    // A connection that cannot be made is a request that cannot be sent.
    throw Error(ru(msg::kCannotSend));
  }
}

void TcpLink::send(const std::string& bytes) {
  // Every command on a fresh connection: whatever the last one still held
  // (a late answer) goes with it.
  reconnect();
  if (!socket_.sendAll(bytes.data(), bytes.size())) throw Error(ru(msg::kCannotSend));
}

std::string TcpLink::receive(int count, int timeoutMs) {
  if (count <= 0) return {};
  std::string buffer(static_cast<std::size_t>(count), '\0');
  std::size_t got = 0;
  const std::int64_t start = timing_.clockMs();
  while (got < buffer.size()) {
    if (socket_.waitEvent(timing_.pollMs)) {
      const long n = socket_.receive(buffer.data() + got, buffer.size() - got);
      if (n > 0) got += static_cast<std::size_t>(n);
      // A closed or broken connection brings nothing more; wait out the
      // time-out without spinning on it.
      else
        timing_.sleepMs(timing_.pollMs);
    }
    if (got == buffer.size()) break;
    if (timing_.clockMs() - start > timeoutMs) throw Error(ru(msg::kTcpTimeout));
  }
  return buffer;
}

void TcpLink::reset() { reconnect(); }

}  // namespace zq::driver
