// zq-appserver holding many reverse channels at once: N clients log in and
// announce a register (1050); then one control connection pushes a
// one-request batch to every channel and waits for all N replies.

#include <benchmark/benchmark.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/tcp_socket.h"
#include "protocol/server_transport.h"
#include "tests/tools/zq-appserver/appserver_process.h"
#include "tests/tools/zq-appserver/raw_client.h"

namespace {

using zq::appserver::testing::AppServerProcess;
using zq::appserver::testing::RawClient;
using zq::protocol::Value;
using Clock = std::chrono::steady_clock;

// Milliseconds elapsed since t, as a fraction, measured on the steady clock.
double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Resident memory of process pid in MB, read from the VmRSS line of /proc/PID/status; returns 0
// when the file or the line is missing.
double residentMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Serves every channel from one thread: each pushed request gets its type
// times ten back.
class Responder {
 public:
  // Starts polling at once. The caller's vector is held by reference, so it must outlive this
  // object and must not change size while the thread runs, because the poll set is built from it
  // only once.
  explicit Responder(std::vector<std::unique_ptr<RawClient>>& clients) : clients_(clients) {
    thread_ = std::thread([this] { run(); });
  }
  // Setting stop_ lets run() leave its loop within one 20 ms poll timeout, and join waits for that
  // before the clients can be destroyed.
  ~Responder() {
    stop_ = true;
    thread_.join();
  }
  // Counts batches replied to, not requests.
  long answered() const { return answered_; }

 private:
  void run() {
    std::vector<pollfd> fds;
    // fds[i] belongs to clients_[i]; the replies below rely on this index match.
    for (auto& c : clients_) fds.push_back({c->handle(), POLLIN, 0});
    while (!stop_) {
      // The 20 ms timeout bounds how long a stop request waits; timeouts and poll errors just
      // retry.
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        std::uint8_t number = 0;
        // Drains every batch that is already readable on this channel; number receives the batch's
        // number, which reply() sends back.
        while (auto b = clients_[i]->tryReadBatch(number)) {
          // A request of type 1 is answered with 10, which is what the benchmark loop checks in
          // each reply.
          for (auto& r : b->requests) r->addResult(Value(r->requestType() * 10));
          clients_[i]->reply(*b, number);
          ++answered_;
        }
      }
    }
  }

  std::vector<std::unique_ptr<RawClient>>& clients_;
  std::atomic<bool> stop_{false};
  std::atomic<long> answered_{0};
  std::thread thread_;
};

void BM_PushToReverseChannels(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  AppServerProcess server({"--hash-iterations", "1000", "--keepalive", "0"});
  const std::string key(zq::protocol::kDefaultReverseChannelKey);

  const auto setupStart = Clock::now();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < channels; ++i) {
    auto c = std::make_unique<RawClient>(server.port());
    if (c->login("cashier", "secret-pw") != 0) {
      state.SkipWithError("login refused");
      return;
    }
    c->announce(1050, {Value(1), Value("terminal-fa:com:" + std::to_string(i + 1))}, key);
    clients.push_back(std::move(c));
  }
  // Setup counts as finished only once the server itself reports all channels, not when the last
  // announce is sent.
  while (server.control({{"cmd", "stats"}})["channels"] != channels)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double setupMs = msSince(setupStart);
  // Declared after clients, so it is destroyed first and its thread stops before the channels go
  // away.
  Responder responder(clients);

  long ok = 0;
  for (auto _ : state) {
    // Each iteration opens a new control connection and writes all pushes in one send, one JSON
    // line per channel, with id i and the register name announced by client i.
    zq::TcpSocket control;
    control.open("127.0.0.1", server.controlPort(), 5000);
    std::string out;
    for (int i = 0; i < channels; ++i)
      out += nlohmann::json({{"cmd", "push"},
                             {"id", i},
                             {"register", "terminal-fa:com:" + std::to_string(i + 1)},
                             {"timeout", 30},
                             {"requests", {{{"type", 1}}}}})
                 .dump() +
             "\n";
    control.sendAll(out.data(), out.size());
    std::string in;
    int replies = 0;
    char buf[65536];
    while (replies < channels) {
      // A 30 s wait without data, or a closed connection, ends the iteration early; the check
      // below then marks the run as failed.
      if (!control.waitEvent(30000)) break;
      const long n = control.receive(buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      // Replies are newline-delimited. A partial line stays in `in` until the next receive
      // completes it.
      while ((nl = in.find('\n')) != std::string::npos) {
        const auto reply = nlohmann::json::parse(in.substr(0, nl));
        in.erase(0, nl + 1);
        ++replies;
        // Every reply counts toward completion, but only one that is ok and carries the value 10
        // counts as right.
        if (reply.value("ok", false) && reply["replies"][0]["results"][0]["value"] == 10) ++ok;
      }
    }
    if (replies < channels) state.SkipWithError("replies missing");
  }
  state.counters["channels"] = channels;
  // Right replies per iteration: with 500 channels all answered over 5 iterations, ok is 2500,
  // which gives 500.
  state.counters["replies_ok"] = static_cast<double>(ok) / static_cast<double>(state.iterations());
  state.counters["pushes_per_s"] =
      benchmark::Counter(static_cast<double>(ok), benchmark::Counter::kIsRate);
  state.counters["setup_ms"] = setupMs;
  // Sampled after the loop, while all channels are still connected.
  state.counters["server_rss_mb"] = residentMb(server.pid());
}

BENCHMARK(BM_PushToReverseChannels)
    ->Arg(500)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
