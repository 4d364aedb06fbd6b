#include "protocol/value_codec.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace zq::protocol {

namespace {

constexpr double kUnixEpochDays = 25569.0;
constexpr double kMillisPerDay = 86400.0 * 1000.0;

void putTagged32(std::string& out, unsigned char t, std::int32_t v) {
  out.push_back(static_cast<char>(t));
  putU32(out, static_cast<std::uint32_t>(v));
}

void putTagged64(std::string& out, unsigned char t, std::int64_t v) {
  out.push_back(static_cast<char>(t));
  putU64(out, static_cast<std::uint64_t>(v));
}

void putSmallestInt(std::string& out, std::int64_t v) {
  if (v >= -128 && v <= 127) {
    out.push_back(static_cast<char>(tag::kInt8));
    out.push_back(static_cast<char>(static_cast<std::int8_t>(v)));
  } else if (v >= -32768 && v <= 32767) {
    out.push_back(static_cast<char>(tag::kInt16));
    putU16(out, static_cast<std::uint16_t>(v));
  } else {
    putTagged32(out, tag::kInt32, static_cast<std::int32_t>(v));
  }
}

void putString(std::string& out, const std::string& s) {
  if (s.size() <= 255) {
    out.push_back(static_cast<char>(tag::kShortString));
    out.push_back(static_cast<char>(s.size()));
  } else {
    if (s.size() > 0xFFFFFFFFu) throw Error("String is too long (TJTransport.sendVariant).");
    out.push_back(static_cast<char>(tag::kString));
    putU32(out, static_cast<std::uint32_t>(s.size()));
  }
  out.append(s);
}

}  // namespace

std::int64_t dateToWireMillis(double days) {
  const double ms = std::nearbyint((days - kUnixEpochDays) * kMillisPerDay);
  if (!std::isfinite(ms) || ms < -9.2e18 || ms > 9.2e18)
    throw Error("Date is out of range (TJTransport.sendVariant).");
  return static_cast<std::int64_t>(ms);
}

double wireMillisToDate(std::int64_t ms) {
  return static_cast<double>(ms) / 1000.0 / 86400.0 + kUnixEpochDays;
}

void encodeValue(std::string& out, const Value& v) {
  switch (v.type()) {
    case VarType::Empty:
    case VarType::Null:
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
      out.push_back(static_cast<char>(tag::kSingle));
      putU32(out, std::bit_cast<std::uint32_t>(static_cast<float>(v.rawReal())));
      return;
    case VarType::Double:
    case VarType::Currency:
      out.push_back(static_cast<char>(tag::kDouble));
      putU64(out, std::bit_cast<std::uint64_t>(v.toDouble()));
      return;
    case VarType::Date:
      putTagged64(out, tag::kDate, dateToWireMillis(v.rawReal()));
      return;
    case VarType::String:
      putString(out, v.str());
      return;
    case VarType::Boolean:
      out.push_back(static_cast<char>(v.rawInt() ? tag::kTrue : tag::kFalse));
      return;
    case VarType::LongWord:
    case VarType::Int64:
      putTagged64(out, tag::kInt64, v.rawInt());
      return;
    default:
      break;
  }
  throw Error("Unknown varType " + std::to_string(static_cast<int>(v.type())) +
              "(TJTransport.sendVariant).");
}

Value readValue(ByteSource& in, int timeoutSeconds) {
  const auto t = static_cast<unsigned char>(in.take(1, timeoutSeconds)[0]);
  auto be = [&](std::size_t width) { return getBE(in.take(width, timeoutSeconds), 0, width); };
  switch (t) {
    case tag::kNull:
      return Value::null();
    case tag::kShortString: {
      const std::size_t len = be(1);
      return Value(in.take(len, timeoutSeconds));
    }
    case tag::kString:
    case tag::kLongString: {
      const std::size_t len = be(4);
      return Value(in.take(len, timeoutSeconds));
    }
    case tag::kDate:
      return Value::date(wireMillisToDate(static_cast<std::int64_t>(be(8))));
    case tag::kInt8:
      return Value::shortInt(static_cast<std::int8_t>(be(1)));
    case tag::kDouble:
      return Value(std::bit_cast<double>(be(8)));
    case tag::kSingle:
      return Value(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(be(4)))));
    case tag::kInt32:
      return Value(static_cast<std::int32_t>(static_cast<std::uint32_t>(be(4))));
    case tag::kInt64:
      return Value(static_cast<std::int64_t>(be(8)));
    case tag::kInt16:
      return Value::smallInt(static_cast<std::int16_t>(be(2)));
    case tag::kFalse:
      return Value(false);
    case tag::kTrue:
      return Value(true);
    default:
      break;
  }
  in.malformed();
  throw Error("Unknown variant type " + std::to_string(t) + "(TJTransport.recvVariant).");
}

void skipValue(ByteSource& in, int timeoutSeconds) {
  const auto t = static_cast<unsigned char>(in.take(1, timeoutSeconds)[0]);
  std::size_t payload = 0;
  switch (t) {
    case tag::kNull:
    case tag::kFalse:
    case tag::kTrue:
      return;
    case tag::kShortString:
      payload = getBE(in.take(1, timeoutSeconds), 0, 1);
      break;
    case tag::kString:
    case tag::kLongString:
      payload = getBE(in.take(4, timeoutSeconds), 0, 4);
      break;
    case tag::kInt8:
      payload = 1;
      break;
    case tag::kInt16:
      payload = 2;
      break;
    case tag::kInt32:
    case tag::kSingle:
      payload = 4;
      break;
    case tag::kDate:
    case tag::kDouble:
    case tag::kInt64:
      payload = 8;
      break;
    default:
      in.malformed();
      throw Error("Unknown variant type " + std::to_string(t) + "(TJTransport.recvVariant).");
  }
  if (payload > 0) in.take(payload, timeoutSeconds);
}

void ByteSink::writeValue(const Value& v) {
  scratch_.clear();
  encodeValue(scratch_, v);
  write(scratch_);
}

void StringSink::writeValue(const Value& v) { encodeValue(data, v); }

std::string_view BufferSource::take(std::size_t n, int) {
  if (n > data_.size() - pos_) throw TruncatedError();
  const std::string_view r = data_.substr(pos_, n);
  pos_ += n;
  return r;
}

}  // namespace zq::protocol
