/*
 * Exercises loopback TCP through TcpListener and TcpSocket: data in both directions, closing,
 * waits that end on data, a close, a time-out or a WakeSignal, and failed connects. The Pair
 * fixture gives each test a connected client and server.
 */
#include "common/tcp_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/error.h"

namespace zq {
namespace {

// Port 0 lets the system pick a free port, which is read back through port() before the client
// connects; accept then hands the server end to server.
struct Pair {
  TcpListener listener;
  TcpSocket client;
  TcpSocket server;
  Pair() {
    listener.listen("127.0.0.1", 0);
    client.open("127.0.0.1", listener.port(), 2000);
    EXPECT_TRUE(listener.accept(server, 2000));
  }
};

TEST(TcpSocket, BytesCrossBothWays) {
  Pair p;
  EXPECT_TRUE(p.client.active());
  EXPECT_FALSE(p.server.waitReadable(10));
  ASSERT_TRUE(p.client.sendAll("hello", 5));
  ASSERT_TRUE(p.server.waitReadable(2000));
  char buf[16] = {};
  EXPECT_EQ(p.server.receive(buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  ASSERT_TRUE(p.server.sendAll(std::string(100000, 'x').data(), 100000));
  // The 16-byte buffer forces many reads, and sendAll has to deliver all 100000 bytes even if the
  // system takes them in parts.
  long total = 0;
  while (total < 100000 && p.client.waitReadable(2000)) total += p.client.receive(buf, sizeof buf);
  EXPECT_EQ(total, 100000);
}

TEST(TcpSocket, APeerThatClosedIsNotReadableButShowsAsAnEvent) {
  Pair p;
  p.server.close();
  EXPECT_FALSE(p.server.active());
  // A close brings no data, so waitReadable stays false while waitEvent reports it; receive then
  // returns 0.
  EXPECT_FALSE(p.client.waitReadable(200));
  EXPECT_TRUE(p.client.waitEvent(2000));
  char c;
  EXPECT_EQ(p.client.receive(&c, 1), 0);
  EXPECT_EQ(p.server.send("x", 1), -1);  // closed socket
}

TEST(TcpSocket, AWaitEndsOnDataOnACloseOrOnTheWakeSignal) {
  {
    Pair p;
    WakeSignal wake;
    EXPECT_EQ(p.client.waitReadable(20, wake), SocketWait::TimedOut);
    ASSERT_TRUE(p.server.sendAll("x", 1));
    EXPECT_EQ(p.client.waitReadable(2000, wake), SocketWait::Data);
    char c;
    EXPECT_EQ(p.client.receive(&c, 1), 1);
    p.server.close();
    EXPECT_EQ(p.client.waitReadable(2000, wake), SocketWait::Closed);
    TcpSocket none;
    // A socket that was never opened counts as closed at once, even with a zero wait.
    EXPECT_EQ(none.waitReadable(0, wake), SocketWait::Closed);
  }
  {
    // Raised from another thread while a long wait is under way; it stays
    // raised, and a raised signal wins over data.
    Pair p;
    WakeSignal wake;
    std::thread raiser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      wake.raise();
    });
    EXPECT_EQ(p.client.waitReadable(60000, wake), SocketWait::Woken);
    raiser.join();
    ASSERT_TRUE(p.server.sendAll("x", 1));
    EXPECT_EQ(p.client.waitReadable(60000, wake), SocketWait::Woken);
    wake.raise();
    EXPECT_TRUE(wake.raised());
  }
}

TEST(TcpSocket, ConnectFailuresRaiseWithTheAddress) {
  TcpListener l;
  l.listen("127.0.0.1", 0);
  // The port is taken and then freed, so the connect below meets a refusal.
  const int port = l.port();
  l.close();
  TcpSocket s;
  try {
    s.open("127.0.0.1", port);  // no time-out of our own: a refusal must still end it
    FAIL() << "connected to a closed port";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(port)), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(s.active());
}

TEST(TcpListener, AcceptTimesOut) {
  TcpListener l;
  l.listen("127.0.0.1", 0);
  TcpSocket s;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(l.accept(s, 50));
  // The two-second bound only guards against a wait that never ends.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace zq
