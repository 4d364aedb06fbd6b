// Batches and replies on the wire: numbering, reply failures and the abort
// byte, connection refresh, the send retry, statements and downloads.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "common/text.h"
#include "peer.h"
#include "protocol/client.h"
#include "protocol/messages.h"
#include "support.h"

using namespace zq::protocol;
using peer::hex;

namespace {

// Computed once and compared with the message of every case where the connection dies before a
// full reply.
const std::string kTimeoutMessage = timeoutMessage();
using Link = Loopback;

// Keeps only the low 8 bits as a single byte, so num(257) gives the same byte as num(1). The
// numbering test relies on this wrap.
std::string num(int n) { return std::string(1, static_cast<char>(n & 0xFF)); }

// 'R', number, no error, and one reply without results per request.
std::string plainReply(int number, int requests) {
  // The request count is written as two bytes, high then low: requests = 1 gives bytes 0 and 1.
  // The batch number also goes through num, so it wraps.
  std::string r = "R" + num(number) + hex("00 00 00 00 00 00") + num(requests >> 8) + num(requests);
  for (int i = 0; i < requests; ++i) r += hex("00 00 00 00");
  return r;
}

// The peer checks the exact bytes of a two-request batch and answers with one reply. That reply
// carries a result value for the first request and a two-row result set for the second.
TEST(Batch, ExactBytesResultsAndResultSets) {
  Link l;
  l.server.run([](peer::ScriptedPeer& p) {
    peer::Connection c = p.accept();
    c.expect(hex("51 01 00 02  04 2E 00 02 04 0C 01 03 61 62 63  00 02 00 00"), "batch");
    c.send(hex("52 01 00 00 00 00 00 00  00 02") + hex("00 01 04 2A 00 00") + hex("00 00 00 01") +
           hex("04 01") + peer::str("id") + hex("04 04 04 00 04 00") +
           hex("04 00 04 07  04 00 04 08  04 01"));
    c.waitClosed();
  });
  TRequest& r = l.client.newRequest(1070);
  r.addParam(Value(12));
  r.addParam(Value("abc"));
  MemoryResultSet table;
  // Binds the table as the target of request 2's result set. The rows are filled while the reply
  // is read, and afterOpen is called exactly once.
  l.client.newRequest(2).addTable(&table);
  auto b = l.client.executeBatch(5);
  // After executeBatch returns, the client no longer holds a current batch; the finished batch is
  // only reachable through b.
  EXPECT_EQ(l.client.currentBatch(), nullptr);
  ASSERT_EQ(b->requests.size(), 2u);
  EXPECT_TRUE(b->requests[0]->nextResultParam() == Value::shortInt(42));
  EXPECT_EQ(b->requests[1]->resultCount(), 0u);
  ASSERT_EQ(table.rows().size(), 2u);
  EXPECT_TRUE(table.rows()[1][0] == Value::shortInt(8));
  EXPECT_EQ(table.afterOpenCalls(), 1);
  // Closing the client socket lets the peer's waitClosed return. An empty string from finish means
  // every step of the peer script held.
  l.client.socket()->close();
  EXPECT_EQ(l.server.finish(), "");
}

// Batch numbers run 1..255, then 0, 1: for i = 256 both the peer's num(i) and i % 256 give 0, and
// for i = 257 both give 1.
TEST(Batch, NumbersStartAtOneAndWrapAfter255) {
  Link l;
  l.server.run([](peer::ScriptedPeer& p) {
    peer::Connection c = p.accept();
    for (int i = 1; i <= 257; ++i) {
      c.expect("Q" + num(i) + hex("00 01 00 05 00 00"), "batch " + std::to_string(i));
      c.send(plainReply(i, 1));
    }
    c.waitClosed();
  });
  for (int i = 1; i <= 257; ++i) {
    l.client.newRequest(5);
    l.client.executeBatch(5);
    ASSERT_EQ(l.client.requestNo(), i % 256);
  }
  l.client.socket()->close();
  EXPECT_EQ(l.server.finish(), "");
}

TEST(Batch, ReplyFailuresCloseTheConnection) {
  // no results, one result set of one field "a"
  const std::string resultSetHead = hex("00 00 00 01 04 01") + peer::str("a");
  // One kind of broken reply. lastError is 2 for a malformed header, 1 when the peer closes early,
  // and 0 when the failure is inside the results. abortByte says whether the peer must see exactly
  // "f" from the client before it closes.
  struct Case {
    const char* name;
    std::string reply;
    bool peerCloses;
    std::string message;
    int lastError;
    bool abortByte;  // still connected when the failure came
  };
  const Case table[] = {
      {"wrong first byte", hex("58 01 00 00 00 00 00 00"), false,
       zq::ru("Неверный формат ответа") + " (58 01 00 00 00 00 00 00  (X.......).).", 2, false},
      {"wrong batch number", hex("52 02 00 00 00 00 00 00"), false,
       zq::ru("Неверный формат ответа") + " (52 02 00 00 00 00 00 00 (fRequestNo = 1)).", 2, false},
      {"peer closes mid-reply", hex("52 01 00"), true, kTimeoutMessage, 1, false},
      {"unknown tag in results", hex("52 01 00 00 00 00 00 00 00 01 00 01 C8"), false,
       "Unknown variant type 200(TJTransport.recvVariant).", 0, false},
      {"server fails the result set",
       hex("52 01 00 00 00 00 00 00 00 01") + resultSetHead + hex("04 0C 04 0A 04 00 04 02") +
           peer::str("boom"),
       false, "boom", 0, true},
      {"oversize field",
       hex("52 01 00 00 00 00 00 00 00 01") + resultSetHead + hex("04 0C 09 23 28 04 00"), false,
       "Field size (9000) is too big (maximum size is 8191). Cast column to BLOB data type.", 0,
       true},
  };
  for (const Case& k : table) {
    SCOPED_TRACE(k.name);
    Link l;
    // Only the cases where the peer goes silent set msPerIdlePoll to 1000; there the client keeps
    // polling for the rest of the reply until it gives up.
    if (k.peerCloses) l.time.msPerIdlePoll = 1000;
    l.server.run([&](peer::ScriptedPeer& p) {
      peer::Connection c = p.accept();
      c.expect(hex("51 01 00 01 00 01 00 00"), "batch");
      c.send(k.reply);
      // Returning right after the partial reply closes the connection, and that close is what
      // produces the timeout message.
      if (k.peerCloses) return c.close();
      std::string leftover;
      // The client must close within 5000 ms. leftover collects what it sent first, which must be
      // "f" or nothing according to abortByte.
      if (!c.waitClosed(5000, &leftover)) throw peer::Failure("client kept the connection");
      if (leftover != (k.abortByte ? "f" : ""))
        throw peer::Failure("after the failure the client sent " + peer::toHex(leftover));
    });
    MemoryResultSet t;
    l.client.newRequest(1).addTable(&t);
    // Every case must raise, close the socket, drop the current batch and leave the bound table
    // closed.
    EXPECT_EQ(messageOf([&] { l.client.executeBatch(30); }), k.message);
    EXPECT_EQ(l.client.lastError(), k.lastError);
    EXPECT_FALSE(l.client.socket()->active());
    EXPECT_EQ(l.client.currentBatch(), nullptr);
    EXPECT_FALSE(t.isOpen());
    EXPECT_EQ(l.server.finish(), "");
  }
}

// The first reply reports "oops" against request 1. executeBatch returns this in the batch's error
// fields instead of raising. executeStatement raises the server's text instead.
TEST(Batch, ServerErrorsAreReturnedOrRaisedByStatements) {
  Link l;
  const std::string sql = "update t set a = 1";
  l.server.run([&](peer::ScriptedPeer& p) {
    peer::Connection c = p.accept();
    c.expect(hex("51 01 00 01 00 07 00 00"), "batch");
    c.send(hex("52 01 00 05 00 01 00 04") + "oops" + hex("00 00"));
    c.expect(hex("51 02 00 01 00 02 00 01") + peer::str(sql), "statement");
    c.send(plainReply(2, 1));
    c.expect(hex("51 03 00 01 00 02 00 01") + peer::str(sql), "statement");
    c.send(hex("52 03 00 05 00 01 00 07") + "denied." + hex("00 00"));
    c.waitClosed();
  });
  l.client.newRequest(7);
  auto b = l.client.executeBatch(5);
  EXPECT_EQ(b->errorCode, 5);
  EXPECT_EQ(b->errorRequestNo, 1);
  EXPECT_EQ(b->errorText, "oops");
  // The first statement gets a clean reply and returns; the second gets "denied." and raises it.
  l.client.executeStatement(sql, 5);
  EXPECT_EQ(messageOf([&] { l.client.executeStatement(sql, 5); }), "denied.");
  EXPECT_TRUE(l.client.socket()->active());  // a server error is not a transport error
  l.client.socket()->close();
  EXPECT_EQ(l.server.finish(), "");
}

TEST(Batch, ReentryWhileExecutingIsRefused) {
  // From inside the client's wait, tries a second executeBatch and records the refusal message. It
  // then returns kCancelled so that the outer call ends with CancelledError.
  struct Reenter : ExchangeObserver {
    TJClient* client = nullptr;
    std::string message;
    int waiting(double, int) override {
      message = messageOf([&] { client->executeBatch(5); });
      return msg::kCancelled;
    }
  };
  Link l;
  l.time.msPerIdlePoll = 1000;
  // The peer never replies, so the client stays in its wait and calls the observer. After the
  // cancel, the peer expects the abort byte and the close.
  l.server.run([](peer::ScriptedPeer& p) {
    peer::Connection c = p.accept();
    c.expect(hex("51 01 00 01 00 03 00 00"), "batch");
    std::string leftover;
    c.waitClosed(5000, &leftover);
    if (leftover != "f") throw peer::Failure("no abort byte after the cancel");
  });
  Reenter obs;
  obs.client = &l.client;
  l.client.setObserver(&obs);
  l.client.setExecFormDelay(1);
  l.client.newRequest(3);
  EXPECT_THROW(l.client.executeBatch(30), zq::CancelledError);
  EXPECT_EQ(obs.message, "Batch already executed.");
  EXPECT_EQ(l.server.finish(), "");
}

// The peer proves a replacement by seeing the old connection close and a new one accepted. Batch
// numbers keep counting 1 to 4 across the three connections.
TEST(Batch, ConnectionIsReplacedWhenIdleOrWithStrayInput) {
  Link l;
  l.server.run([](peer::ScriptedPeer& p) {
    auto exchange = [](peer::Connection& c, int n, const std::string& extra = "") {
      c.expect("Q" + num(n) + hex("00 01 00 09 00 00"), "batch " + std::to_string(n));
      c.send(plainReply(n, 1) + extra);
    };
    peer::Connection c1 = p.accept();
    exchange(c1, 1);
    exchange(c1, 2);  // 479 s idle: kept
    if (!c1.waitClosed()) throw peer::Failure("the idle connection was kept");
    peer::Connection c2 = p.accept();
    exchange(c2, 3, "Z");  // a stray byte follows the reply
    if (!c2.waitClosed()) throw peer::Failure("the connection with stray input was kept");
    peer::Connection c3 = p.accept();
    exchange(c3, 4);
    c3.waitClosed();
  });
  auto run = [&] {
    l.client.newRequest(9);
    l.client.executeBatch(5);
  };
  run();
  // 479 s of idle time keeps the connection and 481 s replaces it, so the cut-off lies between
  // these two values.
  l.time.advanceSeconds(479);
  run();
  l.time.advanceSeconds(481);
  run();
  // Waits up to 200 × 5 ms for the stray "Z" to reach the client. A connection with unread input
  // is then dropped before the next batch.
  for (int i = 0; i < 200 && !l.client.hasPendingData(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  run();
  l.client.socket()->close();
  EXPECT_EQ(l.server.finish(), "");
}

// The peer closes the first connection without reading the batch, which resets it. The next
// sendBatch fails on the dead connection and is sent once more on a new connection.
TEST(Batch, SendBatchRetriesOnceOnAFreshConnection) {
  Link l;
  std::atomic<bool> reset{false};
  l.server.run([&](peer::ScriptedPeer& p) {
    peer::Connection c1 = p.accept();
    // Closing with the batch unread resets the connection.
    if (c1.quiet(5000)) throw peer::Failure("no registration batch");
    c1.close();
    reset = true;
    peer::Connection c2 = p.accept();
    c2.expect(hex("51 03 00 01 04 1B 00 00"), "the retried batch");
    c2.waitClosed();
  });
  l.client.newRequest(1050);
  l.client.sendBatch();
  while (!reset) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Gives the client up to 2000 ms to notice the reset before the batch is cleared and a new one
  // is built.
  l.client.socket()->waitEvent(2000);
  l.client.clearBatch();
  l.client.newRequest(1051);
  l.client.sendBatch();
  // The number ends at 3, the number the peer saw on the retried batch. sendBatch does not wait
  // for a reply, so the batch is still current and no error is recorded.
  EXPECT_EQ(l.client.requestNo(), 3);
  EXPECT_EQ(l.client.lastError(), 0);
  EXPECT_NE(l.client.currentBatch(), nullptr);
  l.client.socket()->close();
  EXPECT_EQ(l.server.finish(), "");
}

// Each connect closes the existing connection, even a healthy one, opens a new one and sends an
// empty batch. The number keeps rising from 1 to 2.
TEST(Batch, ConnectSendsAnEmptyBatchOnANewConnection) {
  Link l;
  l.server.run([](peer::ScriptedPeer& p) {
    peer::Connection c1 = p.accept();
    c1.expect(hex("51 01 00 00"), "empty batch");
    c1.send(hex("52 01 00 00 00 00 00 00 00 00"));
    if (!c1.waitClosed()) throw peer::Failure("connect kept the old connection");
    peer::Connection c2 = p.accept();
    c2.expect(hex("51 02 00 00"), "empty batch");
    c2.send(hex("52 02 00 00 00 00 00 00 00 00"));
    c2.waitClosed();
  });
  EXPECT_EQ(l.client.connect(5)->requests.size(), 0u);
  EXPECT_EQ(l.client.connect(5)->errorCode, 0);
  l.client.socket()->close();
  EXPECT_EQ(l.server.finish(), "");
}

std::string tempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("zq_protocol_" + name)).string();
}

// Reads the whole file as binary. A missing file gives an empty string, which the empty-download
// test does not depend on.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Download, ResumesAfterFailuresAndGivesUpOnTheFourth) {
  std::string content(10000, '\0');
  // Fills 10000 bytes with a non-repeating pattern, (i*31+7) truncated to a char, so a misplaced
  // chunk would not compare equal.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + 7);
  const std::string name = "zqCashServer.msi";
  const std::string size = hex("08 00 00 00 00 00 00 27 10");
  // failures = 0 downloads in one go. Values 1 to 3 end with a successful resume after that many
  // broken connections. Value 4 exhausts the three resumes and raises.
  for (int failures = 0; failures <= 4; ++failures) {
    SCOPED_TRACE(failures);
    Link l;
    l.time.msPerIdlePoll = 1000;
    const std::string path = tempPath("download_" + std::to_string(failures));
    std::filesystem::remove(path);
    l.server.run([&](peer::ScriptedPeer& p) {
      peer::Connection c = p.accept();
      c.expect(hex("51 01 00 01 00 50 00 01") + peer::str(name), "request 80");
      if (failures == 0) {
        c.send(size + content + plainReply(1, 1));
        c.waitClosed();
        return;
      }
      // The first chunk arrives, then the line dies inside the second.
      c.send(size + content.substr(0, 4096 + 100));
      c.close();
      int number = 1;
      for (int f = 1; f <= std::min(failures, 3); ++f) {
        peer::Connection r = p.accept();
        ++number;
        // The resume request has a different request code and a second parameter, and each resume
        // uses the next batch number.
        r.expect("Q" + num(number) + hex("00 01 00 4E 00 02") + peer::str(name) +
                     hex("08 00 00 00 00 00 00 10 00"),
                 "request 78 from 4096");
        // Resumes before the last planned one send 10 bytes and close again. The last one sends
        // the rest from 4096 and a clean reply.
        if (f < failures) {
          r.send(size + content.substr(4096, 10));
          r.close();
          continue;
        }
        r.send(size + content.substr(4096) + plainReply(number, 1));
        r.waitClosed();
      }
    });
    std::vector<double> percents;
    bool result = false;
    const std::string error = messageOf([&] {
      // The progress callback records each percentage; a completed download must end at exactly
      // 100.
      result = l.client.downloadFile(path, name, 300, [&](double p) { percents.push_back(p); });
    });
    // The client pauses 0, then 1000, then 2000 ms before its first, second and third resume. With
    // failures = 2, the expected list is {0, 1000}.
    const std::vector<int> allPauses{0, 1000, 2000};
    const std::vector<int> expectedPauses(allPauses.begin(),
                                          allPauses.begin() + std::min(failures, 3));
    EXPECT_EQ(l.time.pauses, expectedPauses);
    if (failures < 4) {
      EXPECT_EQ(error, kNothingRaised);
      EXPECT_TRUE(result);
      EXPECT_EQ(readFile(path), content);
      ASSERT_FALSE(percents.empty());
      EXPECT_DOUBLE_EQ(percents.back(), 100.0);
    } else {
      EXPECT_EQ(error, kTimeoutMessage);
      EXPECT_EQ(readFile(path), content.substr(0, 4096));
    }
    l.client.socket()->close();
    EXPECT_EQ(l.server.finish(), "");
    std::filesystem::remove(path);
  }
}

// When the server reports an empty file, downloadFile returns false and never creates the local
// file.
TEST(Download, AnEmptyServerFileWritesNothing) {
  Link l;
  const std::string path = tempPath("download_empty");
  std::filesystem::remove(path);
  l.server.run([](peer::ScriptedPeer& p) {
    peer::Connection c = p.accept();
    c.expect(hex("51 01 00 01 00 50 00 01") + peer::str("none"), "request 80");
    c.send(hex("04 00") + plainReply(1, 1));
    c.waitClosed();
  });
  EXPECT_FALSE(l.client.downloadFile(path, "none", 5));
  EXPECT_FALSE(std::filesystem::exists(path));
  l.client.socket()->close();
  EXPECT_EQ(l.server.finish(), "");
}

}  // namespace
