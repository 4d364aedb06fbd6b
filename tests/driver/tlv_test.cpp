// TLV, VLN and FVLN encodings as exact bytes.

#include "driver/tlv.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/datetime.h"
#include "common/error.h"
#include "common/text.h"
#include "driver/frame.h"
#include "hex_bytes.h"

using namespace zq::driver;
using drivertest::bytesOf;
using zq::ru;

namespace {

// Expectations compare spaced upper-case hex, so a failure prints both byte sequences in a
// readable form.
std::string hex(const std::string& s) { return hexDump(s); }

TEST(Tlv, ExtendedIsEightyBit) {
  // Amount and quantity arithmetic relies on the x87 format on both builds.
  EXPECT_EQ(std::numeric_limits<Extended>::digits, 64);
}

TEST(Tlv, GetTlvExamples) {
  // The date carries 59 seconds, which the type 4 case drops. Its five value bytes are 0x18 (24,
  // the year less 2000), 03, 05, 0x0E (14) and 07.
  const zq::TDateTime march5 = zq::encodeDateTime({2024, 3, 5, 14, 7, 59, 0});
  // Each case is a type, a tag, a value and the expected bytes. The head is the tag and then the
  // value length, both two bytes little-endian. So tag 1030 (0x0406) opens with 06 04, and a
  // six-letter word gets 06 00 and one byte per letter.
  const struct {
    TVariant type, tag, value;
    const char* bytes;
  } cases[] = {
      {0, 1030, ru("Молоко"), "06 04 06 00 8C AE AB AE AA AE"},
      {0, 1191, "crpt=mrk&mod=vend",
       "A7 04 11 00 63 72 70 74 3D 6D 72 6B 26 6D 6F 64 3D 76 65 6E 64"},
      {0, 1021, "", "FD 03 00 00"},
      {0, 1008, 42, "F0 03 02 00 34 32"},  // any value as its text
      {1, 1079, 1050, "37 04 02 00 1A 04"},
      {1, 1031, 0, "07 04 01 00 00"},
      {1, 1079, "100000", "37 04 03 00 A0 86 01"},
      {2, 1023, 1.5, "FF 03 02 00 01 0F"},
      {2, 1023, 3, "FF 03 02 00 00 03"},
      {3, 1055, 1, "1F 04 01 00 01"},
      {3, 1055, 0x1234, "1F 04 01 00 34"},
      {0x83, 1055, 1, "1F 04 01 00 01"},  // only the low 7 bits name the type
      {5, 30006, 7777, "36 75 02 00 61 1E"},
      {4, 30000, march5, "30 75 05 00 18 03 05 0E 07"},
      {6, 1178, zq::encodeDate(2024, 5, 11), "9A 04 04 00 00 B5 3E 66"},
      {6, 1178, 25569, "9A 04 04 00 00 00 00 00"},
  };
  // Type 1 writes a VLN (1050 = 0x041A gives 1A 04) and type 2 an FVLN. Type 3 writes one byte, so
  // 0x1234 keeps only 34. Type 5 writes a two-byte word. Type 6 writes four little-endian seconds,
  // with day 25569 giving zero. Streaming c.bytes names the failing row, since the struct has no
  // printer.
  for (const auto& c : cases) EXPECT_EQ(hex(getTLV(c.type, c.tag, c.value)), c.bytes) << c.bytes;
}

TEST(Tlv, GetTlvRefusals) {
  try {
    // Type 7 is outside the accepted types, and the message quotes the number it was given.
    getTLV(7, 1030, "x");
    FAIL();
  } catch (const zq::Error& e) {
    EXPECT_EQ(e.what(), ru("TTerminalFA.getTLV: неизвестный тип параметра (7)."));
  }
  EXPECT_THROW(getTLV(1, 1079, "abc"), zq::Error);  // text where a number is needed
  // A type given as text instead of a number is refused as well.
  EXPECT_THROW(getTLV("x", 1079, 1), zq::Error);
}

TEST(Tlv, GetTlvsWrapsTriples) {
  EXPECT_EQ(hex(getTLVs(1059, {})), "23 04 00 00");
  // add() appends one type, tag and value triple to items. Two calls leave six values, which
  // getTLVs turns into 5 + 6 = 11 value bytes under tag 1059.
  TArrayFomer f;
  f.add({3, 1055, 1});
  f.add({1, 1079, 1050});
  EXPECT_EQ(hex(getTLVs(1059, f.items)), "23 04 0B 00 1F 04 01 00 01 37 04 02 00 1A 04");
  // Twenty values leave two over after six triples, so the length check fails before anything is
  // encoded.
  std::vector<TVariant> twenty(20, TVariant(0));
  try {
    getTLVs(1059, twenty);
    FAIL();
  } catch (const zq::Error& e) {
    EXPECT_EQ(e.what(), ru("Длина массива tlvs должна быть кратна трём."));
  }
}

// Values go out little-endian in as few bytes as hold them: 100000 = 0x0186A0 gives A0 86 01, and
// 65536 needs a third byte. A negative input gives one byte, its lowest, so -257 yields FF just
// like -1.
TEST(Tlv, Vln) {
  const struct {
    std::int64_t v;
    const char* bytes;
  } cases[] = {
      {0, "00"},
      {255, "FF"},
      {256, "00 01"},
      {100000, "A0 86 01"},
      {65535, "FF FF"},
      {65536, "00 00 01"},
      {-1, "FF"},
      {-257, "FF"},
      {std::int64_t{1} << 56, "00 00 00 00 00 00 00 01"},
      {std::numeric_limits<std::int64_t>::max(), "FF FF FF FF FF FF FF 7F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(encodeVLN(c.v)), c.bytes) << c.v;
    // Only non-negative values are round-tripped, because decoding returns an unsigned count.
    if (c.v >= 0) {
      EXPECT_EQ(decodeVLN(encodeVLN(c.v)), static_cast<std::uint64_t>(c.v));
    }
  }
}

// The first byte counts decimal places, and the rest is the VLN of the value scaled by ten that
// many times. 1.125 becomes 3 and 1125 = 0x0465, written 03 65 04. 12.75 becomes 2 and 1275 =
// 0x04FB.
TEST(Tlv, Fvln) {
  const struct {
    Extended x;
    const char* bytes;
  } cases[] = {
      {2, "00 02"}, {1.5, "01 0F"},           {0.25, "02 19"}, {1.125, "03 65 04"},
      {0, "00 00"}, {1000000, "00 40 42 0F"}, {0.5L, "01 05"}, {12.75L, "02 FB 04"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(encodeFVLN(c.x)), c.bytes) << c.bytes;
    // Exact equality holds because each case is a binary fraction that the scaled form carries
    // without rounding.
    EXPECT_EQ(decodeFVLN(encodeFVLN(c.x)), c.x);
  }
  // No exact binary form: the scaled value leaves the 64-bit range first.
  EXPECT_THROW(encodeFVLN(0.1), zq::Error);
  // NaN and infinity never become whole numbers by scaling, so both are refused.
  EXPECT_THROW(encodeFVLN(std::numeric_limits<Extended>::quiet_NaN()), zq::Error);
  EXPECT_THROW(encodeFVLN(std::numeric_limits<Extended>::infinity()), zq::Error);
}

// kopecks multiplies by 100 and rounds halves to the even neighbour. For example, 21.999 gives
// 2199.9, which rounds to 2200.
TEST(Tlv, KopecksRoundTiesToEven) {
  EXPECT_EQ(kopecks(10.5L), 1050);
  EXPECT_EQ(kopecks(0.125L), 12);  // 12.5 -> 12
  EXPECT_EQ(kopecks(0.375L), 38);  // 37.5 -> 38
  EXPECT_EQ(kopecks(21.999L), 2200);
  EXPECT_EQ(kopecks(-1.25L), -125);
  // padRight fills with blanks up to twelve characters and leaves longer text whole, without
  // cutting it.
  EXPECT_EQ(padRight("7701", 12), "7701        ");
  EXPECT_EQ(padRight("12345678901234", 12), "12345678901234");
}

TEST(Tlv, ParseTlvs) {
  // Tags 30001 (0x7531) and 30002 follow each other with no gap between them; the second declares
  // three bytes, ABC.
  auto parsed = parseTLVs(bytesOf("31 75 01 00 01 32 75 03 00 41 42 43"));
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].tag, 30001);
  EXPECT_EQ(parsed[0].length, 1);
  EXPECT_EQ(parsed[0].value, "\x01");
  EXPECT_EQ(parsed[1].tag, 30002);
  EXPECT_EQ(parsed[1].value, "ABC");

