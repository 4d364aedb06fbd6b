#pragma once
// Every thread of the service that talks to the application server owns a
// client of its own, set up the same way from the service's settings.

#include <chrono>
#include <functional>
#include <memory>

#include "protocol/client.h"
#include "protocol/transport.h"
#include "service/service_config.h"

namespace zq::service {

std::unique_ptr<protocol::TJClient> makeServerClient(const ServiceConfig& config,
                                                     const protocol::TransportTiming& timing);

// The idle pause of a thread that serves a reverse channel: up to `pause`,
// ended at once when the server's next message starts or `wake` is raised.
// A channel the server closed is not watched (it is laid anew when its
// silence period is over): the rest of the pause is slept through `sleep`.
void waitOnChannel(protocol::TJTransport& channel, WakeSignal& wake,
                   std::chrono::milliseconds pause,
                   const std::function<bool(std::chrono::milliseconds)>& sleep);

}  // namespace zq::service
