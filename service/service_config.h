#pragma once
// The service's settings from config.ini, section "Common".

#include <optional>
#include <string>

#include "common/password.h"

namespace zq::service {

struct ServiceConfig {
  std::string serverHost;
  int serverPort = 0;
  std::string serverLogin;
  std::string serverPassword;  // plain, unscrambled
  int cashServerID = 0;
  int timeZone = 0;
  // Hex text of the Ed25519 key that update packages must be signed with;
  // empty: packages are installed unchecked (and the log says so).
  std::string updatePublicKey;
};

inline const char kConfigSection[] = "Common";

// Reads the settings. PASSWORD is unscrambled with the key PASSWORD_KEY of the
// same section, or defaultPasswordKey when the file has none; a PASSWORD that
// is not hexadecimal raises zq::Error.
ServiceConfig readServiceConfig(const std::string& configPath,
                                std::string_view defaultPasswordKey = kStoredPasswordKey);

// The first setting that stops the start-up, as its log line, or nothing.
std::optional<std::string> configProblem(const ServiceConfig& config);

}  // namespace zq::service
