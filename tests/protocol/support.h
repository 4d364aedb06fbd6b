#pragma once
// What the socket tests share: a clock they can run fast, a client wired to
// a scripted peer, and the failure text of a call (messageOf).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "peer.h"
#include "protocol/client.h"
#include "tests/support/messages.h"

// Real time plus a jump the test can add, plus a fixed amount per idle poll,
// so that 30-second and 480-second rules are reached in milliseconds.
struct TestTime {
  // A frozen clock moves only by advanceSeconds() and idle polls.
  explicit TestTime(bool frozenClock = false) : frozen(frozenClock) {}
  const bool frozen;
  const std::int64_t frozenAt = zq::protocol::TransportTiming::steadyMs();
  std::atomic<std::int64_t> offsetMs{0};
  std::atomic<int> msPerIdlePoll{0};
  std::vector<int> pauses;  // download pauses asked for, in ms (never slept)

  void advanceSeconds(int s) { offsetMs += static_cast<std::int64_t>(s) * 1000; }
  std::int64_t nowMs() const {
    return (frozen ? frozenAt : zq::protocol::TransportTiming::steadyMs()) + offsetMs.load();
  }

  zq::protocol::TransportTiming timing() {
    zq::protocol::TransportTiming t;
    t.clockMs = [this] { return nowMs(); };
    t.sleepMs = [this](int ms) {
      offsetMs += msPerIdlePoll.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    t.pauseMs = [this](int ms) { pauses.push_back(ms); };
    return t;
  }
};

// A client without login aimed at a scripted peer.
struct Loopback {
  TestTime time;
  peer::ScriptedPeer server;
  zq::protocol::TJClient client{time.timing()};

  Loopback() {
    client.setHost("127.0.0.1");
    client.setPort(server.portText());
  }
  // Opens the socket directly, for tests below the batch level.
  void open() { client.socket()->open(5000); }
};

using zq::test::kNothingRaised;
using zq::test::messageOf;

inline std::string timeoutMessage() { return zq::ru("Превышено время выполнения запроса."); }
