#pragma once
// `zq-appserver push`: sends one batch through the control port to a
// register's or a listener's reverse channel and prints the reply.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zq::appserver {

std::string pushUsage();
// Returns the process exit code: 0 when a reply came back (whatever its error
// code), 1 for bad arguments, 2 when the push failed.
int runPushCommand(const std::vector<std::string>& args);

// The reply of a push as people read it.
std::string formatPushReply(const nlohmann::json& reply);

}  // namespace zq::appserver
