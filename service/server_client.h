#pragma once
// Every thread of the service that talks to the application server owns a
// client of its own, set up the same way from the service's settings.

#include <chrono>
#include <functional>
#include <memory>

#include "protocol/client.h"
#include "protocol/transport.h"
#include "service/service_config.h"
#include "service/timing.h"

namespace zq::service {

std::unique_ptr<protocol::TJClient> makeServerClient(const ServiceConfig& config,
                                                     const protocol::TransportTiming& timing);

// The idle pause of a thread that serves a reverse channel: until its next
// period is due in dueMs, never shorter than the loop pause nor longer than
// the idle limit, and ended at once when the server's next message starts or
// `wake` is raised. Without a connected channel (null) it is one loop pause;
// a channel the server closed is not watched (it is laid anew when its
// silence period is over). `sleep` is the thread's own sleep, which a stop
// request ends.
void idleWaitOnChannel(protocol::TJTransport* channel, WakeSignal& wake, std::int64_t dueMs,
                       const ServiceTiming& timing,
                       const std::function<bool(std::chrono::milliseconds)>& sleep);

}  // namespace zq::service
