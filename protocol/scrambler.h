#pragma once
// The stream scrambling of the protocol: every byte is XORed with a mask made
// from the next key byte and the previous byte as it is on the wire, so each
// direction keeps its own chain. Pure functions over buffers.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zq::protocol {

struct ScrambleState {
  std::uint8_t previous = 0;   // last byte as it went over the wire
  std::uint32_t position = 0;  // 1-based index of the last key byte used
};

// In place; an empty key leaves the bytes and the state untouched.
void scrambleOut(std::string_view key, ScrambleState& state, char* data, std::size_t n);
void scrambleIn(std::string_view key, ScrambleState& state, char* data, std::size_t n);

}  // namespace zq::protocol
