#pragma once
// A clock for the transport under test: real time plus a jump the test can
// add, plus a fixed amount per idle poll, so that 30-second and 480-second
// rules are reached in milliseconds.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "protocol/transport.h"

struct TestTime {
  std::atomic<std::int64_t> offsetMs{0};
  std::atomic<int> msPerIdlePoll{0};
  std::vector<int> pauses;  // download pauses asked for, in ms (never slept)

  void advanceSeconds(int s) { offsetMs += static_cast<std::int64_t>(s) * 1000; }
  std::int64_t nowMs() const { return zq::protocol::TransportTiming::steadyMs() + offsetMs.load(); }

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
