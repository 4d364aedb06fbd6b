/*
 * Implements the client side of the login handshake and the transport that uses it. readGreeting
 * and readLoginVerdict read the server's two answers, and versionToNumber and majorMinor turn
 * version texts into comparable forms. TJClient::authenticate chains them: greeting, client line,
 * challenge, then credentials, under a scramble key that changes along the way, and finally the
 * verdict. afterConnect starts this only when a login is set. disconnect sends a logout on a
 * session that has not been idle too long, then closes the socket.
 */
#include "protocol/client.h"

#include <chrono>
#include <limits>
#include <random>

#include "common/platform.h"
#include "protocol/messages.h"
#include "protocol/value_codec.h"

namespace zq::protocol {

namespace {

constexpr std::uint16_t kLogoutRequest = 0;
constexpr std::int64_t kVerdictRefused = 1;
constexpr std::int64_t kVerdictNotice = 2;
constexpr std::size_t kChallengeBytes = 6;

// Builds kChallengeBytes random bytes, each 0..255. Two device draws and both 32-bit halves of the
// clock seed the generator, so the seed does not rest on the clock alone.
std::string challengeBytes() {
  // Fresh per login: the clock mixed with the system's entropy source.
  std::random_device device;
  const auto ticks = static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  std::seed_seq seq{device(), device(), static_cast<unsigned>(ticks),
                    static_cast<unsigned>(ticks >> 32)};
  std::mt19937 gen(seq);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out(kChallengeBytes, '\0');
  for (char& c : out) c = static_cast<char>(byte(gen));
  return out;
}

}  // namespace

std::int32_t versionToNumber(const std::string& text) {
  std::int64_t parts[3] = {0, 0, 0};
  std::size_t part = 0, digits = 0;
  for (char c : text) {
    if (c == '.') {
      if (digits == 0 || ++part > 2) break;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 10) {
      parts[part] = parts[part] * 10 + (c - '0');
      ++digits;
    } else {
      digits = 0;
      part = 3;
      break;
    }
  }
  const std::int64_t n = parts[0] * 100000000 + parts[1] * 10000 + parts[2];
  if (part != 2 || digits == 0 || n > std::numeric_limits<std::int32_t>::max())
    throw Error("'" + text + "' is not a valid version number (versionToNumber).");
  return static_cast<std::int32_t>(n);
}

std::string majorMinor(const std::string& fileVersion) {
  const auto first = fileVersion.find('.');
  // A version without a second dot comes back whole, so "3" and "3.4" stay as they are.
  if (first == std::string::npos) return fileVersion;
  const auto second = fileVersion.find('.', first + 1);
  return second == std::string::npos ? fileVersion : fileVersion.substr(0, second);
}

ServerGreeting readGreeting(ByteSource& in, int timeoutSeconds, const std::string& serverType) {
  if (readValue(in, timeoutSeconds).toString() != serverType)
    throw Error(std::string(msg::kWrongServerType));
  ServerGreeting g;
  g.serverID = readValue(in, timeoutSeconds).toInt32();
  g.version = readValue(in, timeoutSeconds).toString();
  // A trailing '+' marks a multi-server and is dropped, so "5.2+" gives version "5.2" with
  // isMultiServer set.
  g.isMultiServer = !g.version.empty() && g.version.back() == '+';
  if (g.isMultiServer) g.version.pop_back();
  g.seed = readValue(in, timeoutSeconds).toString();
  return g;
}

LoginVerdict readLoginVerdict(ByteSource& in, int timeoutSeconds) {
  LoginVerdict v;
  const std::int64_t verdict = readValue(in, timeoutSeconds).toInt64();
  // On refusal the next value is the server's reason, and it is raised as the error.
  if (verdict == kVerdictRefused) throw Error(readValue(in, timeoutSeconds).toString());
  v.notice = verdict == kVerdictNotice;
  v.integer = readValue(in, timeoutSeconds).toInt64();
  v.text = readValue(in, timeoutSeconds).toString();
  return v;
}

TJClient::TJClient(TransportTiming timing) : TJTransport(std::move(timing)) {
  // The base transport works through this member socket, so it is handed over before anything can
  // connect.
  setSocketPointer(&socket_);
  try {
    // A missing or unreadable file version leaves the client version empty instead of failing
    // construction.
    clientVersion_ = majorMinor(GetFileVersionText(executablePath()));
  } catch (...) {
    clientVersion_.clear();
  }
}

TJClient::~TJClient() { disconnect(); }

void TJClient::setHost(const std::string& host) {
  if (host == socket_.host()) return;
  closeSocket();
  socket_.setHost(host);
}

void TJClient::setLogin(const std::string& login) {
  if (login == login_) return;
  closeSocket();
  login_ = login;
}

bool TJClient::isConnected() { return socket_.active() && (login_.empty() || authenticated_); }

void TJClient::afterConnect() {
  if (!login_.empty()) authenticate();
}

void TJClient::authenticate() {
  // The flags are reset first, so a failure anywhere below leaves the client unauthenticated and
  // without a stale notice.
  startExchange();
  authenticated_ = false;
  loginNotice_ = false;
  const int timeout = timing().valueTimeoutSeconds;
  try {
    const ServerGreeting greeting = readGreeting(source(), timeout, serverType_);
    serverID_ = greeting.serverID;
    isMultiServer_ = greeting.isMultiServer;
    appServerVersion_ = greeting.version;
    const std::string& seed = greeting.seed;

    // The client line joins version, application ID and connection property with carriage returns.
    // It goes out before the seed becomes the scramble key. The challenge goes under the seed, and
    // login and password go under seed plus challenge, so the server must switch keys in the same
    // order.
    sendVariant(Value(clientVersion_ + '\r' + applicationID_ + '\r' + connectionProperty_));
    setScrambleKey(seed);
    const std::string challenge = challengeBytes();
    sendVariant(Value(challenge));
    setScrambleKey(seed + challenge);
    sendVariant(Value(login_));
    sendVariant(Value(password_));
    flushSendBuffer();

    const LoginVerdict verdict = readLoginVerdict(source(), timeout);
    loginNotice_ = verdict.notice;
    loginInteger_ = verdict.integer;
    loginText_ = verdict.text;
    try {
      // Stays as it was when either version text does not parse.
      serverTooOld_ = versionToNumber(appServerVersion_) < versionToNumber(appServerMinVersion_);
    } catch (const Error&) {
      // an unparsable version leaves the flag as it was
    }
    authenticated_ = true;
  } catch (...) {
    endProgress();
    throw;
  }
  endProgress();

  if (!AfterAuthentication) return;
  // The current batch and the executing flag are set aside so the handler can run batches of its
  // own on this connection. Both come back whether it returns or throws.
  std::unique_ptr<TRequestBatch> setAside = std::move(batch_);
  const bool wasExecuting = executing_;
  executing_ = false;
  try {
    AfterAuthentication(*this);
  } catch (...) {
    batch_ = std::move(setAside);
    executing_ = wasExecuting;
    throw;
  }
  batch_ = std::move(setAside);
  executing_ = wasExecuting;
}

void TJClient::disconnect() {
  try {
    // A logout goes out only on a connected session idle less than the refresh limit. The batch is
    // cleared first so the logout request goes alone.
    if (isConnected() && idleSeconds() < timing().idleRefreshSeconds) {
      clearBatch();
      newRequest(kLogoutRequest);
      // On this connection only: a stale one is simply closed.
      transmit(false);
    }
  } catch (...) {
    // logging out is a courtesy
  }
  // Whatever happened above, the batch is emptied and the socket closed, with errors swallowed,
  // because the destructor relies on this.
  clearBatch();
  try {
    closeSocket();
  } catch (...) {
  }
}

}  // namespace zq::protocol
