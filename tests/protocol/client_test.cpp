// TJClient against a peer that runs the server side of the login exchange
// byte by byte with its own scrambler.

#include "protocol/client.h"

#include <gtest/gtest.h>

#include "peer.h"
#include "protocol/server_transport.h"
#include "support.h"

using namespace zq::protocol;
using peer::hex;

namespace {

// Fixture for every client test: a client preset with server type, application ID, login and
// password, plus the loopback's scripted server and its clock. Each test builds a fresh Session,
// so nothing carries over between cases.
struct Session : Loopback {
  Session() {
    client.setServerType("ZQ");
    client.setApplicationID("ZQCashServer");
    client.setLogin("user");
    client.setPassword("secret");
  }
  // Builds the script the peer follows. The identification it must receive is the client version,
  // the application ID and the connection property joined by carriage returns. Call it only after
  // any setConnectionProperty, or the peer will expect the old property.
  peer::LoginScript script() const {
    peer::LoginScript s;
    s.identification = client.clientVersion() + "\rZQCashServer\r" + client.connectionProperty();
    return s;
  }
};

// Batch number 1 with one request of type 0x041A (1050) carrying one parameter, Value(5) encoded
// as 04 05. The layout is the one BatchMessage.LayoutOfHeadRequestsAndParameters checks in the
// codec tests.
const std::string kBatch1050 = hex("51 01 00 01 04 1A 00 01 04 05");

// Login followed by a first batch. The peer checks the batch bytes after the key switch and
// answers reply 1 with no error, one reply, one result 04 2A (short int 42) and zero tables. The
// remaining checks read the login data the peer's default script sent.
TEST(Client, LogsInAndRunsTheBatchUnderTheSessionKey) {
  Session s;
  const peer::LoginScript login = s.script();
  s.server.run([&](peer::ScriptedPeer& p) {
    peer::Connection c = p.accept();
    peer::serveLogin(c, login);
    // This must follow serveLogin: the peer's chain has moved on to the session key by now, so the
    // batch only matches if the client switched keys at the same byte.
    c.expect(kBatch1050, "batch under the session key");
    c.send(hex("52 01 00 00 00 00 00 00 00 01 00 01 04 2A 00 00"));
    c.waitClosed();
  });
  s.client.newRequest(1050).addParam(Value(5));
  auto b = s.client.executeBatch(5);
  EXPECT_TRUE(b->requests[0]->resultParam(0) == Value::shortInt(42));
  EXPECT_TRUE(s.client.isConnected());
  EXPECT_EQ(s.client.serverID(), 7);
  EXPECT_EQ(s.client.appServerVersion(), "2.1.5");
  EXPECT_FALSE(s.client.isMultiServer());
  EXPECT_FALSE(s.client.loginNotice());
  EXPECT_EQ(s.client.loginInteger(), 5);
  EXPECT_EQ(s.client.loginText(), "ok");
  // The session key is the greeting seed followed by six more bytes. GreetingVariants checks the
  // same rule for other seeds, including an empty one.
  EXPECT_EQ(s.client.scrambleKey().size(), 4u + 6u);
  EXPECT_EQ(s.client.scrambleKey().substr(0, 4), "abcd");
  // Closing the client side lets the peer's waitClosed return. An empty string from finish() means
  // the peer script ran through every expect without a failure.
  s.client.socket()->close();
  EXPECT_EQ(s.server.finish(), "");
}

// Greeting cases. A trailing '+' on the server version sets multi-server and is stripped. A
// minimum version above the server's sets serverTooOld. An empty seed leaves a six-byte key.
// "beta+" is still stripped and flagged multi, and is not reported too old.
TEST(Client, GreetingVariants) {
  struct Case {
    const char* name;
    std::string version;
    std::string seed;
    std::string connectionProperty;
    std::string minVersion;
    std::string expectVersion;
    bool multi;
    bool tooOld;
  };
  const Case table[] = {
      {"plus version", "2.1.5+", "abcd", "", "", "2.1.5", true, false},
      {"plain version, too old", "2.1.5", "abcd", "prop", "3.0.0", "2.1.5", false, true},
      {"empty seed", "1.0.0", "", "p", "1.0.0", "1.0.0", false, false},
      {"unparsable version", "beta+", "k", "", "1.0.0", "beta", true, false},
  };
  for (const Case& k : table) {
    SCOPED_TRACE(k.name);
    Session s;
    // Both settings must come before s.script(), since the identification the peer expects
    // includes the connection property.
    s.client.setConnectionProperty(k.connectionProperty);
    s.client.setAppServerMinVersion(k.minVersion);
    peer::LoginScript login = s.script();
    login.version = k.version;
    login.seed = k.seed;
    s.server.run([&](peer::ScriptedPeer& p) {
      peer::Connection c = p.accept();
      peer::serveLogin(c, login);
      c.expect(hex("51 01 00 00"), "empty batch");
      c.send(hex("52 01 00 00 00 00 00 00 00 00"));
      c.waitClosed();
    });
    // connect() alone logs in and sends an empty batch numbered 1 (51 01 00 00), which the peer
    // answers with an empty, error-free reply.
    s.client.connect(5);
    EXPECT_EQ(s.client.appServerVersion(), k.expectVersion);
    EXPECT_EQ(s.client.isMultiServer(), k.multi);
    EXPECT_EQ(s.client.serverTooOld(), k.tooOld);
    EXPECT_EQ(s.client.scrambleKey().size(), k.seed.size() + 6);
    s.client.socket()->close();
    EXPECT_EQ(s.server.finish(), "");
  }
}

// Login verdicts. The first value of the verdict is 0 for accepted, 2 for accepted with a notice
// and 1 for refused, with the refusal text raised as the error. "zq" differs from the client's
// "ZQ" only in case and must still be rejected.
TEST(Client, VerdictsAndWrongServerType) {
  struct Case {
    const char* name;
    std::string serverType;
    std::string verdict;
    // messageOf returns kNothingRaised when the call throws nothing, so accepted cases compare
    // against it.
    std::string error;  // kNothingRaised when accepted
    bool notice;
  };
  const Case table[] = {
      {"accepted", "ZQ", hex("04 00 04 05") + peer::str("ok"), kNothingRaised, false},
      {"accepted with notice", "ZQ", hex("04 02 04 05") + peer::str("ok"), kNothingRaised, true},
      {"refused", "ZQ", hex("04 01") + peer::str("Access denied"), "Access denied", false},
      {"wrong server type", "zq", "", "Wrong server type.", false},
  };
  for (const Case& k : table) {
    SCOPED_TRACE(k.name);
    Session s;
    peer::LoginScript login = s.script();
    login.serverType = k.serverType;
    login.verdict = k.verdict;
    const bool accepted = k.error == kNothingRaised;
    s.server.run([&](peer::ScriptedPeer& p) {
      peer::Connection c = p.accept();
      // With no verdict, the peer writes only a hand-built greeting carrying the case's server
      // type. The client must give up at that point, before any verdict.
      if (k.verdict.empty()) {
        c.send(peer::str(k.serverType) + peer::int8(1) + peer::str("1.0.0") + peer::str("s"));
      } else {
        peer::serveLogin(c, login);
      }
      if (accepted) {
        c.expect(kBatch1050, "batch");
        c.send(hex("52 01 00 00 00 00 00 00 00 01 00 00 00 00"));
        c.waitClosed();
        return;
      }
      // After a failed login, the client must close the socket within 5000 ms and send nothing
      // more. leftover collects any bytes that arrived before the close.
      std::string leftover;
      if (!c.waitClosed(5000, &leftover)) throw peer::Failure("client kept the connection");
      if (!leftover.empty())
        throw peer::Failure("sent after the failed login: " + peer::toHex(leftover));
    });
    s.client.newRequest(1050).addParam(Value(5));
    // A refused or mismatched login surfaces as the exception from executeBatch. Afterwards both
    // the client and its socket must report inactive.
    EXPECT_EQ(messageOf([&] { s.client.executeBatch(5); }), k.error);
    EXPECT_EQ(s.client.isConnected(), accepted);
    EXPECT_EQ(s.client.socket()->active(), accepted);
    EXPECT_EQ(s.client.loginNotice(), k.notice);
    s.client.socket()->close();
    EXPECT_EQ(s.server.finish(), "");
  }
}

// The AfterAuthentication hook runs after login and before the batch that triggered the connect.
// Its own batch (type 0x041B, no parameters) goes out as number 1, and the triggering batch
// follows as number 2.
TEST(Client, AfterAuthenticationRunsItsOwnBatchFirst) {
  Session s;
  const peer::LoginScript login = s.script();
  s.server.run([&](peer::ScriptedPeer& p) {
    peer::Connection c = p.accept();
    peer::serveLogin(c, login);
    c.expect(hex("51 01 00 01 04 1B 00 00"), "the handler's batch");
    c.send(hex("52 01 00 00 00 00 00 00 00 01 00 00 00 00"));
    c.expect(hex("51 02 00 01 04 1A 00 01 04 05"), "the triggering batch");
    c.send(hex("52 02 00 00 00 00 00 00 00 01 00 00 00 00"));
    c.waitClosed();
  });
  bool sawNoBatch = false;
  // Inside the hook no batch is current yet, so the hook can build and run its own batch without
  // disturbing the one the caller queued.
  s.client.AfterAuthentication = [&](TJClient& c) {
    sawNoBatch = c.currentBatch() == nullptr;
    c.newRequest(1051);
    c.executeBatch(5);
  };
  s.client.newRequest(1050).addParam(Value(5));
  auto b = s.client.executeBatch(5);
  EXPECT_TRUE(sawNoBatch);
  // The batch returned to the caller is the triggering one, not the hook's.
  EXPECT_EQ(b->requests[0]->requestType(), 1050);
  s.client.socket()->close();
  EXPECT_EQ(s.server.finish(), "");
}

// Changing the password keeps the live connection. Changing the login closes it at once, and the
// next batch reconnects and logs in with both new credentials. Batch numbering continues across
// the reconnect, so that batch is number 2.
TEST(Client, PasswordKeepsTheConnectionLoginReplacesIt) {
  Session s;
  peer::LoginScript first = s.script();
  peer::LoginScript second = first;
  second.login = "other";
  second.password = "pw2";
  s.server.run([&](peer::ScriptedPeer& p) {
    peer::Connection c1 = p.accept();
    peer::serveLogin(c1, first);
    c1.expect(hex("51 01 00 00"), "empty batch");
    c1.send(hex("52 01 00 00 00 00 00 00 00 00"));
    // The peer needs this close, caused by setLogin, before it accepts the second connection.
    // Without it, the test would hang on c1.
    if (!c1.waitClosed()) throw peer::Failure("a new login kept the connection");
    peer::Connection c2 = p.accept();
    peer::serveLogin(c2, second);
    // Batch 2 with one request of type 1 and zero parameters, the newRequest(1) issued after the
    // reconnect.
    c2.expect(hex("51 02 00 01 00 01 00 00"), "batch on the new login");
    c2.send(hex("52 02 00 00 00 00 00 00 00 01 00 00 00 00"));
    c2.waitClosed();
  });
  s.client.connect(5);
  s.client.setPassword("pw2");
  EXPECT_TRUE(s.client.isConnected());
  s.client.setLogin("other");
  EXPECT_FALSE(s.client.socket()->active());
  s.client.newRequest(1);
  s.client.executeBatch(5);
  s.client.socket()->close();
  EXPECT_EQ(s.server.finish(), "");
}

// disconnect() on a fresh session first sends a logout batch, request type 0 with no parameters,
// numbered 2. After 480 seconds on the fixture's clock the session counts as stale, and the client
// closes without sending any bytes.
TEST(Client, DisconnectLogsOutOnlyAFreshSession) {
  for (const bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "stale" : "fresh");
    Session s;
    const peer::LoginScript login = s.script();
    s.server.run([&](peer::ScriptedPeer& p) {
      peer::Connection c = p.accept();
      peer::serveLogin(c, login);
      c.expect(hex("51 01 00 00"), "empty batch");
      c.send(hex("52 01 00 00 00 00 00 00 00 00"));
      if (!stale) c.expect(hex("51 02 00 01 00 00 00 00"), "logout");
      std::string leftover;
      if (!c.waitClosed(5000, &leftover)) throw peer::Failure("disconnect kept the connection");
      if (!leftover.empty()) throw peer::Failure("unexpected bytes " + peer::toHex(leftover));
    });
    s.client.connect(5);
    // Only the fixture's clock moves. The peer's expectations change through the stale flag
    // captured above.
    if (stale) s.time.advanceSeconds(480);
    s.client.disconnect();
    EXPECT_FALSE(s.client.socket()->active());
    EXPECT_EQ(s.client.currentBatch(), nullptr);
    EXPECT_EQ(s.server.finish(), "");
  }
}

