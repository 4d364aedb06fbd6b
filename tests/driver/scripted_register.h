#pragma once
// A register on loopback TCP that answers from a script. It reads and checks
// frames with its own CRC table, so a fault in the driver's codec shows up as
// a mismatch here rather than being mirrored. Its delays pass on the driver's
// test clock, not in real time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/hex.h"
#include "common/tcp_socket.h"
#include "hex_bytes.h"
#include "test_clock.h"

namespace scripted {

// CRC-16/CCITT-FALSE by table.
inline std::uint16_t crc(const std::string& bytes) {
  static const auto table = [] {
    std::vector<std::uint16_t> t(256);
    for (int i = 0; i < 256; ++i) {
      std::uint16_t r = static_cast<std::uint16_t>(i << 8);
      for (int k = 0; k < 8; ++k)
        r = (r & 0x8000) ? static_cast<std::uint16_t>((r << 1) ^ 0x1021)
                         : static_cast<std::uint16_t>(r << 1);
      t[i] = r;
    }
    return t;
  }();
  std::uint16_t c = 0xFFFF;
  for (const unsigned char b : bytes)
    c = static_cast<std::uint16_t>((c << 8) ^ table[((c >> 8) ^ b) & 0xFF]);
  return c;
}

inline std::string bytes(const std::string& hexText) { return drivertest::bytesOf(hexText); }
inline std::string hex(const std::string& data) { return zq::hexText(data, " "); }

// An answer frame with status and data.
inline std::string answer(std::uint8_t status, const std::string& data) {
  const std::size_t l = data.size() + 1;
  std::string body;
  body += static_cast<char>(l >> 8);
  body += static_cast<char>(l & 0xFF);
  body += static_cast<char>(status);
  body += data;
  const std::uint16_t c = crc(body);
  return "\xB6\x29" + body + static_cast<char>(c & 0xFF) + static_cast<char>(c >> 8);
}
inline std::string ok(const std::string& dataHex = "") { return answer(0, bytes(dataHex)); }
inline std::string refuse(std::uint8_t code) {
  return answer(1, std::string(1, static_cast<char>(code)));
}

struct Step {
  enum Kind { answer, stall, hangUp };
  std::string reply;  // raw bytes sent back after the delay
  int delayMs = 0;    // on the driver's clock
  Kind kind = answer;
  std::string early;  // stall, hangUp: raw bytes sent at once
};

struct Request {
  int connection = 0;
  std::uint8_t code = 0;
  std::string dataHex;
  bool crcOk = false;
};

class Register {
 public:
  explicit Register(drivertest::TestClock& clock) : clock_(clock) {
    listener_.listen("127.0.0.1", 0);
    thread_ = std::thread([this] { run(); });
  }
  ~Register() {
    stop_ = true;
    thread_.join();
  }
  int port() const { return listener_.port(); }

  // Answers in order, one per request; an empty reply, or a request beyond
  // the script, gets no answer. A delay passes while the driver waits: the
  // answer comes after the driver has seen that much time go by, late or not.
  void then(const std::string& reply, int delayMs = 0) { add({reply, delayMs, Step::answer, {}}); }
  // Sends the start of an answer, then stays silent while the driver's clock
  // runs fast, until the driver leaves the connection.
  void stall(const std::string& early) { add({"", 0, Step::stall, early}); }
  // Sends the start of an answer and closes the connection.
  void hangUp(const std::string& early) { add({"", 0, Step::hangUp, early}); }
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() const { return connections_; }

 private:
  void add(Step step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }

  bool readExact(zq::TcpSocket& s, std::string& out, std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (out.size() < n && !stop_ && std::chrono::steady_clock::now() < deadline) {
      if (!s.waitEvent(5)) continue;
      char buf[512];
      const long got = s.receive(buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) return false;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out.size() == n;
  }

  // Until the peer closes or sends again (a few real seconds at most).
  void awaitPeer(zq::TcpSocket& s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!stop_ && std::chrono::steady_clock::now() < deadline && !s.waitEvent(5)) {
    }
  }

  void serve(zq::TcpSocket& s) {
    for (;;) {
      std::string frame;
      if (!readExact(s, frame, 4)) return;
      const std::size_t l =
          static_cast<unsigned char>(frame[2]) * 256u + static_cast<unsigned char>(frame[3]);
      if (frame[0] != '\xB6' || frame[1] != '\x29' || l == 0 || !readExact(s, frame, l + 6)) return;
      const std::uint64_t mark = clock_.reads();
      const std::uint16_t c = crc(frame.substr(2, l + 2));
      Request r{connections_, static_cast<std::uint8_t>(frame[4]), hex(frame.substr(5, l - 1)),
                static_cast<unsigned char>(frame[l + 4]) == (c & 0xFF) &&
                    static_cast<unsigned char>(frame[l + 5]) == (c >> 8)};
      Step step;
      bool have = false;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(r);
        if (!steps_.empty()) {
          step = steps_.front();
          steps_.pop_front();
          have = true;
        }
      }
      if (!have) continue;  // beyond the script: no answer at all
      if (!step.early.empty()) s.sendAll(step.early.data(), step.early.size());
      if (step.kind == Step::hangUp) return;
      if (step.kind == Step::stall) {
        // A second a look: however often the driver starts a wait, it sees its
        // time-out pass within a few looks.
        clock_.runFast(1000);
        awaitPeer(s);
        clock_.runFast(0);
        continue;
      }
      if (step.delayMs) clock_.passWhileWaiting(mark, step.delayMs);
      if (!step.reply.empty()) s.sendAll(step.reply.data(), step.reply.size());
    }
  }

  void run() {
    while (!stop_) {
      zq::TcpSocket s;
      if (!listener_.accept(s, 5)) continue;
      ++connections_;
      serve(s);
    }
  }

  drivertest::TestClock& clock_;
  zq::TcpListener listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::deque<Step> steps_;
  std::vector<Request> requests_;
};

}  // namespace scripted
