#include "protocol/scrambler.h"

namespace zq::protocol {

namespace {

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

}  // namespace

void scrambleOut(std::string_view key, ScrambleState& state, char* data, std::size_t n) {
  run<true>(key, state, data, n);
}

void scrambleIn(std::string_view key, ScrambleState& state, char* data, std::size_t n) {
  run<false>(key, state, data, n);
}

}  // namespace zq::protocol
