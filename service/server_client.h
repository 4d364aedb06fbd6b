#pragma once
// Every thread of the service that talks to the application server owns a
// client of its own, set up the same way from the service's settings.

#include <memory>

#include "protocol/client.h"
#include "protocol/transport.h"
#include "service/service_config.h"

namespace zq::service {

std::unique_ptr<protocol::TJClient> makeServerClient(const ServiceConfig& config,
                                                     const protocol::TransportTiming& timing);

}  // namespace zq::service
