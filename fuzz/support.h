#pragma once
// What every fuzz target shares: the entry point with its resource checks,
// a cursor over the input for targets that take it apart, a byte source for
// the protocol decoders, and a check that reports a broken property.
//
// A target defines fuzzOne() and kBounds. The entry point runs fuzzOne() on
// every input and, unless ZQ_FUZZ_BOUNDS=0, fails an input that made the
// target hold more memory at once than kBounds allows for its size.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/byte_io.h"

namespace zq::fuzz {

// The most a decoder may hold at once while it takes in n bytes:
// perByte * n + fixed (the decoder's stated limits go into fixed).
struct Bounds {
  std::size_t perByte;
  std::size_t fixed;
};

// Defined by each target.
extern const Bounds kBounds;
void fuzzOne(std::string_view data);

// Prints what broke and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(const std::string& what);
inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// Takes the input apart from the front; past its end every read gives zero
// bytes or zero.
class Input {
 public:
  explicit Input(std::string_view data) : data_(data) {}
  std::uint8_t byte() { return pos_ < data_.size() ? static_cast<std::uint8_t>(data_[pos_++]) : 0; }
  std::uint16_t word() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
  std::string_view take(std::size_t n) {
    const std::string_view piece = data_.substr(pos_, n);
    pos_ += piece.size();
    return piece;
  }
  // A piece whose length is the next byte.
  std::string_view piece() { return take(byte()); }
  std::string_view rest() { return take(data_.size() - pos_); }
  bool empty() const { return pos_ >= data_.size(); }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// A message held in memory as a transport serves it: in place (all of it, or
// a window of a few bytes at a time, so that pieces straddle what is shown)
// or only through take(). A read that takes no byte more often than the
// bytes already used allow is a decoder going round without consuming input.
class FuzzSource : public protocol::ByteSource {
 public:
  // window 0: nothing in place; otherwise at most window bytes shown.
  FuzzSource(std::string_view data, std::size_t window) : data_(data), window_(window) {}

  std::string_view take(std::size_t n, int timeoutSeconds) override;
  std::string_view inPlace() const override {
    return window_ == 0 ? std::string_view() : data_.substr(pos_, window_);
  }
  void advance(std::size_t n) override;
  void malformed() override { ++malformedCalls_; }

  std::size_t position() const { return pos_; }
  bool atEnd() const { return pos_ == data_.size(); }
  int malformedCalls() const { return malformedCalls_; }

 private:
  std::string_view data_;
  std::size_t window_;
  std::size_t pos_ = 0;
  std::size_t emptyTakes_ = 0;
  int malformedCalls_ = 0;
};

// The window a target's configuration byte picks: nothing in place, all of
// it, or a few bytes.
std::size_t windowFrom(std::uint8_t config);

}  // namespace zq::fuzz
