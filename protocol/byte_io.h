#pragma once
// Where the codecs read from and write to. The codecs know nothing of sockets:
// the transport plugs its receive and send paths in here, tests and fuzzers a
// plain buffer.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

  // A source whose bytes already sit in memory shows those not yet taken, so
  // a decoder can read them in place and then advance() past what it used
  // (never more than was shown). Nothing else may happen to the source in
  // between. The default shows nothing, and every read goes through take().
  virtual std::string_view inPlace() const { return {}; }
  virtual void advance(std::size_t) {}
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
  std::string_view inPlace() const override { return data_.substr(pos_); }
  void advance(std::size_t n) override { pos_ += n; }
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

// Big-endian integers: stored into a byte array, appended to a string in one
// piece, and loaded back; on a little-endian machine a byte swap and a copy.
inline std::uint64_t byteSwap(std::uint64_t v) {
#if defined(__GNUC__)
  return __builtin_bswap64(v);
#else
  std::uint64_t r = 0;
  for (int i = 0; i < 8; ++i, v >>= 8) r = (r << 8) | (v & 0xFF);
  return r;
#endif
}

// The low kWidth bytes of v, most significant first.
template <std::size_t kWidth>
inline void storeBE(char* at, std::uint64_t v) {
  static_assert(kWidth >= 1 && kWidth <= 8);
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t swapped = byteSwap(v << (8 * (8 - kWidth)));
    std::memcpy(at, &swapped, kWidth);
  } else {
    for (std::size_t i = 0; i < kWidth; ++i) at[i] = static_cast<char>(v >> (8 * (kWidth - 1 - i)));
  }
}
template <std::size_t kWidth>
inline std::uint64_t loadBE(const char* at) {
  static_assert(kWidth >= 1 && kWidth <= 8);
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, at, kWidth);
    return byteSwap(v) >> (8 * (8 - kWidth));
  } else {
    for (std::size_t i = 0; i < kWidth; ++i) v = (v << 8) | static_cast<unsigned char>(at[i]);
    return v;
  }
}
template <std::size_t kWidth>
inline void putBE(std::string& out, std::uint64_t v) {
  char bytes[kWidth];
  storeBE<kWidth>(bytes, v);
  out.append(bytes, kWidth);
}

inline void putU16(std::string& out, std::uint16_t v) { putBE<2>(out, v); }
inline void putU24(std::string& out, std::uint32_t v) { putBE<3>(out, v); }
inline void putU32(std::string& out, std::uint32_t v) { putBE<4>(out, v); }
inline void putU64(std::string& out, std::uint64_t v) { putBE<8>(out, v); }
inline std::uint64_t getBE(std::string_view in, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
  return v;
}

}  // namespace zq::protocol
