// The connection's state machine without a socket: a client's bytes fed in
// one piece and cut at every byte give the same answers, and a reply to a
// pushed batch is taken only once it is whole.

#include "tools/zq-appserver/connection.h"

#include <gtest/gtest.h>

#include "common/hex.h"
#include "protocol/byte_io.h"
#include "protocol/value_codec.h"

namespace zq::appserver {
namespace {

using protocol::TRequestBatch;
using protocol::Value;

const std::string kChallenge = "\x01\x02\x03\x04\x05\x06";

struct Fixture {
  Fixture() {
    options.seedLength = 0;  // the greeting and the keys do not vary
    db.setUser("cashier", "secret", 1);
  }
  ServerOptions options;
  Log log{"/dev/null"};
  Faults faults;
  Database db{":memory:"};
  RequestHandler handler{db, faults, std::string(), log};
  std::int64_t nowMs = 1000;
  ConnectionServices services{options, log, faults, db, handler, [this] { return nowMs; }};
};

// What the client sends, scrambled as the client scrambles it.
class ClientBytes {
 public:
  void value(const Value& v) {
    std::string plain;
    protocol::encodeValue(plain, v);
    add(plain);
  }
  void batch(std::uint8_t number, const TRequestBatch& b) {
    protocol::StringSink s;
    protocol::writeBatch(s, number, b);
    add(s.data);
  }
  void add(std::string plain) {
    protocol::scrambleOut(key_, state_, plain.data(), plain.size());
    bytes += plain;
  }
  void key(const std::string& k) {
    key_ = k;
    state_ = {};
  }
  std::string bytes;

 private:
  std::string key_;
  protocol::ScrambleState state_;
};

// The login of "cashier" and two batches.
std::string loginAndBatches(const std::string& password) {
  ClientBytes c;
  c.value(Value("1.0\rTest\r"));
  c.value(Value(kChallenge));  // under the seed, which is empty
  c.key(kChallenge);
  c.value(Value("cashier"));
  c.value(Value(password));
  TRequestBatch create;
  create.add(2).addParam(Value("create table t (a integer)"));
  create.add(2).addParam(Value("insert into t values (42)"));
  c.batch(1, create);
  TRequestBatch select;
  auto& q = select.add(1);
  for (const Value& v : {Value("select a from t"), Value(0)}) q.addParam(v);
  select.add(4242);
  c.batch(2, select);
  return c.bytes;
}

// Everything the connection has for the socket.
std::string drain(Connection& c) {
  std::string out;
  for (;;) {
    EXPECT_EQ(c.pump(), "");
    const std::string_view wire = c.pendingWire();
    if (wire.empty()) return out;
    out += wire;
    c.sent(wire.size());
  }
}

// Feeds the bytes in pieces of `piece` bytes; returns all the answers.
std::string answers(Fixture& f, const std::string& bytes, std::size_t piece, PeerState& state) {
  Connection c(7, "test", f.services);
  std::string out = drain(c);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    c.received(bytes.data() + at, std::min(piece, bytes.size() - at));
    EXPECT_EQ(c.process(), Connection::Step::Idle);
    out += drain(c);
  }
  state = c.state;
  return out;
}

TEST(Connection, InputCutAtEveryByteIsAnsweredAsInOnePiece) {
  struct Case {
    const char* password;
    PeerState after;
  } cases[] = {{"secret", PeerState::Ready}, {"guess", PeerState::Closing}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.password);
    const std::string bytes = loginAndBatches(k.password);
    Fixture whole, cut;
    PeerState wholeState{}, cutState{};
    const std::string expected = answers(whole, bytes, bytes.size(), wholeState);
    const std::string got = answers(cut, bytes, 1, cutState);
    EXPECT_EQ(hexText(got, " "), hexText(expected, " "));
    EXPECT_EQ(cutState, k.after);
    EXPECT_EQ(wholeState, k.after);
  }
}

TEST(Connection, PushedBatchReplyIsTakenWhenWhole) {
  Fixture f;
  Connection c(3, "test", f.services);
  ClientBytes client;
  client.value(Value("1.0\rTest\r"));
  client.value(Value(kChallenge));
  client.key(kChallenge);
  client.value(Value("cashier"));
  client.value(Value("secret"));
  TRequestBatch announce;
  auto& a = announce.add(1051);
  a.addParam(Value(5));
  client.batch(1, announce);
  c.received(client.bytes.data(), client.bytes.size());
  ASSERT_EQ(c.process(), Connection::Step::NewChannel);
  EXPECT_EQ(c.channelKey, "listener:5");
  EXPECT_EQ(c.state, PeerState::Reverse);

  auto job = std::make_unique<PushJob>();
  job->batch = std::make_unique<TRequestBatch>();
  job->batch->add(1);
  c.pushes.push_back(std::move(job));
  ASSERT_TRUE(c.startNextPush());
  EXPECT_FALSE(c.startNextPush());  // one at a time

  TRequestBatch answered;
  answered.add(1).addResult(Value("done"));
  protocol::StringSink reply;
  protocol::writeReply(reply, c.inFlight->number, answered);
  ClientBytes r;
  r.key(f.options.reverseKey);
  r.add(reply.data);
  for (std::size_t i = 0; i + 1 < r.bytes.size(); ++i) {
    c.received(&r.bytes[i], 1);
    ASSERT_EQ(c.process(), Connection::Step::Idle) << "byte " << i;
  }
  c.received(&r.bytes.back(), 1);
  ASSERT_EQ(c.process(), Connection::Step::PushAnswered);
  ASSERT_EQ(c.inFlight->batch->requests[0]->results().size(), 1u);
  EXPECT_EQ(c.inFlight->batch->requests[0]->results()[0].toString(), "done");
  EXPECT_FALSE(c.unfinishedInput());
}

}  // namespace
}  // namespace zq::appserver
