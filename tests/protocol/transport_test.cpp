// The byte level of TJTransport against a scripted peer on the loopback:
// values both ways, scrambling, the send buffer, time-outs, idle time.

#include <gtest/gtest.h>

#include <atomic>

#include "common/text.h"
#include "peer.h"
#include "protocol/client.h"
#include "protocol/messages.h"
#include "support.h"
#include "value_cases.h"

using namespace zq::protocol;
using peer::hex;

namespace {

// Text that every time-out below is compared with, taken once from timeoutMessage() so all tests
// expect the same string.
const std::string kTimeoutMessage = timeoutMessage();
using Link = Loopback;

// The client is never opened, so these pass only if a count of zero or below returns an empty
// string before any socket read is tried.
TEST(Transport, ReadExactOfNothingTouchesNoSocket) {
  TJClient c;
  EXPECT_EQ(c.readExact(0, 30), "");
  EXPECT_EQ(c.readExact(-5, 30), "");
}

// Runs the whole table once with an empty key and once with a four-byte key. The peer gets the
// same key, so in both runs its byte comparison uses the table's wire strings as they stand.
TEST(Transport, EveryValueBothWaysPlainAndScrambled) {
  for (const std::string& key : {std::string(), hex("2B 56 39 01")}) {
    SCOPED_TRACE(key.empty() ? "plain" : "scrambled");
    Link l;
    std::string toClient, toServer;
    for (const auto& c : cases::valueCases()) {
      toClient += c.wire;
      toServer += c.wire;
    }
    // Read-only forms go only towards the client, after the round-trip values, and the client
    // reads them in this same order.
    for (const auto& c : cases::readOnlyCases()) toClient += c.wire;
    l.server.run([&](peer::ScriptedPeer& p) {
      peer::Connection c = p.accept();
      c.setKey(key);
      c.expect(toServer, "values");
      c.send(toClient);
      // Holding the peer until the client closes at the end keeps the script alive while the
      // client reads.
      c.waitClosed();
    });
    l.open();
    l.client.setScrambleKey(key);
    for (const auto& c : cases::valueCases()) l.client.sendVariant(c.sent);
    // The peer expects every sent byte before it answers, so anything still queued must go out
    // here or the peer would never reach its send.
    l.client.flushSendBuffer();
    for (const auto& c : cases::valueCases()) {
      SCOPED_TRACE(c.name);
      // The argument is the first-byte limit in seconds, as the gap test below shows with 300.
      const Value v = l.client.recvVariant(5);
      EXPECT_TRUE(v == c.received) << v.toString();
    }
    for (const auto& c : cases::readOnlyCases()) {
      SCOPED_TRACE(c.name);
      EXPECT_TRUE(l.client.recvVariant(5) == c.received);
    }
    l.client.socket()->close();
    EXPECT_EQ(l.server.finish(), "");
  }
}

// Tag 13 is outside the known set. The peer fails unless the client drops the connection, and the
// test checks both the exact message and that the socket is no longer active.
TEST(Transport, UnknownTagClosesTheSocket) {
  Link l;
  l.server.run([](peer::ScriptedPeer& p) {
    peer::Connection c = p.accept();
    c.send(hex("0D 00 00"));
    if (!c.waitClosed()) throw peer::Failure("client kept the connection");
  });
  l.open();
  EXPECT_EQ(messageOf([&] { l.client.recvVariant(5); }),
            "Unknown variant type 13(TJTransport.recvVariant).");
  EXPECT_FALSE(l.client.socket()->active());
  EXPECT_EQ(l.server.finish(), "");
}

// The peer checks the order in which bytes leave: the queued 100 before the 5000, then the 4000
// alone, then a 200 ms quiet window proving that the last 100 stayed queued until flushSendBuffer.
TEST(Transport, SendBufferFlushAndBypass) {
  Link l;
  std::string a(100, 'a'), big(5000, 'b'), c4000(4000, 'c'), d(100, 'd');
  // The i*7 pattern makes the 5000 bytes vary, so reordered or lost bytes fail the peer's exact
  // comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  // Set by the peer thread after its quiet window and read by the test thread, hence atomic.
  std::atomic<bool> quietChecked{false};
  l.server.run([&](peer::ScriptedPeer& p) {
    peer::Connection c = p.accept();
    c.expect(a + big, "queued bytes, then the bypassing write");
    c.expect(c4000, "the buffer flushed when full");
    if (!c.quiet(200)) throw peer::Failure("bytes sent before the flush");
    quietChecked = true;
    c.expect(d, "the flushed tail");
  });
  l.open();
  l.client.writeBytes(a);
  EXPECT_EQ(l.client.queuedBytes(), 100u);
  l.client.writeBytes(big);  // 100 queued go first, then 5000 directly
  EXPECT_EQ(l.client.queuedBytes(), 0u);
  l.client.writeBytes(c4000);
  EXPECT_EQ(l.client.queuedBytes(), 4000u);
  l.client.writeBytes(d);  // 4100 > 4096: the 4000 leave, the 100 wait
  EXPECT_EQ(l.client.queuedBytes(), 100u);
  while (!quietChecked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Flushing only after the peer's quiet check keeps the tail out of that window; an earlier flush
  // would make the peer report bytes sent before the flush.
  l.client.flushSendBuffer();
  EXPECT_EQ(l.server.finish(), "");
}

// The wait is measured on the test clock, not wall time. Each idle poll moves that clock a second,
// so the 30-second first-byte limit must end the read between 30 and 40 simulated seconds.
TEST(Transport, FirstByteTimeoutOnASilentPeer) {
  Link l;
  l.time.msPerIdlePoll = 1000;  // every idle poll counts as a second
  l.server.run([](peer::ScriptedPeer& p) {
    peer::Connection c = p.accept();
    if (!c.waitClosed(20000)) throw peer::Failure("client kept the connection");
  });
  l.open();
  const std::int64_t start = l.time.nowMs();
  EXPECT_EQ(messageOf([&] { l.client.readExact(4, 30); }), kTimeoutMessage);
  const std::int64_t waited = l.time.nowMs() - start;
  EXPECT_GT(waited, 30000);
  EXPECT_LT(waited, 40000);
  // A time-out also records msg::kTimeout as the last error and closes the socket.
  EXPECT_EQ(l.client.lastError(), msg::kTimeout);
  EXPECT_FALSE(l.client.socket()->active());
  EXPECT_EQ(l.server.finish(), "");
}

// The value header announces more bytes than arrive. Even with a 300-second first-byte limit, the
// read must end within 60 simulated seconds. A peer that closes mid-value must give the same
// time-out message as one that stalls.
TEST(Transport, GapRuleEndsAStalledValueBeforeALongerFirstByteTimeout) {
  for (const bool closes : {false, true}) {
    SCOPED_TRACE(closes ? "peer closes mid-value" : "peer stalls mid-value");
    Link l;
    l.time.msPerIdlePoll = 1000;
    l.server.run([closes](peer::ScriptedPeer& p) {
      peer::Connection c = p.accept();
      c.send(hex("02 00 00 00 0A 41 42 43"));  // 10 bytes announced, 3 sent
      if (closes)
        c.close();
      else if (!c.waitClosed(20000))
        throw peer::Failure("client kept the connection");
    });
    l.open();
    const std::int64_t start = l.time.nowMs();
    EXPECT_EQ(messageOf([&] { l.client.recvVariant(300); }), kTimeoutMessage);
    const std::int64_t waited = l.time.nowMs() - start;
    EXPECT_GT(waited, 30000);
    EXPECT_LT(waited, 60000);  // the gap, not the 300-second first-byte limit
    EXPECT_FALSE(l.client.socket()->active());
    EXPECT_EQ(l.server.finish(), "");
  }
}

// Builds the client on the test clock directly, without a Link, so the clock can be moved by hand.
// Idle time grows with advanceSeconds, is unchanged by writing and flushing, and drops to 0 after
// a byte is read.
TEST(Transport, IdleSecondsCountFromTheLastReceive) {
  TestTime time(true);
  peer::ScriptedPeer server;
  TJClient client(time.timing());
  server.run([](peer::ScriptedPeer& p) {
    peer::Connection c = p.accept();
    c.expect("x");
    c.send("y");
    c.waitClosed();
  });
  EXPECT_EQ(client.idleSeconds(), 0);
  client.socket()->open("127.0.0.1", server.port(), 5000);
  time.advanceSeconds(100);
  EXPECT_EQ(client.idleSeconds(), 100);
  client.writeBytes("x");
  client.flushSendBuffer();
  EXPECT_EQ(client.idleSeconds(), 100);  // sending does not count
  EXPECT_EQ(client.readExact(1, 5), "y");
  EXPECT_EQ(client.idleSeconds(), 0);
  client.socket()->close();
  EXPECT_EQ(server.finish(), "");
}

// hasPendingData is false with no connection and true while bytes wait in the socket or in the
// client's own receive buffer. It turns false only once both are drained.
TEST(Transport, PendingDataInSocketOrBuffer) {
  Link l;
  std::atomic<bool> sent{false};
  l.server.run([&](peer::ScriptedPeer& p) {
    peer::Connection c = p.accept();
    c.send("ab");
    sent = true;
    c.waitClosed();
  });
  EXPECT_FALSE(l.client.hasPendingData());  // no connection
  l.open();
  while (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(l.client.hasPendingData());
  EXPECT_EQ(l.client.readExact(1, 5), "a");
  EXPECT_TRUE(l.client.hasPendingData());  // "b" waits in the receive buffer
  EXPECT_EQ(l.client.readExact(1, 5), "b");
  EXPECT_FALSE(l.client.hasPendingData());
  l.client.socket()->close();
  EXPECT_EQ(l.server.finish(), "");
}

// Observer whose waiting() hands out the scripted answers in order, one per call, and returns 0
// once they run out; calls and ended count how often each hook ran.
struct ScriptedObserver : ExchangeObserver {
  std::vector<int> answers;
  int calls = 0;
  int ended = 0;
  int waiting(double, int) override {
    return calls < static_cast<int>(answers.size()) ? answers[calls++] : 0;
  }
  void exchangeEnded() override { ++ended; }
};

// With one simulated second per idle poll and answers 0, 0, then the case's code, the third call
// ends the wait. kCancelled must end it with a CancelledError carrying no message and leave
// lastError at 0. kRivalQuery raises an ordinary error with its text and code.
TEST(Transport, ObserverMayCancelSilentlyOrFail) {
  struct Case {
    int answer;
    bool silent;
    std::string message;
  };
  for (const Case& k :
       {Case{msg::kCancelled, true, ""}, Case{msg::kRivalQuery, false, "Rival query received."}}) {
    SCOPED_TRACE(k.answer);
    Link l;
    l.time.msPerIdlePoll = 1000;
    l.server.run([](peer::ScriptedPeer& p) {
      peer::Connection c = p.accept();
      c.waitClosed(3000);
    });
    l.open();
    ScriptedObserver obs;
    obs.answers = {0, 0, k.answer};
    l.client.setObserver(&obs);
    l.client.setExecFormDelay(2);
    bool cancelled = false;
    std::string message;
    // CancelledError is caught first so that a silent cancel is told apart from other errors.
    try {
      l.client.readExact(1, 30);
    } catch (const zq::CancelledError& e) {
      cancelled = true;
      message = e.what();
    } catch (const zq::Error& e) {
      message = e.what();
    }
    EXPECT_EQ(cancelled, k.silent);
    EXPECT_EQ(message, k.message);
    // Three waiting calls and one exchangeEnded call, whichever way the wait ended.
    EXPECT_EQ(obs.calls, 3);
    EXPECT_EQ(obs.ended, 1);
    EXPECT_EQ(l.client.lastError(), k.silent ? 0 : k.answer);
    l.client.socket()->close();
    EXPECT_EQ(l.server.finish(), "");
  }
}

// raiseTransportError records every code as lastError. Code 0 raises nothing, the others raise the
// text that transportErrorText gives, and only codes 1, 2 and 7 close the socket.
TEST(Transport, RaiseTransportErrorClosesOnlyForItsCodes) {
  for (int code : {0, 1, 2, 3, 4, 6, 7, 9}) {
    SCOPED_TRACE(code);
    Link l;
    l.server.run([](peer::ScriptedPeer& p) {
      peer::Connection c = p.accept();
      c.waitClosed(300);
    });
    l.open();
    const std::string m = messageOf([&] { l.client.raiseTransportError(code, "d"); });
    EXPECT_EQ(m, code == 0 ? kNothingRaised : transportErrorText(code, "d"));
    EXPECT_EQ(l.client.lastError(), code);
    EXPECT_EQ(l.client.socket()->active(), !(code == 1 || code == 2 || code == 7));
    l.client.socket()->close();
    l.server.finish();
  }
}

}  // namespace
