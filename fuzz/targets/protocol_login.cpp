// The client's side of the login: the server's greeting and its verdict on
// the credentials, and the scrambling that starts with the greeting's seed.
// A greeting read and written again (as the server writes it) reads back the
// same; scrambled bytes unscramble to themselves however they are cut.

#include "fuzz/protocol_support.h"
#include "fuzz/support.h"
#include "protocol/client.h"
#include "protocol/scrambler.h"

namespace zq::fuzz {

const Bounds kBounds{64, 1 << 16};

namespace {

const std::string kServerType = "ZQ";

void checkGreetingRewrite(const protocol::ServerGreeting& g) {
  protocol::StringSink wire;
  wire.writeValue(protocol::Value(kServerType));
  wire.writeValue(protocol::Value(g.serverID));
  wire.writeValue(protocol::Value(g.version + (g.isMultiServer ? "+" : "")));
  wire.writeValue(protocol::Value(g.seed));
  protocol::BufferSource source(wire.data);
  const protocol::ServerGreeting back = protocol::readGreeting(source, 0, kServerType);
  check(source.atEnd() && back.serverID == g.serverID && back.version == g.version &&
            back.isMultiServer == g.isMultiServer && back.seed == g.seed,
        "a greeting written reads back as another");
}

// The rest of the input scrambled under the key, then unscrambled in pieces
// whose lengths come from the bytes themselves.
void checkScrambling(std::string_view key, std::string_view bytes) {
  std::string wire(bytes);
  protocol::ScrambleState out;
  protocol::scrambleOut(key, out, wire.data(), wire.size());
  if (key.empty()) check(wire == bytes, "an empty key changed the bytes");
  std::string plain = wire;
  protocol::ScrambleState in;
  for (std::size_t at = 0, k = 0; at < plain.size(); ++k) {
    const std::size_t n = std::min<std::size_t>(
        plain.size() - at, 1 + static_cast<std::uint8_t>(bytes[k % bytes.size()]));
    protocol::scrambleIn(key, in, plain.data() + at, n);
    at += n;
  }
  check(plain == bytes, "scrambled bytes unscramble to others");
  check(in.previous == out.previous && in.position == out.position,
        "the two ends of a chain part ways");
}

}  // namespace

void fuzzOne(std::string_view data) {
  Input in(data);
  const std::uint8_t config = in.byte();
  const std::string_view message = in.rest();
  FuzzSource source(message, windowFrom(config));
  protocol::ServerGreeting greeting;
  try {
    greeting = protocol::readGreeting(source, 0, kServerType);
  } catch (const Error&) {
    return;
  }
  checkGreetingRewrite(greeting);
  try {
    protocol::versionToNumber(greeting.version);
  } catch (const Error&) {
  }
  const std::size_t afterGreeting = source.position();
  try {
    protocol::readLoginVerdict(source, 0);
  } catch (const Error&) {
  }
  // The key after the client's six bytes of challenge.
  const std::string_view rest = message.substr(afterGreeting);
  checkScrambling(greeting.seed + std::string(rest.substr(0, 6)), rest);
}

}  // namespace zq::fuzz
