#include "service/server_client.h"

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

}  // namespace zq::service
