// Frames and CRC as exact bytes, from both ends of the line.

#include "driver/frame.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "hex_bytes.h"

using namespace zq::driver;
using drivertest::bytesOf;

namespace {

// frameHex is written exactly as hexDump prints it: uppercase pairs separated by single spaces.
struct FrameCase {
  std::uint8_t head;
  std::string dataHex;
  std::string frameHex;
};

// 0x29B1 is the standard check value of CRC-16/CCITT-FALSE. Empty input leaves the initial value
// 0xFFFF. The third input is the length-and-head part of the first frame below.
TEST(Frame, Crc16IsCcittFalse) {
  EXPECT_EQ(crc16("123456789"), 0x29B1);
  EXPECT_EQ(crc16(""), 0xFFFF);
  EXPECT_EQ(crc16(bytesOf("00 01 10")), 0xED9C);
}

TEST(Frame, EncodesExactBytes) {
  // Frame layout: B6 29, a big-endian length covering the head plus data, the head, the data, then
  // the CRC low byte first. For example, the CRC of "00 01 10" is 0xED9C and goes out as "9C ED".
  const FrameCase cases[] = {
      {0x10, "", "B6 29 00 01 10 9C ED"},
      {0x00, "", "B6 29 00 01 00 AD FF"},
      {0x01, "26", "B6 29 00 02 01 26 35 9D"},
      {0x00, "45 A0", "B6 29 00 03 00 45 A0 03 CD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hexDump(encodeFrame(c.head, bytesOf(c.dataHex))), c.frameHex) << c.frameHex;
    Frame f;
    std::size_t used = 0;
    ASSERT_EQ(decodeFrame(bytesOf(c.frameHex), f, used), FrameStatus::ok) << c.frameHex;
    EXPECT_EQ(f.head, c.head);
    EXPECT_EQ(hexDump(f.data), c.dataHex);
    EXPECT_EQ(used, bytesOf(c.frameHex).size());
  }
  EXPECT_EQ(encodeErrorAnswer(0x26), bytesOf("B6 29 00 02 01 26 35 9D"));
}

// 300 data bytes plus the head give L = 301 = 0x012D, so the frame is 2 + 2 + 301 + 2 = 307 bytes,
// with the CRC starting at offset 305.
TEST(Frame, LengthAboveOneByte) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i < 256 ? i : 0);
  const std::string frame = encodeCommandFrame(0x2B, data);
  ASSERT_EQ(frame.size(), 307u);
  EXPECT_EQ(hexDump(frame.substr(0, 5)), "B6 29 01 2D 2B");  // L = 301
  EXPECT_EQ(hexDump(frame.substr(305)), "75 27");
}

TEST(Frame, DecodeReportsEveryProblem) {
  Frame f;
  std::size_t used = 0;
  const std::string good = bytesOf("B6 29 00 03 00 45 A0 03 CD");
  // Every strict prefix of a valid frame, the empty one included, must ask for more bytes rather
  // than fail.
  for (std::size_t n = 0; n < good.size(); ++n)
    EXPECT_EQ(decodeFrame(good.substr(0, n), f, used), FrameStatus::needMore) << n;
  EXPECT_EQ(decodeFrame(bytesOf("B7 29 00 01 10 9C ED"), f, used), FrameStatus::badHeader);
  EXPECT_EQ(decodeFrame(bytesOf("B6 28"), f, used), FrameStatus::badHeader);
  // A length of zero is refused, because it leaves no room for the head byte.
  EXPECT_EQ(decodeFrame(bytesOf("B6 29 00 00 AD FF"), f, used), FrameStatus::badLength);
  EXPECT_EQ(decodeFrame(bytesOf("B6 29 00 03 00 45 A0 03 CE"), f, used), FrameStatus::badCrc);
  // Even on a CRC failure, used covers the whole frame, so a caller can skip past it.
  EXPECT_EQ(used, 9u);
  // Two frames back to back: the first is taken, the rest stays.
  const std::string two = good + bytesOf("B6 29 00 01 10 9C ED");
  ASSERT_EQ(decodeFrame(two, f, used), FrameStatus::ok);
  ASSERT_EQ(decodeFrame(std::string_view(two).substr(used), f, used), FrameStatus::ok);
  EXPECT_EQ(f.head, 0x10);
}

TEST(Frame, HexDump) {
  EXPECT_EQ(hexDump(""), "");
  EXPECT_EQ(hexDump("\x45\xA0"), "45 A0");
  EXPECT_EQ(hexDump(std::string(1, '\0')), "00");
}

}  // namespace
