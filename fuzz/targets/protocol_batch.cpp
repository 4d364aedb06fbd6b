// Batch messages: readBatch over a source, and BatchDecoder fed the same
// bytes in pieces as an event loop receives them. Both read the same batch or
// fail alike; the decoder never takes a piece half, asks for more than it
// has only when it has to, and reports where the batch ended. A batch read
// and written again reads back the same.

#include "fuzz/protocol_support.h"
#include "fuzz/support.h"
#include "protocol/batch.h"

namespace zq::fuzz {

// Every parameter is a value of a byte at least; the decoder makes room for
// no more than 4096 parameters ahead of them.
const Bounds kBounds{256, 1 << 20};

namespace {

using protocol::TRequestBatch;

struct Read {
  std::unique_ptr<TRequestBatch> batch;
  std::uint8_t number = 0;
  std::string error;
  std::size_t end = 0;
};

Read readWhole(std::string_view message, std::size_t window, bool longCounts) {
  FuzzSource source(message, window);
  Read r;
  try {
    r.batch = protocol::readBatch(source, 0, r.number, longCounts);
  } catch (const Error& e) {
    r.error = std::string("!") + e.what();
  }
  r.end = source.position();
  return r;
}

// The bytes arrive in pieces whose lengths come from the input.
Read readInPieces(std::string_view message, Input& cuts, bool longCounts) {
  protocol::BatchDecoder decoder(longCounts);
  Read r;
  std::size_t have = 0;
  for (;;) {
    const std::size_t grow = cuts.empty() ? message.size() : cuts.byte();
    have = std::min(message.size(), have + grow);
    try {
      r.batch = decoder.read(message.substr(0, have));
    } catch (const protocol::TruncatedError&) {
      fail("the decoder raised a truncation instead of waiting");
    } catch (const Error& e) {
      r.error = std::string("!") + e.what();
      return r;
    }
    if (r.batch) {
      r.number = decoder.number();
      r.end = decoder.consumed();
      check(r.end <= have, "the decoder used bytes it was not given");
      return r;
    }
    check(decoder.needed() > have, "the decoder waits for bytes it already has");
    if (have == message.size()) {
      r.error = "!" + std::string(protocol::TruncatedError().what());
      r.end = message.size();
      return r;
    }
  }
}

bool sameBatch(const TRequestBatch& a, const TRequestBatch& b) {
  if (a.requests.size() != b.requests.size()) return false;
  for (std::size_t i = 0; i < a.requests.size(); ++i) {
    const auto& x = *a.requests[i];
    const auto& y = *b.requests[i];
    if (x.requestType() != y.requestType() || x.paramCount() != y.paramCount()) return false;
    for (std::uint32_t p = 0; p < x.paramCount(); ++p)
      if (!sameMeaning(x.inputParam(p), y.inputParam(p))) return false;
  }
  return true;
}

}  // namespace

void fuzzOne(std::string_view data) {
  Input in(data);
  const std::uint8_t config = in.byte();
  const bool longCounts = config & 0x80;
  const std::string_view message = in.rest();
  Input cuts(message);  // the message's own bytes give the lengths of the pieces

  const Read a = readWhole(message, windowFrom(config), longCounts);
  const Read b = readInPieces(message, cuts, longCounts);
  if (a.error.empty()) {
    check(b.error.empty(), "the decoder refuses a batch that readBatch takes");
    check(a.end == b.end && a.number == b.number, "the decoder ends the batch elsewhere");
    check(sameBatch(*a.batch, *b.batch), "the decoder reads another batch");
  } else {
    check(a.error == b.error, "the decoder and readBatch fail differently");
    return;
  }

  protocol::StringSink wire;
  try {
    protocol::writeBatch(wire, a.number, *a.batch);
  } catch (const Error& e) {
    check(refusedDate(e), "a batch read cannot be written");
    return;
  }
  if (!longCounts) return;  // the writer may use the long count form
  protocol::BufferSource source(wire.data);
  std::uint8_t number = 0;
  const auto back = protocol::readBatch(source, 0, number, true);
  check(source.atEnd() && number == a.number, "a batch written is read back short");
  check(sameBatch(*a.batch, *back), "a batch written reads back as another");
}

}  // namespace zq::fuzz