// A worker's life: log in, announce itself without reading a reply, then
// answer what the server pushes over the same socket under the fixed key.
TEST(Client, RegistrationThenReverseChannelOnTheSameSocket) {
  // sendBatch writes the batch without waiting for a reply. From then on the same socket carries
  // traffic pushed by the server, scrambled with kDefaultReverseChannelKey on both sides.
  Session s;
  const peer::LoginScript login = s.script();
  s.server.run([&](peer::ScriptedPeer& p) {
    peer::Connection c = p.accept();
    peer::serveLogin(c, login);
    c.expect(kBatch1050, "registration");
    // The peer restarts its scrambler on the fixed reverse-channel key, matching reverse.setKey
    // below. Both sides must switch before the pushed batch.
    c.restart(std::string(kDefaultReverseChannelKey));
    // Batch 0x2A with one request of type 1 and one parameter, the string "ping".
    c.send(hex("51 2A 00 01 00 01 00 01") + peer::str("ping"));
    // Reply to batch 0x2A: no error, one reply, one result "pong" and zero tables. The transport
    // echoes the pushed batch's number.
    c.expect(hex("52 2A 00 00 00 00 00 00 00 01 00 01") + peer::str("pong") + hex("00 00"),
             "reply under the reverse-channel key");
    c.waitClosed();
  });
  s.client.newRequest(1050).addParam(Value(5));
  s.client.sendBatch();
  // A server-side transport placed on the client's own socket, so the client process answers
  // requests the server initiates.
  TServerTransport reverse(s.time.timing());
  reverse.setSocket(s.client.socket());
  reverse.setKey(std::string(kDefaultReverseChannelKey));
  auto batch = reverse.receiveBatch();
  ASSERT_EQ(batch->requests.size(), 1u);
  EXPECT_EQ(batch->requests[0]->nextInputParam().str(), "ping");
  batch->requests[0]->addResult(Value("pong"));
  reverse.sendReplies(*batch);
  s.client.socket()->close();
  EXPECT_EQ(s.server.finish(), "");
}

}  // namespace
