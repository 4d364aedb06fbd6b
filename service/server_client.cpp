/*
 * Builds the server clients of the service's threads and runs the idle wait of a thread that
 * serves a reverse channel; makeServerClient gives each caller a new client set up from
 * ServiceConfig.
 */
#include "service/server_client.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace zq::service {

std::unique_ptr<protocol::TJClient> makeServerClient(const ServiceConfig& config,
                                                     const protocol::TransportTiming& timing) {
  auto client = std::make_unique<protocol::TJClient>(timing);
  client->setServerType("ZQ");
  client->setApplicationID("ZQCashServer");
  client->setHost(config.serverHost);
  client->setPort(std::to_string(config.serverPort));
  client->setLogin(config.serverLogin);
  client->setPassword(config.serverPassword);
  client->setExecFormDelay(0);
  return client;
}

void idleWaitOnChannel(protocol::TJTransport* channel, WakeSignal& wake, std::int64_t dueMs,
                       const ServiceTiming& timing,
                       const std::function<bool(std::chrono::milliseconds)>& sleep) {
  if (!channel) {
    sleep(timing.workerLoop);
    return;
  }
  // The time until due, capped by idleWaitLimit and at least workerLoop: with a loop of 100, a
  // limit of 5000 and due in 20000 the pause is 5000; due in 30, or already past, it is 100.
  const std::chrono::milliseconds pause(std::max<std::int64_t>(
      timing.workerLoop.count(), std::min<std::int64_t>(dueMs, timing.idleWaitLimit.count())));
  const auto start = std::chrono::steady_clock::now();
  // Only a closed channel falls through, and the rest of the pause is then slept.
  if (channel->waitForData(static_cast<int>(pause.count()), wake) != SocketWait::Closed) return;
  sleep(pause - std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start));
}

}  // namespace zq::service