  // Fragments: a short value, a header cut after three bytes, one stray byte.
  const struct {
    const char* data;
    std::size_t count;
    std::uint16_t lastTag, lastLength;
    const char* lastValue;
  } cases[] = {
      {"", 0, 0, 0, ""},
      {"31", 0, 0, 0, ""},
      {"31 75 01 00 01 07", 1, 30001, 1, "\x01"},
      {"32 75 05 00 41 42", 1, 30002, 5, "AB"},
      {"31 75 01 00 01 33 75 05", 2, 30003, 5, ""},
      {"31 75 01 00 01 33 75", 2, 30003, 0, ""},
      {"36 75 FF FF", 1, 30006, 0xFFFF, ""},
  };
  // Each row gives the input, the number of entries kept and the last entry. A lone byte, or a
  // byte trailing a whole entry, is dropped. A value shorter than declared is kept short while
  // length still reports 5. A header cut after one length byte takes that byte as length 5. A
  // header cut straight after the tag gets length 0.
  for (const auto& c : cases) {
    parsed = parseTLVs(bytesOf(c.data));
    ASSERT_EQ(parsed.size(), c.count) << c.data;
    if (c.count == 0) continue;
    EXPECT_EQ(parsed.back().tag, c.lastTag) << c.data;
    EXPECT_EQ(parsed.back().length, c.lastLength) << c.data;
    EXPECT_EQ(parsed.back().value, c.lastValue) << c.data;
  }
}

TEST(Tlv, FindByTag) {
  // Tag 30006 appears twice: first with 61 1E (0x1E61 = 7777), later with 01 00. Tag 30016 has an
  // empty value.
  const auto tlvs =
      parseTLVs(bytesOf("36 75 02 00 61 1E 37 75 01 00 07 3E 75 01 00 09 36 75 02 00 "
                        "01 00 40 75 00 00"));
  EXPECT_EQ(tlvWord(tlvs, 30006), 7777);  // the first entry wins
  EXPECT_EQ(tlvWord(tlvs, 30007), 7);     // one-byte value
  EXPECT_EQ(tlvByte(tlvs, 30014), 9);
  EXPECT_EQ(tlvWord(tlvs, 30016), 0);  // empty value
  EXPECT_EQ(tlvWord(tlvs, 30099), 0);  // absent
  EXPECT_EQ(tlvByte(tlvs, 30099), 0);
  EXPECT_EQ(findTLV(tlvs, 30099), "");
  // findTLV returns the raw value bytes of the first match, here the 7777 word as stored.
  EXPECT_EQ(hex(findTLV(tlvs, 30006)), "61 1E");
}

}  // namespace
