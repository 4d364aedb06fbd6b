#pragma once
// A protocol client written with the library's pure codecs only: it logs in
// byte by byte and then sends whatever a test wants (broken input included),
// or serves a reverse channel without a thread of its own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/tcp_socket.h"
#include "protocol/batch.h"
#include "protocol/byte_io.h"
#include "protocol/errors.h"
#include "protocol/scrambler.h"
#include "protocol/value_codec.h"

namespace zq::appserver::testing {

class RawClient {
 public:
  explicit RawClient(int port) { sock_.open("127.0.0.1", port, 2000); }

  int handle() const { return static_cast<int>(sock_.handle()); }

  protocol::Value read(int ms = 2000) {
    for (;;) {
      try {
        protocol::BufferSource src(std::string_view(plain_).substr(pos_));
        protocol::Value v = protocol::readValue(src, 0);
        pos_ += src.position();
        return v;
      } catch (const protocol::TruncatedError&) {
        if (!receive(ms)) throw std::runtime_error("no data from the server");
      }
    }
  }

  void send(const std::string& bytes) {
    std::string s = bytes;
    protocol::scrambleOut(key_, sendState_, s.data(), s.size());
    if (!sock_.sendAll(s.data(), s.size())) throw std::runtime_error("send failed");
  }
  void sendValue(const protocol::Value& v) {
    std::string s;
    protocol::encodeValue(s, v);
    send(s);
  }

  // The whole login; returns the verdict code.
  std::int64_t login(const std::string& user, const std::string& password) {
    for (int i = 0; i < 3; ++i) read();
    const std::string seed = read().toString();
    sendValue(protocol::Value("1.0\rTest\r"));
    key_ = recvKey_ = seed;
    const std::string challenge = "\x01\x02\x03\x04\x05\x06";
    sendValue(protocol::Value(challenge));
    key_ = recvKey_ = seed + challenge;
    sendValue(protocol::Value(user));
    sendValue(protocol::Value(password));
    const std::int64_t verdict = read().toInt64();
    read();  // the message, or the session number
    if (verdict != 1) read();
    return verdict;
  }

  // Sends a batch with one announcement (1050/1051) and turns the connection
  // into a reverse channel under key.
  void announce(std::uint16_t type, const std::vector<protocol::Value>& params,
                const std::string& key) {
    protocol::TRequestBatch b;
    auto& r = b.add(type);
    for (const auto& v : params) r.addParam(v);
    protocol::StringSink s;
    protocol::writeBatch(s, 1, b);
    send(s.data);
    key_ = recvKey_ = key;
    sendState_ = recvState_ = {};
  }

  // Without waiting: a whole pushed batch when one is there.
  std::unique_ptr<protocol::TRequestBatch> tryReadBatch(std::uint8_t& number) {
    while (receive(0)) {
    }
    try {
      protocol::BufferSource src(std::string_view(plain_).substr(pos_));
      auto b = protocol::readBatch(src, 0, number, false);
      pos_ += src.position();
      plain_.erase(0, pos_);
      pos_ = 0;
      return b;
    } catch (const protocol::TruncatedError&) {
      return nullptr;
    }
  }

  // Waits for the reply to a batch sent with send().
  void readReply(protocol::TRequestBatch& b, std::uint8_t number, int ms = 2000) {
    for (;;) {
      try {
        protocol::BufferSource src(std::string_view(plain_).substr(pos_));
        bool started = false;
        protocol::readReply(src, b, number, 0, 0, started);
        pos_ += src.position();
        return;
      } catch (const protocol::TruncatedError&) {
        if (!receive(ms)) throw std::runtime_error("no reply from the server");
      }
    }
  }

  void reply(protocol::TRequestBatch& b, std::uint8_t number) {
    protocol::StringSink s;
    protocol::writeReply(s, number, b);
    send(s.data);
  }

  // True when the server closed the connection within ms.
  bool closedWithin(std::chrono::milliseconds ms) {
    const auto end = std::chrono::steady_clock::now() + ms;
    char buf[4096];
    while (std::chrono::steady_clock::now() < end) {
      if (!sock_.waitEvent(50)) continue;
      if (sock_.receive(buf, sizeof buf) <= 0) return true;
    }
    return false;
  }

 private:
  bool receive(int ms) {
    if (!sock_.waitEvent(ms)) return false;
    char buf[16384];
    const long n = sock_.receive(buf, sizeof buf);
    if (n <= 0) return false;
    std::string s(buf, static_cast<std::size_t>(n));
    protocol::scrambleIn(recvKey_, recvState_, s.data(), s.size());
    plain_ += s;
    return true;
  }

  TcpSocket sock_;
  std::string plain_;
  std::size_t pos_ = 0;
  std::string key_, recvKey_;
  protocol::ScrambleState sendState_, recvState_;
};

}  // namespace zq::appserver::testing
