#include "service/server_client.h"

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

void waitOnChannel(protocol::TJTransport& channel, WakeSignal& wake,
                   std::chrono::milliseconds pause,
                   const std::function<bool(std::chrono::milliseconds)>& sleep) {
  const auto start = std::chrono::steady_clock::now();
  if (channel.waitForData(static_cast<int>(pause.count()), wake) != SocketWait::Closed) return;
  sleep(pause - std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start));
}

}  // namespace zq::service
