#include "protocol/scrambler.h"

#include <cstring>

namespace zq::protocol {

namespace {

// One byte at a time, the chain carried in registers. The sending side can
// only go this way: each mask needs the byte just produced.
template <bool kSending>
void run(std::string_view key, ScrambleState& state, char* data, std::size_t n) {
  if (key.empty()) return;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const std::size_t length = key.size();
  std::uint32_t position = state.position;
  unsigned previous = state.previous;
  for (std::size_t i = 0; i < n; ++i) {
    if (++position > length) position = 1;
    const unsigned mask = (k[position - 1] * 5u + previous * 7u) & 0xFFu;
    const auto in = static_cast<unsigned char>(data[i]);
    const unsigned out = in ^ mask;
    data[i] = static_cast<char>(out);
    previous = kSending ? out : in;
  }
  state.position = position;
  state.previous = static_cast<std::uint8_t>(previous);
}

// The receiving side takes the previous byte as it came over the wire, and
// those are all at hand: a block is worked with no chain between its bytes,
// and the compiler turns the fixed-length loop into vector code.
constexpr std::size_t kBlock = 64;
// Keys up to this length are laid out repeatedly, so that every block finds
// its key bytes in one run.
constexpr std::size_t kShortKey = 256;

// keys: the key bytes for the block's bytes in order. Returns the block's
// last wire byte, the chain for the next block.
unsigned unscrambleBlock(const unsigned char* keys, unsigned previous, char* block) {
  unsigned char wire[kBlock + 1];
  wire[0] = static_cast<unsigned char>(previous);
  std::memcpy(wire + 1, block, kBlock);
  for (std::size_t j = 0; j < kBlock; ++j) {
    const auto mask = static_cast<unsigned char>(keys[j] * 5u + wire[j] * 7u);
    block[j] = static_cast<char>(wire[j + 1] ^ mask);
  }
  return wire[kBlock];
}

}  // namespace

void scrambleOut(std::string_view key, ScrambleState& state, char* data, std::size_t n) {
  run<true>(key, state, data, n);
}

void scrambleIn(std::string_view key, ScrambleState& state, char* data, std::size_t n) {
  // The transport unscrambles piece by piece, mostly a few bytes each.
  if (key.empty() || n < 2 * kBlock) return run<false>(key, state, data, n);

  // The first byte brings the position into the key (a key that just got
  // shorter may have left it past the end).
  run<false>(key, state, data, 1);
  std::size_t done = 1;

  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const std::size_t length = key.size();
  // keys[i] is the key byte at index i mod length, for i < span.
  const unsigned char* keys = k;
  std::size_t span = length;
  unsigned char repeated[kBlock + 2 * kShortKey];
  if (length <= kShortKey) {
    span = length * ((kBlock + length - 1) / length + 1);  // at least kBlock + length
    for (std::size_t i = 0; i < span; i += length) std::memcpy(repeated + i, k, length);
    keys = repeated;
  }

  std::size_t next = state.position % length;  // index of the next key byte
  unsigned previous = state.previous;
  for (; n - done >= kBlock; done += kBlock) {
    char* block = data + done;
    if (next + kBlock <= span) {
      previous = unscrambleBlock(keys + next, previous, block);
    } else {
      // A long key ends inside this block.
      state.position = static_cast<std::uint32_t>(next == 0 ? length : next);
      state.previous = static_cast<std::uint8_t>(previous);
      run<false>(key, state, block, kBlock);
      previous = state.previous;
    }
    next = (next + kBlock) % length;
  }
  state.position = static_cast<std::uint32_t>(next == 0 ? length : next);
  state.previous = static_cast<std::uint8_t>(previous);
  run<false>(key, state, data + done, n - done);
}

}  // namespace zq::protocol
