/*
 * Builds and parses register frames and computes their checksum. encodeFrame and decodeFrame
 * mirror each other, and each runs crc16 over the same span, from the length field through the
 * data.
 */
#include "driver/frame.h"

namespace zq::driver {

std::uint16_t crc16(std::string_view bytes) {
  std::uint16_t value = 0xFFFF;
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    // Each byte is fed in most significant bit first, and 0x1021 is applied when the incoming bit
    // differs from the bit shifted out of the top.
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = (byte >> bit) & 1;
      const bool top = (value & 0x8000) != 0;
      value = static_cast<std::uint16_t>(value << 1);
      if (in != top) value ^= 0x1021;
    }
  }
  return value;
}

std::string encodeFrame(std::uint8_t head, std::string_view data) {
  // L also counts the head byte, so two data bytes give L = 3 and a nine-byte frame.
  const std::size_t length = data.size() + 1;
  std::string frame;
  frame.reserve(length + 5);
  frame += static_cast<char>(kFrameStart0);
  frame += static_cast<char>(kFrameStart1);
  frame += static_cast<char>((length >> 8) & 0xFF);
  frame += static_cast<char>(length & 0xFF);
  frame += static_cast<char>(head);
  frame += data;
  // The two start bytes are left out of the checksum.
  const std::uint16_t crc = crc16(std::string_view(frame).substr(2));
  frame += static_cast<char>(crc & 0xFF);
  frame += static_cast<char>(crc >> 8);
  return frame;
}

std::string encodeErrorAnswer(std::uint8_t errorCode) {
  return encodeAnswerFrame(1, std::string(1, static_cast<char>(errorCode)));
}

bool frameLength(std::string_view header, std::size_t& length) {
  if (header.size() < 4 || static_cast<std::uint8_t>(header[0]) != kFrameStart0 ||
      static_cast<std::uint8_t>(header[1]) != kFrameStart1)
    return false;
  length = static_cast<std::size_t>(static_cast<std::uint8_t>(header[2])) * 256 +
           static_cast<std::uint8_t>(header[3]);
  return true;
}

FrameStatus decodeFrame(std::string_view buffer, Frame& out, std::size_t& consumed) {
  consumed = 0;
  // Only the bytes already present are checked, so a lone correct B6 waits for more data instead
  // of being rejected.
  for (std::size_t i = 0; i < buffer.size() && i < 2; ++i) {
    const std::uint8_t want = i == 0 ? kFrameStart0 : kFrameStart1;
    if (static_cast<std::uint8_t>(buffer[i]) != want) return FrameStatus::badHeader;
  }
  std::size_t length = 0;
  if (!frameLength(buffer, length)) return FrameStatus::needMore;
  if (length == 0) return FrameStatus::badLength;
  if (buffer.size() < length + kFrameOverhead) return FrameStatus::needMore;
  consumed = length + kFrameOverhead;
  const std::uint16_t crc = crc16(buffer.substr(2, length + 2));
  if (static_cast<std::uint8_t>(buffer[length + 4]) != (crc & 0xFF) ||
      static_cast<std::uint8_t>(buffer[length + 5]) != (crc >> 8))
    return FrameStatus::badCrc;
  out.head = static_cast<std::uint8_t>(buffer[4]);
  // The data is everything after the head byte, L - 1 bytes.
  out.data.assign(buffer.substr(5, length - 1));
  return FrameStatus::ok;
}

}  // namespace zq::driver
