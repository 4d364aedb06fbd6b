/*
 * Implements the TVariant conversions, little-endian helpers, VLN and FVLN codecs, and building
 * and parsing of TLV rows. getTLV turns one (type, tag, value) triple into tag, length and encoded
 * bytes, and getTLVs wraps several triples in one enclosing TLV. parseTLVs, findTLV and the small
 * readers take such rows apart again, and a missing or short field reads as zero.
 */
#include "driver/tlv.h"

#include <cmath>
#include <cstdio>

#include "common/datetime.h"
#include "common/error.h"
#include "common/numbers.h"
#include "common/text.h"

namespace zq::driver {

namespace {

// This is exactly 2^63 as a long double, the first value past the int64 range, so roundToInt64
// compares against it with a strict upper bound.
constexpr Extended kInt64Limit = 9223372036854775808.0L;  // 2^63

std::string notANumber(const std::string& text, const char* kind) {
  return "'" + text + "' is not a valid " + kind + " value";
}

std::string fixedLE(std::uint64_t value, int bytes) {
  std::string out;
  appendLE(out, value, bytes);
  return out;
}

}  // namespace

// A floating value is rounded rather than truncated; text must parse as a whole integer or an
// Error is raised.
std::int64_t TVariant::toInt64() const {
  if (const auto* i = std::get_if<std::int64_t>(&value_)) return *i;
  if (const auto* f = std::get_if<Extended>(&value_)) return roundToInt64(*f);
  const auto& text = std::get<std::string>(value_);
  const auto v = parseInteger<std::int64_t>(text);
  if (!v) throw Error(notANumber(text, "integer"));
  return *v;
}

// The explicit empty check is needed because strtold on an empty string leaves end at the start,
// which would pass the end test. Leading blanks are accepted, but trailing characters are refused.
Extended TVariant::toExtended() const {
  if (const auto* i = std::get_if<std::int64_t>(&value_)) return static_cast<Extended>(*i);
  if (const auto* f = std::get_if<Extended>(&value_)) return *f;
  const auto& text = std::get<std::string>(value_);
  char* end = nullptr;
  const Extended v = std::strtold(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size())
    throw Error(notANumber(text, "floating point"));
  return v;
}

std::string TVariant::toText() const {
  if (const auto* i = std::get_if<std::int64_t>(&value_)) return std::to_string(*i);
  if (const auto* f = std::get_if<Extended>(&value_)) {
    char buffer[64];
    // Fifteen significant digits print 0.1L as "0.1", not its long binary tail.
    std::snprintf(buffer, sizeof buffer, "%.15Lg", *f);
    return buffer;
  }
  return std::get<std::string>(value_);
}

void appendLE(std::string& out, std::uint64_t value, int bytes) {
  // Lowest byte first: appendLE(out, 0x1234, 2) appends 0x34 then 0x12.
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t readLE(std::string_view data, std::size_t offset, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    const std::size_t at = offset + static_cast<std::size_t>(i);
    if (at < data.size()) v |= std::uint64_t{static_cast<std::uint8_t>(data[at])} << (8 * i);
  }
  return v;
}

std::int64_t roundToInt64(Extended x) {
  const Extended r = std::nearbyint(x);
  // NaN fails both comparisons, so it is refused along with out-of-range values.
  if (!(r >= -kInt64Limit && r < kInt64Limit)) throw Error("Invalid floating point operation");
  return static_cast<std::int64_t>(r);
}

// Halves go to even: 0.125 roubles becomes 12.5 and then 12 kopecks.
std::int64_t kopecks(Extended roubles) { return roundToInt64(roubles * 100); }

std::string padRight(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Writes the fewest little-endian bytes, at most 8, that hold v: 300 gives 0x2C 0x01, and 0 gives
// a single 0x00.
std::string encodeVLN(std::int64_t v) {
  std::string out(1, static_cast<char>(v & 0xFF));
  for (int k = 1; k <= 7; ++k) {
    if (v < (std::int64_t{1} << (8 * k))) break;
    out += static_cast<char>((v >> (8 * k)) & 0xFF);
  }
  return out;
}

std::string encodeFVLN(Extended x) {
  // The first power of ten that makes the value whole; 0.1 and its kind never
  // get there before the rounding below overflows.
  if (std::isnan(x)) throw Error("Invalid floating point operation");
  int p = 0;
  Extended scale = 1;
  Extended y = x;
  // Infinity counts as whole here, so it leaves at once and roundToInt64 below raises.
  while (std::nearbyint(y) != y) {
    ++p;
    scale *= 10;
    y = x * scale;
  }
  // For 1.25 the loop stops at p = 2 with y = 125, giving bytes 0x02 0x7D.
  return std::string(1, static_cast<char>(p & 0xFF)) + encodeVLN(roundToInt64(y));
}

std::uint64_t decodeVLN(std::string_view bytes) {
  // Bytes after the eighth are ignored, and an empty view gives 0.
  return readLE(bytes, 0, static_cast<int>(std::min<std::size_t>(bytes.size(), 8)));
}

Extended decodeFVLN(std::string_view bytes) {
  if (bytes.empty()) return 0;
  Extended v = static_cast<Extended>(decodeVLN(bytes.substr(1)));
  // The first byte is the count of decimal places: 0x02 0x7D gives 125 / 100 = 1.25.
  for (int p = static_cast<std::uint8_t>(bytes[0]); p > 0; --p) v /= 10;
  return v;
}

std::string getTLV(const TVariant& type, const TVariant& tag, const TVariant& value) {
  // Only the low 7 bits choose the encoding, so type 0x81 encodes as VLN.
  const int code = static_cast<int>(type.toInt64() & 0x7F);
  std::string bytes;
  switch (code) {
    case kTlvString:
      bytes = toOem(value.toText());
      break;
    case kTlvVln:
      bytes = encodeVLN(value.toInt64());
      break;
    case kTlvFvln:
      bytes = encodeFVLN(value.toExtended());
      break;
    case kTlvByte:
      bytes = fixedLE(static_cast<std::uint64_t>(value.toInt64()), 1);
      break;
    case kTlvDateTime: {
      const DateTimeParts t = decodeDateTime(static_cast<TDateTime>(value.toExtended()));
      for (const int field : {t.year - 2000, t.month, t.day, t.hour, t.minute})
        bytes += static_cast<char>(field & 0xFF);
      break;
    }
    case kTlvWord:
      bytes = fixedLE(static_cast<std::uint64_t>(value.toInt64()), 2);
      break;
    case kTlvUnixTime: {
      // Subtracting 25569 days and multiplying by 86400 turns the TDateTime day count into the
      // seconds since 1970 that the header names.
      const std::int64_t seconds = roundToInt64((value.toExtended() - 25569) * 86400);
      bytes = fixedLE(static_cast<std::uint64_t>(seconds), 4);
      break;
    }
    default:
      throw Error(ru("TTerminalFA.getTLV: неизвестный тип параметра (") + type.toText() + ").");
  }
  const auto t = static_cast<std::uint64_t>(tag.toInt64());
  return fixedLE(t, 2) + fixedLE(bytes.size(), 2) + bytes;
}

std::string getTLVs(std::uint16_t tag, const std::vector<TVariant>& triples) {
  // Triples must be complete. An empty list still yields the enclosing tag with length 0.
  if (triples.size() % 3 != 0) throw Error(ru("Длина массива tlvs должна быть кратна трём."));
  std::string body;
  for (std::size_t i = 0; i < triples.size(); i += 3)
    body += getTLV(triples[i], triples[i + 1], triples[i + 2]);
  return fixedLE(tag, 2) + fixedLE(body.size(), 2) + body;
}

TTLVArray parseTLVs(std::string_view data) {
  TTLVArray out;
  std::size_t pos = 0;
  // Each pass moves at least 4 bytes, so the loop ends. A header cut short reads its missing bytes
  // as zero.
  while (pos + 1 < data.size()) {
    TTLV t;
    t.tag = static_cast<std::uint16_t>(readLE(data, pos, 2));
    t.length = static_cast<std::uint16_t>(readLE(data, pos + 2, 2));
    // substr clips a stated length that runs past the data, so value can be shorter than length.
    if (pos + 4 < data.size()) t.value.assign(data.substr(pos + 4, t.length));
    const std::size_t next = pos + t.length + 4;
    out.push_back(std::move(t));
    pos = next;
  }
  return out;
}

std::string findTLV(const TTLVArray& tlvs, std::uint16_t tag) {
  for (const auto& t : tlvs)
    if (t.tag == tag) return t.value;
  return {};
}

std::uint16_t tlvWord(const TTLVArray& tlvs, std::uint16_t tag) {
  // An absent tag or a value shorter than two bytes reads as zero.
  return static_cast<std::uint16_t>(readLE(findTLV(tlvs, tag), 0, 2));
}

std::uint8_t tlvByte(const TTLVArray& tlvs, std::uint16_t tag) {
  return static_cast<std::uint8_t>(readLE(findTLV(tlvs, tag), 0, 1));
}

}  // namespace zq::driver
