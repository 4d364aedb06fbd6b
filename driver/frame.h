#pragma once
// Terminal-FA frames, pure: B6 29, L (big-endian, 1 + data length), the
// command code or answer status, the data, CRC-16 (low byte first) over L,
// code and data. Both ends use these: the driver builds commands and reads
// answers, the emulator reads commands and builds answers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/hex.h"

namespace zq::driver {

inline constexpr std::uint8_t kFrameStart0 = 0xB6;
inline constexpr std::uint8_t kFrameStart1 = 0x29;
// Start bytes, length field, CRC.
inline constexpr std::size_t kFrameOverhead = 6;

// CRC-16/CCITT-FALSE: polynomial 0x1021, start 0xFFFF, no reflection.
std::uint16_t crc16(std::string_view bytes);

// "45 A0": two upper-case hex digits per byte, one blank between.
inline std::string hexDump(std::string_view bytes) { return hexText(bytes, " "); }

// A frame with its head byte (command code, or answer status) and data.
std::string encodeFrame(std::uint8_t head, std::string_view data);
inline std::string encodeCommandFrame(std::uint8_t code, std::string_view data) {
  return encodeFrame(code, data);
}
inline std::string encodeAnswerFrame(std::uint8_t status, std::string_view data) {
  return encodeFrame(status, data);
}
// A refusal: status 1 with the error code as the only data byte.
std::string encodeErrorAnswer(std::uint8_t errorCode);

struct Frame {
  std::uint8_t head = 0;  // command code or answer status
  std::string data;
};

enum class FrameStatus {
  ok,         // frame taken out, `consumed` bytes used
  needMore,   // the buffer holds only the beginning of a frame
  badHeader,  // the buffer does not start with B6 29
  badLength,  // L of 0: no room for the head byte
  badCrc,     // complete frame with a wrong CRC; `consumed` covers it
};

// Takes the first frame from a byte stream (emulator side, or any reader that
// already holds the bytes).
FrameStatus decodeFrame(std::string_view buffer, Frame& out, std::size_t& consumed);

// L from the first four bytes of a frame; false when they are not B6 29 ..
bool frameLength(std::string_view header, std::size_t& length);

}  // namespace zq::driver
