#pragma once
// Faults the emulator injects on purpose, per register: refuse the next N
// occurrences of a command with an error code, carry a command out but never
// answer it, answer late, answer with a broken CRC or header, drop the link.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zq::faemu {

enum class FaultKind { error, noAnswer, delay, badCrc, badHeader, drop };

struct Fault {
  int command = -1;  // command code, -1 for any command
  FaultKind kind = FaultKind::error;
  int code = 0;     // error code (error)
  int delayMs = 0;  // delay
  int count = 1;    // occurrences left; 0 = every time
};

// "CMD:KIND[=ARG][:COUNT]", e.g. "0x23:error=2:3", "0x24:noanswer",
// "any:delay=1500:0", "0x08:badcrc". Raises zq::Error with the reason.
Fault parseFaultRule(const std::string& rule);
// The control interface's JSON form: {"command":"0x24","kind":"error",
// "code":2,"ms":0,"count":1}.
Fault faultFromJson(const nlohmann::json& j);
nlohmann::json faultToJson(const Fault& f);
std::string faultKindName(FaultKind k);

class FaultPlan {
 public:
  void add(const Fault& f) { faults_.push_back(f); }
  void clear() { faults_.clear(); }
  // The first fault that applies to the command, used up by one occurrence.
  std::optional<Fault> take(std::uint8_t command);
  const std::vector<Fault>& faults() const { return faults_; }

 private:
  std::vector<Fault> faults_;
};

}  // namespace zq::faemu
