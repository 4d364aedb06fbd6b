#pragma once
// Where the codecs read from and write to. The codecs know nothing of sockets:
// the transport plugs its receive and send paths in here, tests and fuzzers a
// plain buffer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/errors.h"

namespace zq::protocol {

class Value;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Exactly n bytes, waiting up to timeoutSeconds for the first of them.
  // The view stays valid until the next call.
  virtual std::string_view take(std::size_t n, int timeoutSeconds) = 0;
  // Called before a decoder gives up on a stream whose position is lost.
  virtual void malformed() {}
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // One piece of a message; pieces arrive in stream order.
  virtual void write(std::string_view bytes) = 0;
  // One value as one piece.
  virtual void writeValue(const Value& v);

 private:
  std::string scratch_;
};

class BufferSource : public ByteSource {
 public:
  explicit BufferSource(std::string_view data) : data_(data) {}
  BufferSource(std::string&&) = delete;  // would outlive its bytes
  std::string_view take(std::size_t n, int timeoutSeconds) override;
  std::size_t position() const { return pos_; }
  bool atEnd() const { return pos_ == data_.size(); }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

class StringSink : public ByteSink {
 public:
  void write(std::string_view bytes) override { data.append(bytes); }
  void writeValue(const Value& v) override;
  std::string data;
};

// Big-endian integers.
inline void putU16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}
inline void putU24(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 16));
  putU16(out, static_cast<std::uint16_t>(v));
}
inline void putU32(std::string& out, std::uint32_t v) {
  putU16(out, static_cast<std::uint16_t>(v >> 16));
  putU16(out, static_cast<std::uint16_t>(v));
}
inline void putU64(std::string& out, std::uint64_t v) {
  putU32(out, static_cast<std::uint32_t>(v >> 32));
  putU32(out, static_cast<std::uint32_t>(v));
}
inline std::uint64_t getBE(std::string_view in, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
  return v;
}

}  // namespace zq::protocol
