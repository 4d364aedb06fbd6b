// How far a unit of a client's input reaches (zq-appserver decodes a unit
// only once it is whole): the login's values and the reply to a pushed batch.
// The extent agrees with the decoders: a whole unit decodes from exactly its
// bytes (or is refused there), a unit that is not whole would make the
// decoder run out, and an error on the way is the decoder's error.

#include "fuzz/support.h"
#include "protocol/batch.h"
#include "protocol/value_codec.h"
#include "tools/zq-appserver/message_extent.h"

namespace zq::fuzz {

const Bounds kBounds{256, 1 << 20};

namespace {

const std::string kTruncated = protocol::TruncatedError().what();

struct Decoded {
  std::string error;
  std::size_t end = 0;
};

Decoded values(std::string_view bytes, std::size_t count) {
  protocol::BufferSource source(bytes);
  Decoded d;
  try {
    for (std::size_t i = 0; i < count; ++i) protocol::readValue(source, 0);
  } catch (const Error& e) {
    d.error = e.what();
  }
  d.end = source.position();
  return d;
}

Decoded reply(std::string_view bytes, std::uint8_t number, std::size_t requests) {
  protocol::TRequestBatch batch;
  for (std::size_t i = 0; i < requests; ++i) batch.add(1);
  protocol::BufferSource source(bytes);
  Decoded d;
  bool started = false;
  try {
    protocol::readReply(source, batch, number, 0, 0, started);
  } catch (const Error& e) {
    d.error = e.what();
  }
  d.end = source.position();
  return d;
}

// The extent against the decoder over the bytes and over the unit alone.
template <class Extent, class Decode>
void agree(std::string_view bytes, Extent extent, Decode decode) {
  appserver::Extent e;
  try {
    e = extent(bytes);
  } catch (const Error& x) {
    check(decode(bytes).error == x.what(), "the extent raises what the decoder does not");
    return;
  }
  const Decoded all = decode(bytes);
  if (!e.whole) {
    check(e.size > bytes.size(), "a unit not whole within bytes that hold it");
    check(all.error == kTruncated, "a unit not whole that the decoder finishes");
    return;
  }
  check(e.size <= bytes.size(), "a whole unit longer than the bytes");
  const Decoded unit = decode(bytes.substr(0, e.size));
  check(unit.error != kTruncated, "the decoder runs out within a whole unit");
  check(unit.error == all.error, "the bytes after a whole unit change how it decodes");
  if (unit.error.empty()) check(unit.end == e.size, "a whole unit decodes to another length");
}

}  // namespace

void fuzzOne(std::string_view data) {
  Input in(data);
  const std::uint8_t config = in.byte();
  const std::uint8_t number = in.byte();
  const std::string_view bytes = in.rest();
  const std::size_t count = config & 7, requests = config >> 3;
  agree(
      bytes, [&](std::string_view b) { return appserver::valuesExtent(b, count); },
      [&](std::string_view b) { return values(b, count); });
  agree(
      bytes, [&](std::string_view b) { return appserver::replyExtent(b, number, requests); },
      [&](std::string_view b) { return reply(b, number, requests); });
}

}  // namespace zq::fuzz
