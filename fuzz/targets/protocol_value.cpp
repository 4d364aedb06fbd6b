// The value codec: every value read from the input, with the reader in place,
// through take() and over a narrow window, and skipped without being built.
// All ways agree on what they read, where they stop and how they fail; a
// value read and written again reads back as the same value (dates within
// the calendar's years to the millisecond).

#include <bit>
#include <cmath>

#include "fuzz/protocol_support.h"
#include "fuzz/support.h"
#include "protocol/value_codec.h"
#include "protocol/wire_reader.h"

namespace zq::fuzz {

const Bounds kBounds{16, 4096};

namespace {

using protocol::Value;

// Milliseconds from 1970 of 0001-01-01 and of 9999-12-31 23:59:59.999.
constexpr std::int64_t kFirstMs = -62135596800000;
constexpr std::int64_t kLastMs = 253402300799999;

void checkDateKept(std::string_view wire) {
  if (wire.size() < 9 || wire[0] != protocol::tag::kDate) return;
  const auto ms = static_cast<std::int64_t>(protocol::loadBE<8>(wire.data() + 1));
  if (ms < kFirstMs || ms > kLastMs) return;
  const double days = protocol::wireMillisToDate(ms);
  check(protocol::dateToWireMillis(days) == ms, "a date does not come back to its millisecond");
}

}  // namespace

void fuzzOne(std::string_view data) {
  Input in(data);
  const std::size_t window = windowFrom(in.byte());
  const std::string_view message = in.rest();

  FuzzSource built(message, window), skipped(message, window), whole(message, 0);
  while (!built.atEnd()) {
    const FuzzRead a = readOne(built, [&] { return protocol::readValue(built, 0); });
    const FuzzRead b = readOne(skipped, [&] {
      protocol::skipValue(skipped, 0);
      return Value();
    });
    const FuzzRead c = readOne(whole, [&] { return protocol::readValue(whole, 0); });
    check(a.error == b.error && a.error == c.error, "reading and skipping fail differently");
    check(a.end == b.end && a.end == c.end, "reading and skipping stop at different bytes");
    if (!a.error.empty()) break;
    check(sameValue(a.value, c.value), "in place and through take() read differently");
    checkDateKept(message.substr(a.start, a.end - a.start));
    checkRewrite(a.value);
  }
  check(built.malformedCalls() == skipped.malformedCalls(), "malformed() called differently");

  // The in-place skipper of dropped rows agrees with skipValue.
  std::size_t count = 1u << 20;
  const char* stop = protocol::skipInPlace(message.data(), message.data() + message.size(), count);
  FuzzSource one(message, 0);
  for (std::size_t passed = (1u << 20) - count; passed > 0; --passed) protocol::skipValue(one, 0);
  check(one.position() == static_cast<std::size_t>(stop - message.data()),
        "skipInPlace and skipValue pass different lengths");
}

}  // namespace zq::fuzz
