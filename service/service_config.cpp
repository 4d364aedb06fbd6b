/*
 * Reads the service settings from an INI file and reports the first missing setting needed to
 * reach the server.
 */
#include "service/service_config.h"

#include "common/error.h"
#include "common/ini_file.h"

namespace zq::service {

ServiceConfig readServiceConfig(const std::string& configPath,
                                std::string_view defaultPasswordKey) {
  const IniFile ini(configPath);
  // The key is read first because unscrambling the password needs it.
  const std::string passwordKey =
      ini.readString(kConfigSection, "PASSWORD_KEY", std::string(defaultPasswordKey));
  ServiceConfig c;
  c.serverHost = ini.readString(kConfigSection, "HOST", "");
  c.serverPort = ini.readInteger(kConfigSection, "PORT", 0);
  c.serverLogin = ini.readString(kConfigSection, "LOGIN", "");
  try {
    c.serverPassword =
        UnscramblePassword(HexToBytes(ini.readString(kConfigSection, "PASSWORD", "")), passwordKey);
  } catch (const Error& e) {
    // The error keeps its text but gains the setting's name as a prefix.
    throw Error(std::string("PASSWORD: ") + e.what());
  }
  c.cashServerID = ini.readInteger(kConfigSection, "SERVER_ID", 0);
  c.timeZone = ini.readInteger(kConfigSection, "TIMEZONE", 0);
  c.updatePublicKey = ini.readString(kConfigSection, "UPDATE_PUBLIC_KEY", "");
  return c;
}

std::optional<std::string> configProblem(const ServiceConfig& config) {
  // Checks run in this order and the first failure is returned; a missing PORT reads as 0 and
  // fails here.
  if (config.serverHost.empty()) return "Host is not specified.";
  if (config.serverPort <= 0) return "Port is not specified.";
  if (config.serverLogin.empty()) return "Login is not specified.";
  return std::nullopt;
}

}  // namespace zq::service
