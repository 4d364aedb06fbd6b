/*
 * Turns a Value into one tag byte followed by its payload, and reads it back through a WireReader.
 * encodeValue picks the tag from the kind: it narrows small integer kinds to the fewest bytes,
 * sends Currency as a double, and turns Date into milliseconds since 1970. readValue reads the tag
 * and then its payload, using the same timeout for each read. The ByteSource overloads wrap the
 * source in a WireReader of their own, which hands the consumed bytes back to the source when it
 * ends. The sink and BufferSource members at the end provide writeValue and take on top of the
 * codec.
 */
#include "protocol/value_codec.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "protocol/wire_reader.h"

namespace zq::protocol {

namespace {

// 86,400,000 milliseconds per day.
constexpr double kMillisPerDay = 86400.0 * 1000.0;

// Each value is laid out in a small array and appended in one piece of a
// fixed size, which the compiler copies without a loop.
template <std::size_t kWidth>
void putTagged(std::string& out, unsigned char t, std::uint64_t v) {
  // One byte for the tag plus kWidth payload bytes.
  char wire[1 + kWidth];
  wire[0] = static_cast<char>(t);
  storeBE<kWidth>(wire + 1, v);
  out.append(wire, sizeof wire);
}

void putSmallestInt(std::string& out, std::int64_t v) {
  // The smallest width that fits: 100 goes as kInt8, 300 as kInt16 and 70000 as kInt32. Only kinds
  // up to Integer reach here, so the 32-bit cast loses nothing.
  if (v >= -128 && v <= 127) {
    putTagged<1>(out, tag::kInt8, static_cast<std::uint8_t>(v));
  } else if (v >= -32768 && v <= 32767) {
    putTagged<2>(out, tag::kInt16, static_cast<std::uint16_t>(v));
  } else {
    putTagged<4>(out, tag::kInt32, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
  }
}

template <std::size_t kWidth>
std::uint64_t takeBE(WireReader& in, int timeoutSeconds) {
  return loadBE<kWidth>(in.take(kWidth, timeoutSeconds).data());
}

void putString(std::string& out, const std::string& s) {
  // Up to 255 bytes take a one-byte length; longer strings take a four-byte length. Strings longer
  // than 0xFFFFFFFF bytes raise before anything is appended.
  if (s.size() <= 255) {
    putTagged<1>(out, tag::kShortString, s.size());
  } else {
    if (s.size() > 0xFFFFFFFFu) throw Error("String is too long (TJTransport.sendVariant).");
    putTagged<4>(out, tag::kString, s.size());
  }
  out.append(s);
}

}  // namespace

std::int64_t dateToWireMillis(double days) {
  // Example: 25569.5 days is half a day after the epoch, which gives 43,200,000 ms.
  const double ms = std::nearbyint((days - kUnixEpochDays) * kMillisPerDay);
  // The bound of 9.2e18 lies just inside the Int64 range, so the cast below cannot overflow.
  if (!std::isfinite(ms) || ms < -9.2e18 || ms > 9.2e18)
    throw Error("Date is out of range (TJTransport.sendVariant).");
  return static_cast<std::int64_t>(ms);
}

void encodeValue(std::string& out, const Value& v) {
  switch (v.type()) {
    case VarType::Empty:
    case VarType::Null:
      // Empty is sent as kNull and therefore reads back as Null.
      out.push_back(static_cast<char>(tag::kNull));
      return;
    case VarType::ShortInt:
    case VarType::Byte:
    case VarType::SmallInt:
    case VarType::Word:
    case VarType::Integer:
      putSmallestInt(out, v.rawInt());
      return;
    case VarType::Single:
      putTagged<4>(out, tag::kSingle,
                   std::bit_cast<std::uint32_t>(static_cast<float>(v.rawReal())));
      return;
    case VarType::Double:
      putTagged<8>(out, tag::kDouble, std::bit_cast<std::uint64_t>(v.rawReal()));
      return;
    case VarType::Currency:
      // Currency travels as its double and reads back as a Double: 12345 arrives as 1.2345.
      putTagged<8>(out, tag::kDouble, std::bit_cast<std::uint64_t>(v.toDouble()));
      return;
    case VarType::Date:
      putTagged<8>(out, tag::kDate, static_cast<std::uint64_t>(dateToWireMillis(v.rawReal())));
      return;
    case VarType::String:
      putString(out, v.str());
      return;
    case VarType::Boolean:
      // Booleans have no payload; the tag alone carries the value.
      out.push_back(static_cast<char>(v.rawInt() ? tag::kTrue : tag::kFalse));
      return;
    case VarType::LongWord:
    case VarType::Int64:
      // LongWord goes as kInt64 because its values may exceed Int32; it reads back as Int64.
      putTagged<8>(out, tag::kInt64, static_cast<std::uint64_t>(v.rawInt()));
      return;
    // UInt64 lands here and raises, with nothing appended.
    default:
      break;
  }
  throw Error("Unknown varType " + std::to_string(static_cast<int>(v.type())) +
              "(TJTransport.sendVariant).");
}

Value readValue(WireReader& in, int timeoutSeconds) {
  const unsigned char t = in.byte(timeoutSeconds);
  switch (t) {
    case tag::kNull:
      return Value::null();
    case tag::kShortString: {
      const std::size_t len = in.byte(timeoutSeconds);
      return Value(in.take(len, timeoutSeconds));
    }
    case tag::kString:
    case tag::kLongString: {
      // kString and kLongString share the four-byte length form.
      const auto len = static_cast<std::size_t>(takeBE<4>(in, timeoutSeconds));
      return Value(in.take(len, timeoutSeconds));
    }
    case tag::kDate:
      return Value::date(
          wireMillisToDate(static_cast<std::int64_t>(takeBE<8>(in, timeoutSeconds))));
    case tag::kInt8:
      return Value::shortInt(static_cast<std::int8_t>(in.byte(timeoutSeconds)));
    case tag::kDouble:
      // kDouble and kSingle both decode to the Double kind, kInt32 decodes to Integer and kInt64
      // to Int64.
      return Value(std::bit_cast<double>(takeBE<8>(in, timeoutSeconds)));
    case tag::kSingle:
      return Value(static_cast<double>(
          std::bit_cast<float>(static_cast<std::uint32_t>(takeBE<4>(in, timeoutSeconds)))));
    case tag::kInt32:
      return Value(
          static_cast<std::int32_t>(static_cast<std::uint32_t>(takeBE<4>(in, timeoutSeconds))));
    case tag::kInt64:
      return Value(static_cast<std::int64_t>(takeBE<8>(in, timeoutSeconds)));
    case tag::kInt16:
      return Value::smallInt(static_cast<std::int16_t>(takeBE<2>(in, timeoutSeconds)));
    case tag::kFalse:
      return Value(false);
    case tag::kTrue:
      return Value(true);
    default:
      break;
  }
  // unknownVariantType is noreturn, so no value needs to be returned after it.
  unknownVariantType(in, t);
}

void unknownVariantType(WireReader& in, unsigned char t) {
  // malformed() first hands the bytes read in place back to the source, so the source's position
  // includes the tag.
  in.malformed();
  throw Error("Unknown variant type " + std::to_string(t) + "(TJTransport.recvVariant).");
}

Value readValue(ByteSource& in, int timeoutSeconds) {
  WireReader reader(in);
  return readValue(reader, timeoutSeconds);
}

void skipValue(ByteSource& in, int timeoutSeconds) {
  WireReader reader(in);
  skipValue(reader, timeoutSeconds);
}

void ByteSink::writeValue(const Value& v) {
  // The member buffer is cleared and reused, so each write carries only this value.
  scratch_.clear();
  encodeValue(scratch_, v);
  write(scratch_);
}

void StringSink::writeValue(const Value& v) { encodeValue(data, v); }

std::string_view BufferSource::take(std::size_t n, int) {
  // Comparing n with the bytes left avoids overflowing pos_ + n.
  if (n > data_.size() - pos_) throw TruncatedError();
  const std::string_view r = data_.substr(pos_, n);
  pos_ += n;
  return r;
}

}  // namespace zq::protocol
