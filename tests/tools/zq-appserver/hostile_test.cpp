// Malformed and hostile clients: each is dropped, the process stays up, and a
// logged-in client and a reverse channel go on being served meanwhile.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/tcp_socket.h"
#include "protocol/batch.h"
#include "protocol/byte_io.h"
#include "protocol/client.h"
#include "protocol/errors.h"
#include "protocol/scrambler.h"
#include "protocol/server_transport.h"
#include "protocol/value_codec.h"
#include "tests/tools/zq-appserver/appserver_process.h"
#include "tests/tools/zq-appserver/raw_client.h"

namespace zq::appserver {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using protocol::Value;
using testing::AppServerProcess;
using testing::RawClient;

std::string batchBytes() {
  protocol::TRequestBatch b;
  b.add(2).addParam(Value("create table never (a integer, b varchar(300))"));
  b.add(2).addParam(Value(std::string(300, 'x')));
  protocol::StringSink s;
  protocol::writeBatch(s, 1, b);
  return s.data;
}

// Two batches go out in one send and a third goes out one byte per send, and each must be parsed
// and answered in order. The server cannot rely on one read holding exactly one batch.
TEST(AppServerHostile, BatchesCutAnywhereOrSentTogetherAreEachAnswered) {
  AppServerProcess server({"--max-message", "65536"});
  RawClient c(server.port());
  ASSERT_EQ(c.login("cashier", "secret-pw"), 0);
  // Builds a batch with the given batch number that holds one request of an unhandled type, padded
  // with a 3000-byte parameter. Each reply is then an "Unknown request" error that names the type.
  auto unknown = [](std::uint8_t number, std::uint16_t type) {
    protocol::TRequestBatch b;
    b.add(type).addParam(Value(std::string(3000, 'p')));
    protocol::StringSink s;
    protocol::writeBatch(s, number, b);
    return s.data;
  };
  // Two batches in one piece (the second must unscramble on from where the
  // first ended), then one a byte at a time.
  c.send(unknown(1, 4241) + unknown(2, 4242));
  // Sending one byte per call makes the server put the batch together across many reads.
  for (char ch : unknown(3, 4243)) c.send(std::string(1, ch));
  // Replies are read in batch order, and the expected type is 4240 + k. For example, k = 2 expects
  // "Unknown request 4242.".
  for (std::uint8_t k = 1; k <= 3; ++k) {
    protocol::TRequestBatch asked;
    // A one-request batch to read the reply into; only its error text is checked.
    asked.add(1);
    c.readReply(asked, k);
    EXPECT_EQ(asked.errorText, "Unknown request " + std::to_string(4240 + k) + ".");
  }
}

TEST(AppServerHostile, BrokenClientsAreDroppedAndOthersAreServed) {
  // The login timeout of 1 s and the gap timeout of 0.5 s are what let the short per-case limits
  // below hold.
  AppServerProcess server(
      {"--max-message", "65536", "--login-timeout", "1", "--gap-timeout", "0.5"});
  protocol::TJClient steady;
  steady.setHost("127.0.0.1");
  steady.setPort(server.portText());
  steady.setLogin("cashier");
  steady.setPassword("secret-pw");
  steady.setServerType("ZQ");
  // Executing a statement logs steady in, so it holds a live session for the whole test.
  steady.executeStatement("create table alive (n integer)", 10);

  // A reverse channel that answers every pushed request with one value.
  protocol::TJClient workerClient;
  workerClient.setHost("127.0.0.1");
  workerClient.setPort(server.portText());
  workerClient.setLogin("cashier");
  workerClient.setPassword("secret-pw");
  workerClient.setServerType("ZQ");
  // Announces the reverse channel with request 1050 and the register name "terminal-fa:com:9", the
  // name that stillServing pushes to.
  workerClient.newRequest(1050).addParam(Value(1));
  workerClient.currentBatch()->requests[0]->addParam(Value("terminal-fa:com:9"));
  workerClient.sendBatch();
  // After the announce, the same socket is read from the other side: batches the server pushes
  // arrive here and are answered through the default reverse-channel key.
  protocol::TServerTransport channel;
  channel.setSocket(workerClient.socket());
  channel.setKey(std::string(protocol::kDefaultReverseChannelKey));
  std::atomic<bool> stop{false};
  // Loops until stop is set, busy-polling for data. Each pushed request gets one result equal to
  // its type times ten, so type 1 is answered with 10. Exceptions, such as one from a dropped
  // socket, are swallowed with a 10 ms pause so the loop keeps running.
  std::thread worker([&] {
    while (!stop) {
      try {
        if (!channel.hasPendingData()) continue;
        auto b = channel.receiveBatch();
        for (auto& r : b->requests) r->addResult(Value(r->requestType() * 10));
        channel.sendReplies(*b);
      } catch (const std::exception&) {
        std::this_thread::sleep_for(10ms);
      }
    }
  });
  // One round checks three things: a push through the reverse channel succeeds, steady can still
  // insert, and the server process is up. round labels failures and is the inserted value.
  auto stillServing = [&](int round) {
    const json reply = server.control(
        {{"cmd", "push"}, {"register", "terminal-fa:com:9"}, {"requests", {{{"type", 1}}}}});
    EXPECT_EQ(reply["ok"], true) << "round " << round << ": " << reply.dump();
    steady.executeStatement("insert into alive values (" + std::to_string(round) + ")", 10);
    EXPECT_TRUE(server.alive());
  };
  stillServing(0);

  // One hostile client: what it does after connecting, and how soon the server must have closed
  // its connection.
  struct Case {
    const char* name;
    std::function<void(RawClient&)> act;
    std::chrono::milliseconds within;
  };
  const std::string valid = batchBytes();
  const std::vector<Case> cases = {
      {"garbage instead of the identification",
       [](RawClient& c) {
         // Reads the server's opening messages first, so the garbage arrives where the
         // identification is expected.
         for (int i = 0; i < 4; ++i) c.read();
         c.send(std::string(64, '\xEE'));
       },
       1000ms},
      {"garbage after the login",
       [](RawClient& c) {
         ASSERT_EQ(c.login("cashier", "secret-pw"), 0);
         c.send("GET / HTTP/1.1\r\n\r\n");
       },
       1000ms},
      {"a truncated batch",
       [&](RawClient& c) {
         ASSERT_EQ(c.login("cashier", "secret-pw"), 0);
         // Half of a valid batch. The rest never comes, so only the 0.5 s gap timeout can end it,
         // hence the longer 2000 ms limit.
         c.send(valid.substr(0, valid.size() / 2));
       },
       2000ms},
      {"an oversized length",
       [](RawClient& c) {
         ASSERT_EQ(c.login("cashier", "secret-pw"), 0);
         // The length is given explicitly because the bytes contain zeros, which would end a C
         // string early.
         c.send(std::string("Q\x01\x00\x01\x00\x02\x00\x01\x02\x7F\xFF\xFF\xF0", 13));
       },
       1000ms},
      {"an oversized identification",
       [](RawClient& c) {
         for (int i = 0; i < 4; ++i) c.read();
         // The explicit length 5 keeps the embedded zero bytes, and 1000 more bytes follow.
         c.send(std::string("\x02\x00\x10\x00\x00", 5) + std::string(1000, 'a'));
       },
       1000ms},
      {"a wrong password", [](RawClient& c) { EXPECT_EQ(c.login("cashier", "guess"), 1); }, 1000ms},
      {"silence after connecting", [](RawClient&) {}, 2500ms},
  };
  int round = 1;
  // Each case gets a fresh connection, and each is followed by a stillServing round that proves
  // the other clients were unaffected.
  for (const Case& k : cases) {
    RawClient c(server.port());
    k.act(c);
    EXPECT_TRUE(c.closedWithin(k.within)) << k.name;
    stillServing(round++);
  }

  // A login flood: connections that never log in and ones that guess.
  std::vector<std::unique_ptr<RawClient>> idle;
  // 200 connections are opened and left silent; each must later be closed by the login timeout.
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<RawClient>(server.port()));
  std::vector<std::thread> guessers;
  // Four threads each make 25 failed logins while the idle connections are open, 100 wrong guesses
  // in all.
  for (int t = 0; t < 4; ++t)
    guessers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        RawClient c(server.port());
        EXPECT_EQ(c.login("cashier", "guess" + std::to_string(i)), 1);
      }
    });
  // This round runs while the guessers and the idle connections are still active.
  stillServing(round++);
  for (auto& g : guessers) g.join();
  // 3000 ms gives the 1 s login timeout ample headroom even under load.
  for (auto& c : idle) EXPECT_TRUE(c->closedWithin(3000ms));
  stillServing(round++);
  // After the flood the server must count only the two legitimate connections, so no dropped one
  // lingers in its bookkeeping.
  const json stats = server.control({{"cmd", "stats"}});
  EXPECT_EQ(stats["connections"], 2) << stats.dump();  // steady and the channel

  // The worker captures channel by reference, so it must be stopped and joined before channel and
  // workerClient are destroyed.
  stop = true;
  worker.join();
  // A clean zero exit status shows that none of the hostile clients brought the server down.
  const int status = server.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace zq::appserver
