#pragma once
// How the decoders read a message: in place when the source holds its bytes
// in memory (a plain buffer), else piece by piece through take() as the
// transport serves them. Reading in place costs a bounds check per piece
// instead of a virtual call. What was read in place is handed back to the
// source (advance) before anyone else can look at it: when the reader ends,
// also by an exception, before malformed(), and before a read that has to go
// through take(), so the source's position and errors are as if every piece
// had been taken one by one.

#include <cstddef>
#include <string_view>

#include "protocol/byte_io.h"
#include "protocol/value.h"
#include "protocol/value_codec.h"

namespace zq::protocol {

class WireReader {
 public:
  explicit WireReader(ByteSource& in) : in_(in) {
    const std::string_view bytes = in.inPlace();
    start_ = next_ = bytes.data();
    end_ = bytes.data() + bytes.size();
  }
  ~WireReader() { settle(); }
  WireReader(const WireReader&) = delete;
  WireReader& operator=(const WireReader&) = delete;

  // Exactly n bytes; the view stays valid until the next call.
  std::string_view take(std::size_t n, int timeoutSeconds) {
    if (n <= atHand()) {
      const std::string_view piece(next_, n);
      next_ += n;
      return piece;
    }
    return takeFromSource(n, timeoutSeconds);
  }
  unsigned char byte(int timeoutSeconds) {
    if (next_ != end_) return static_cast<unsigned char>(*next_++);
    return static_cast<unsigned char>(takeFromSource(1, timeoutSeconds)[0]);
  }

  // The bytes that can be read in place right now (peek() points at them).
  std::size_t atHand() const { return static_cast<std::size_t>(end_ - next_); }
  const char* peek() const { return next_; }
  // Moves to a point among the bytes at hand, found by skipInPlace().
  void skipTo(const char* at) { next_ = at; }

  void malformed() {
    settle();
    in_.malformed();
  }

 private:
  void settle() {
    if (next_ != start_) in_.advance(static_cast<std::size_t>(next_ - start_));
    start_ = next_;
  }
  std::string_view takeFromSource(std::size_t n, int timeoutSeconds) {
    settle();
    // The bytes shown are used up or too few: the rest goes through take().
    start_ = next_ = end_ = nullptr;
    return in_.take(n, timeoutSeconds);
  }

  ByteSource& in_;
  const char* start_;  // first byte not yet handed back to the source
  const char* next_;
  const char* end_;
};

class ResultSetSink;

// The result-set reader over a reader, for messages that carry result sets;
// a sink that takes cells goes to readCellResultSet instead.
void readResultSet(WireReader& in, ResultSetSink& sink, int firstRowTimeout, int timeout);

// readResultSet for a sink that takes cells (result_cells.cpp).
void readCellResultSet(WireReader& in, ResultSetSink& sink, int firstRowTimeout, int timeout);

// The value codec over a reader (value_codec.cpp); readValue/skipValue on a
// ByteSource are these with a reader of their own.
Value readValue(WireReader& in, int timeoutSeconds);
[[noreturn]] void unknownVariantType(WireReader& in, unsigned char tag);

// Reads past one value by its tag and length, building nothing.
inline void skipValue(WireReader& in, int timeoutSeconds) {
  const unsigned char t = in.byte(timeoutSeconds);
  std::size_t payload = 0;
  switch (t) {
    case tag::kNull:
    case tag::kFalse:
    case tag::kTrue:
      return;
    case tag::kShortString:
      payload = in.byte(timeoutSeconds);
      break;
    case tag::kString:
    case tag::kLongString:
      payload = static_cast<std::size_t>(loadBE<4>(in.take(4, timeoutSeconds).data()));
      break;
    case tag::kInt8:
      payload = 1;
      break;
    case tag::kInt16:
      payload = 2;
      break;
    case tag::kSingle:
    case tag::kInt32:
      payload = 4;
      break;
    case tag::kDate:
    case tag::kDouble:
    case tag::kInt64:
      payload = 8;
      break;
    default:
      unknownVariantType(in, t);
  }
  if (payload > 0) in.take(payload, timeoutSeconds);
}

// Moves next past up to count whole values that lie before end, reading
// nothing else; returns where it stopped, and count keeps the number of
// values not passed (one cut short by end or with an unknown tag stops it;
// skipValue then takes over, with its errors). Inline: the row loop of a
// dropped result set calls it once per row.
inline const char* skipInPlace(const char* next, const char* end, std::size_t& count) {
  // The kinds of a row's cells repeat from row to row, so the branch on the
  // tag is well predicted and the next position waits for no table look-up.
  std::size_t left = count;
  // Nine bytes at hand hold any fixed-size value and a string's length.
  for (; left > 0 && end - next >= 9; --left) {
    const auto room = static_cast<std::size_t>(end - next);
    std::size_t size = 0;
    switch (static_cast<unsigned char>(*next)) {
      case tag::kNull:
      case tag::kFalse:
      case tag::kTrue:
        size = 1;
        break;
      case tag::kInt8:
        size = 2;
        break;
      case tag::kInt16:
        size = 3;
        break;
      case tag::kInt32:
      case tag::kSingle:
        size = 5;
        break;
      case tag::kDate:
      case tag::kDouble:
      case tag::kInt64:
        size = 9;
        break;
      case tag::kShortString:
        size = 2 + static_cast<unsigned char>(next[1]);
        break;
      case tag::kString:
      case tag::kLongString:
        size = 5 + static_cast<std::size_t>(loadBE<4>(next + 1));
        break;
      default:
        size = room + 1;  // an unknown tag, for skipValue to raise
        break;
    }
    if (size > room) break;
    next += size;
  }
  count = left;
  return next;
}

}  // namespace zq::protocol
