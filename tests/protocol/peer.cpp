/*
 * Plays the server side of the protocol for tests. Small helpers build expected bytes from hex
 * text and from hand-made value forms. Chain scrambles one direction of the stream. Connection
 * reads, checks and sends over a socket through an incoming and an outgoing Chain. ScriptedPeer
 * listens on a system-chosen loopback port, runs a test script on its own thread and collects any
 * exception text for finish() to return. serveLogin strings these together in the order the login
 * needs: a plain greeting and identification, then the seed key, then seed plus challenge for the
 * credentials and verdict.
 */
#include "peer.h"

#include <chrono>

#include "common/hex.h"

namespace peer {

std::string hex(std::string_view text) {
  std::string digits;
  // Keeps each character hexDigitValue accepts and drops everything else, so blanks or any other
  // separators are ignored.
  for (char c : text)
    if (zq::hexDigitValue(c) >= 0) digits += c;
  const auto bytes = zq::parseHex(digits);
  // Throws Failure when parseHex gives no value, so a mistyped literal stops the test instead of
  // sending wrong bytes.
  if (!bytes) throw Failure("odd hex text in a test: " + std::string(text));
  return *bytes;
}

std::string toHex(std::string_view bytes) { return zq::hexText(bytes, " "); }

std::string str(std::string_view s) {
  std::string out;
  out.push_back('\x01');
  // The length goes in a single byte, and the cast keeps only its low eight bits.
  out.push_back(static_cast<char>(s.size()));
  out.append(s);
  return out;
}

std::string int8(int v) {
  std::string out("\x04", 1);
  out.push_back(static_cast<char>(v));
  return out;
}

std::string Chain::apply(std::string_view bytes, bool sending) {
  std::string out(bytes);
  // With no key the bytes pass unchanged and neither position nor previous byte moves.
  if (key_.empty()) return out;
  for (char& c : out) {
    // Position runs from 1 to the key size and then wraps to 1. It survives setKey, so after a key
    // change it continues, and it drops back to 1 once it would pass the new key's end.
    position_ = position_ + 1 > key_.size() ? 1 : position_ + 1;
    const unsigned k = static_cast<unsigned char>(key_[position_ - 1]);
    // Key "ab" on a fresh chain: the first byte uses 'a' (97) and previous 0, so the mask is (485
    // + 0) % 256 = 229.
    const unsigned mask = (k * 5 + previous_ * 7) % 256;
    const unsigned before = static_cast<unsigned char>(c);
    const unsigned after = before ^ mask;
    c = static_cast<char>(after);
    // previous_ always holds the byte as it travels on the wire: the output when sending, the
    // input when receiving. That way both ends chain on the same value.
    previous_ = sending ? after : before;
  }
  return out;
}

std::string Connection::read(std::size_t n, int timeoutMs) {
  std::string out;
  // One deadline covers the whole read, not each receive.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[65536];
  while (out.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || !socket_.waitEvent(static_cast<int>(left)))
      throw Failure("peer: timed out after " + std::to_string(out.size()) + " of " +
                    std::to_string(n) + " bytes");
    // Asking for no more than is still missing leaves any later bytes in the socket for the next
    // read.
    const long r = socket_.receive(buf, std::min(sizeof buf, n - out.size()));
    if (r <= 0)
      throw Failure("peer: connection closed after " + std::to_string(out.size()) + " of " +
                    std::to_string(n) + " bytes: " + toHex(out));
    out.append(buf, static_cast<std::size_t>(r));
  }
  // Unscrambling the gathered block in one call gives the same result as doing it piece by piece,
  // because apply walks the bytes in order.
  return in_.apply(out, false);
}

void Connection::expect(std::string_view bytes, std::string_view what) {
  const std::string got = read(bytes.size());
  if (got != bytes)
    throw Failure("peer: unexpected " + std::string(what) + "\n  want " + toHex(bytes) +
                  "\n  got  " + toHex(got));
}

void Connection::send(std::string_view bytes) { sendRaw(out_.apply(bytes, true)); }

void Connection::sendRaw(std::string_view bytes) {
  if (!socket_.sendAll(bytes.data(), bytes.size())) throw Failure("peer: send failed");
}

// Returns false on timeout and true when receive reports end or error. Bytes read meanwhile bypass
// in_, so the incoming chain does not advance and leftover holds them still scrambled.
bool Connection::waitClosed(int timeoutMs, std::string* leftover) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || !socket_.waitEvent(static_cast<int>(left))) return false;
    const long r = socket_.receive(buf, sizeof buf);
    if (r <= 0) return true;
    if (leftover) leftover->append(buf, static_cast<std::size_t>(r));
  }
}

// Port 0 lets the system pick a free port, which port() then reports.
ScriptedPeer::ScriptedPeer() { listener_.listen("127.0.0.1", 0); }

ScriptedPeer::~ScriptedPeer() {
  // Joining here keeps the script thread, which captures this, from outliving the peer.
  if (thread_.joinable()) thread_.join();
}

void ScriptedPeer::run(std::function<void(ScriptedPeer&)> script) {
  thread_ = std::thread([this, script = std::move(script)] {
    try {
      // Only std::exception descendants are caught; their text is appended line by line under the
      // mutex.
      script(*this);
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(mutex_);
      failures_ += e.what();
      failures_ += '\n';
    }
  });
}

std::string ScriptedPeer::finish() {
  // Joining first makes sure the script has stopped writing failures_.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

Connection ScriptedPeer::accept(int timeoutMs) {
  zq::TcpSocket s;
  if (!listener_.accept(s, timeoutMs)) throw Failure("peer: no connection arrived");
  return Connection(std::move(s));
}

void ScriptedPeer::expectNoConnection(int timeoutMs) {
  zq::TcpSocket s;
  if (listener_.accept(s, timeoutMs)) throw Failure("peer: an unexpected connection arrived");
}

void serveLogin(Connection& c, const LoginScript& s) {
  // No key is set yet, so the greeting goes out plain.
  c.send(str(s.serverType) + int8(s.serverId) + str(s.version) + str(s.seed));
  c.expect(str(s.identification), "identification");
  // setKey keeps chain positions, and no keyed byte has passed yet, so both chains start from
  // position 0 here.
  c.setKey(s.seed);
  // Eight bytes: the str form of a six-byte value, meaning tag, length, then the six challenge
  // bytes.
  const std::string challenge = c.read(8);
  if (challenge.substr(0, 2) != hex("01 06"))
    throw Failure("peer: challenge is not a 6-byte string: " + toHex(challenge));
  // The new key appends the challenge to the seed and again keeps positions, so the credentials
  // continue the chain begun under the seed.
  c.setKey(s.seed + challenge.substr(2));
  c.expect(str(s.login) + str(s.password), "credentials");
  c.send(s.verdict);
}

}  // namespace peer
