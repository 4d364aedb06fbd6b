#include "tools/zq-appserver/message_extent.h"

#include <string>

#include "protocol/batch.h"
#include "protocol/byte_io.h"
#include "protocol/result_set.h"
#include "protocol/value_codec.h"

namespace zq::appserver {

namespace {

using protocol::Value;

// Row markers of a result set.
constexpr std::int64_t kEndOfRows = 1;
constexpr std::int64_t kRowsFailed = 2;

// Walks a layout over the bytes at hand. A step returns false once the walk
// is over: the bytes ran out (then needed_ says how far they must reach), or
// the caller stops where the decoder will refuse the input.
class Walk {
 public:
  explicit Walk(std::string_view bytes) : bytes_(bytes) {}

  bool take(std::size_t n, std::string_view& piece) {
    if (n > bytes_.size() - pos_) {
      needed_ = pos_ + n;
      return false;
    }
    piece = bytes_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  bool skip(std::size_t n) {
    std::string_view piece;
    return take(n, piece);
  }
  bool count16(std::size_t& n) {
    std::string_view piece;
    if (!take(2, piece)) return false;
    n = static_cast<std::size_t>(protocol::getBE(piece, 0, 2));
    return true;
  }
  // One value passed over by its tag and length.
  bool skipValue() {
    std::size_t size = 0;
    return valueSize(size) && skip(size);
  }
  // One value read whole, for what the layout depends on (counts, markers).
  bool value(Value& v) {
    std::size_t size = 0;
    std::string_view piece;
    if (!valueSize(size) || !take(size, piece)) return false;
    protocol::BufferSource source(piece);
    v = protocol::readValue(source, 0);
    return true;
  }

  Extent extent() const { return needed_ > 0 ? Extent{false, needed_} : Extent{true, pos_}; }

 private:
  // The length of the value at the position, from its tag and length field.
  bool valueSize(std::size_t& size) {
    const std::size_t left = bytes_.size() - pos_;
    auto need = [&](std::size_t n) {
      if (n <= left) return true;
      needed_ = pos_ + n;
      return false;
    };
    if (!need(1)) return false;
    const auto tag = static_cast<unsigned char>(bytes_[pos_]);
    switch (tag) {
      case protocol::tag::kNull:
      case protocol::tag::kFalse:
      case protocol::tag::kTrue:
        size = 1;
        return true;
      case protocol::tag::kInt8:
        size = 2;
        return true;
      case protocol::tag::kInt16:
        size = 3;
        return true;
      case protocol::tag::kInt32:
      case protocol::tag::kSingle:
        size = 5;
        return true;
      case protocol::tag::kDate:
      case protocol::tag::kDouble:
      case protocol::tag::kInt64:
        size = 9;
        return true;
      case protocol::tag::kShortString:
        if (!need(2)) return false;
        size = 2 + static_cast<unsigned char>(bytes_[pos_ + 1]);
        return true;
      case protocol::tag::kString:
      case protocol::tag::kLongString:
        if (!need(5)) return false;
        size = 5 + static_cast<std::size_t>(protocol::loadBE<4>(bytes_.data() + pos_ + 1));
        return true;
      default: {
        // The decoder's own error for the tag.
        protocol::BufferSource source(bytes_.substr(pos_, 1));
        protocol::skipValue(source, 0);
        size = 1;
        return true;
      }
    }
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
  std::size_t needed_ = 0;
};

// The field count, four values per field, then rows behind markers. Stops
// where the decoder raises: a failure sent by the client (after its text), a
// negative count, a field size over the limit.
bool walkResultSet(Walk& w) {
  Value v;
  if (!w.value(v)) return false;
  const std::int64_t fields = v.toInt64();
  if (fields == -1) {
    w.skipValue();
    return false;
  }
  if (fields < 0) return false;
  for (std::int64_t i = 0; i < fields; ++i) {
    // Name, SQL type, size, precision, converted as the decoder converts them.
    if (!w.value(v)) return false;
    v.toString();
    if (!w.value(v)) return false;
    v.toInt32();
    if (!w.value(v)) return false;
    const std::int32_t size = v.toInt32();
    if (!w.value(v)) return false;
    v.toInt32();
    if (size > protocol::kMaxFieldSize) return false;
  }
  for (;;) {
    if (!w.value(v)) return false;
    const std::int64_t marker = v.toInt64();
    if (marker == kEndOfRows) return true;
    if (marker == kRowsFailed) {
      w.skipValue();
      return false;
    }
    for (std::int64_t i = 0; i < fields; ++i)
      if (!w.skipValue()) return false;
  }
}

bool walkReply(Walk& w, std::uint8_t number, std::size_t requests) {
  std::string_view head;
  if (!w.take(8, head)) return false;
  if (head[0] != protocol::kReplyMark || static_cast<std::uint8_t>(head[1]) != number) return false;
  std::size_t replies = 0;
  if (!w.skip(static_cast<std::size_t>(protocol::getBE(head, 6, 2))) || !w.count16(replies))
    return false;
  if (replies > requests) return false;
  for (std::size_t k = 0; k < replies; ++k) {
    std::size_t results = 0;
    if (!w.count16(results)) return false;
    for (std::size_t i = 0; i < results; ++i)
      if (!w.skipValue()) return false;
    std::size_t sets = 0;
    if (!w.count16(sets)) return false;
    for (std::size_t j = 0; j < sets; ++j)
      if (!walkResultSet(w)) return false;
  }
  return true;
}

}  // namespace

Extent valuesExtent(std::string_view bytes, std::size_t count) {
  Walk w(bytes);
  for (std::size_t i = 0; i < count; ++i)
    if (!w.skipValue()) break;
  return w.extent();
}

Extent replyExtent(std::string_view bytes, std::uint8_t number, std::size_t requests) {
  Walk w(bytes);
  walkReply(w, number, requests);
  return w.extent();
}

}  // namespace zq::appserver
