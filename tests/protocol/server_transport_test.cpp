// TServerTransport: batches pushed by the peer under the reverse-channel key
// and the replies to them, byte by byte.

#include "protocol/server_transport.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "peer.h"
#include "protocol/client.h"
#include "support.h"

using namespace zq::protocol;
using peer::hex;

namespace {

// A copy of the default reverse-channel key, shared by the transports and the peer.
const std::string kKey(kDefaultReverseChannelKey);

// The client owns the socket; server transports borrow it.
struct Channel : Loopback {
  // Each call makes a new transport on the test clock that borrows the client's socket and is
  // keyed with kKey.
  std::unique_ptr<TServerTransport> transport() {
    auto t = std::make_unique<TServerTransport>(time.timing());
    t->setSocket(client.socket());
    t->setKey(kKey);
    return t;
  }
};

TEST(ServerTransport, BatchesInRepliesOut) {
  Channel ch;
  // 70000 bytes, more than the reply carries of an error text.
  const std::string longText(70000, 'e');
  ch.server.run([&](peer::ScriptedPeer& p) {
    peer::Connection c = p.accept();
    // restart matches the fresh chains of the transport that will read these bytes.
    c.restart(kKey);
    c.send(hex("51 05 00 00"));
    c.expect(hex("52 05 00 00 00 00 00 00 00 00"), "reply to an empty batch");
    c.send(hex("51 06 00 02 00 09 00 00 00 09 00 01 0B"));
    c.expect(hex("52 06 00 05 00 02 00 01 45 00 00"), "failed batch");
    c.send(hex("51 07 00 01 00 01 00 00"));
    c.expect(hex("52 07 00 05 00 01 FF FF") + std::string(65535, 'e') + hex("00 00"),
             "cut error text");
    c.send(hex("51 08 00 01 00 0C 00 02 04 01") + peer::str("q"));
    c.expect(hex("52 08 00 00 00 00 00 00 00 01 00 02 04 02 0B 00 01") + hex("04 01") +
                 peer::str("n") + hex("04 0C 04 05 04 00") + hex("04 00") + peer::str("v") +
                 hex("04 01"),
             "results and a result set");
  });
  ch.open();
  auto t = ch.transport();

  auto empty = t->receiveBatch();
  EXPECT_EQ(empty->requests.size(), 0u);
  EXPECT_EQ(t->receivedBatchNo(), 5);
  // An empty batch still gets a reply carrying its received number.
  t->sendReplies(*empty);

  auto failed = t->receiveBatch();
  ASSERT_EQ(failed->requests.size(), 2u);
  EXPECT_TRUE(failed->requests[1]->inputParam(0) == Value(true));
  failed->requests[0]->addResult(Value(1));  // not sent: the batch failed
  // With an error set, the reply carries code, request number and text in place of results.
  failed->errorCode = 5;
  failed->errorRequestNo = 2;
  failed->errorText = "E";
  t->sendReplies(*failed);

  auto cut = t->receiveBatch();
  cut->errorCode = 5;
  cut->errorRequestNo = 1;
  // Only the first 65535 bytes go out, as the peer's expected reply shows.
  cut->errorText = longText;
  t->sendReplies(*cut);

  auto full = t->receiveBatch();
  TRequest& r = *full->requests[0];
  EXPECT_EQ(r.requestType(), 12);
  // Input parameters are read in order; the first arrives as a short integer.
  EXPECT_TRUE(r.nextInputParam() == Value::shortInt(1));
  EXPECT_EQ(r.nextInputParam().str(), "q");
  r.addResult(Value(2));
  r.addResult(Value(true));
  // The result set goes out after the plain results, with its field definitions and rows.
  r.addTable(
      std::make_unique<MemoryResultSet>(std::vector<FieldDef>{{"n", FieldType::String, 5, 0}},
                                        std::vector<std::vector<Value>>{{Value("v")}}));
  t->sendReplies(*full);
  EXPECT_EQ(t->requestNo(), 0);  // the replies carried the received numbers
  // Replying never closes the borrowed socket.
  EXPECT_TRUE(ch.client.socket()->active());
  EXPECT_EQ(ch.server.finish(), "");
}

TEST(ServerTransport, TwoTransportsInTurnOnOneSocket) {
  Channel ch;
  ch.server.run([&](peer::ScriptedPeer& p) {
    peer::Connection c = p.accept();
    // Two rounds on one connection; the second round's bytes match only if the new transport does
    // not carry over the previous one's chain state.
    for (int round = 1; round <= 2; ++round) {
      c.restart(kKey);  // each transport starts at key position 1, previous byte 0
      c.send(hex("51 01 00 01 00 01 00 00"));
      c.expect(hex("52 01 00 00 00 00 00 00 00 01 00 00 00 00"), "reply");
    }
  });
  ch.open();
  for (int round = 1; round <= 2; ++round) {
    auto t = ch.transport();
    auto b = t->receiveBatch();
    // Each transport is destroyed at the end of its round, before the next is made on the same
    // socket.
    t->sendReplies(*b);
  }
  EXPECT_TRUE(ch.client.socket()->active());  // borrowed, never closed by them
  EXPECT_EQ(ch.server.finish(), "");
}

TEST(ServerTransport, MalformedBatchesCloseTheSharedSocket) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // Each case sends one malformed batch and names the message receiveBatch must raise.
  const Case table[] = {
      {"bad head", hex("58 01 00 00"), zq::ru("Неверный формат ответа.")},
      {"unknown tag", hex("51 01 00 01 00 01 00 01 0E"),
       "Unknown variant type 14(TJTransport.recvVariant)."},
      {"truncated value", hex("51 01 00 01 00 01 00 01 07 00 00"), timeoutMessage()},
      // Read as 65535 parameters (Null, Null, then a string that never
      // comes), not as FF FF + a 3-byte count of 1 followed by tag 14.
      {"long count form refused", hex("51 01 00 01 00 01 FF FF 00 00 01 0E"), timeoutMessage()},
  };
  for (const Case& k : table) {
    SCOPED_TRACE(k.name);
    // A fresh channel per case, since each failure closes its socket.
    Channel ch;
    // Each idle poll advances the clock by a second, so the truncated cases reach the transport's
    // timeout quickly.
    ch.time.msPerIdlePoll = 1000;
    ch.server.run([&](peer::ScriptedPeer& p) {
      peer::Connection c = p.accept();
      c.restart(kKey);
      c.send(k.bytes);
      // The peer fails unless the transport closes the socket within ten seconds.
      if (!c.waitClosed(10000)) throw peer::Failure("the socket stayed open");
    });
    ch.open();
    auto t = ch.transport();
    EXPECT_EQ(messageOf([&] { t->receiveBatch(); }), k.error);
    // The failure closes the shared socket even though the transport only borrows it.
    EXPECT_FALSE(ch.client.socket()->active());
    EXPECT_EQ(ch.server.finish(), "");
  }
}

}  // namespace
