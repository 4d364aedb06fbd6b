#pragma once
// Faults on demand, for tests of the service's failure paths: refused logins,
// an error answer to a request type, a stalled reply, a download dropped
// after N bytes. Each fault fires `count` times (-1: until cleared).

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zq::appserver {

class Faults {
 public:
  // From the command line: "refuse-logins[:MESSAGE]", "error:TYPE[:TEXT]",
  // "stall:TYPE|*:MILLISECONDS", "drop-download:BYTES[:COUNT]".
  void addRule(const std::string& rule);
  // From the control interface: {"kind": "error", "type": 1070, ...}.
  void addJson(const nlohmann::json& j);
  void clear();
  nlohmann::json describe() const;

  // Each call that answers uses the fault up (one firing).
  std::optional<std::string> refuseLogin();
  std::optional<std::string> errorFor(std::uint16_t requestType);
  int stallMsFor(std::uint16_t requestType);
  std::optional<std::int64_t> dropDownloadAfter();

 private:
  struct Fault {
    std::string text;
    std::int64_t amount = 0;
    int count = -1;
  };
  static bool fire(std::optional<Fault>& f);
  static bool fire(std::map<int, Fault>& m, int key);

  std::optional<Fault> refuseLogins_;
  std::map<int, Fault> errors_;  // by request type
  std::map<int, Fault> stalls_;  // by request type; -1 = any
  std::optional<Fault> dropDownload_;
};

}  // namespace zq::appserver
