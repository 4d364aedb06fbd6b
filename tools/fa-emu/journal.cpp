/*
 * Turns register traffic into JSON lines: each command, answer and link event becomes one object
 * that starts with the local wall-clock time, the register index, the link name and the direction.
 * Each line is written and flushed at once to the file or standard output chosen by open(). For
 * codes in the two TLV lists, the data is also decoded through tlvsToJson next to its hex dump.
 * Each public writer returns early when nothing is open, so a journal that was never opened costs
 * only that check.
 */
#include "tools/fa-emu/journal.h"

#include <chrono>
#include <ctime>

#include "common/error.h"
#include "driver/commands.h"
#include "driver/frame.h"
#include "tools/fa-emu/fiscal_register.h"
#include "tools/fa-emu/tlv_catalogue.h"

namespace zq::faemu {

namespace cmd = driver::cmd;

namespace {

// Local time to the millisecond. time_t holds only whole seconds, so the milliseconds come from
// the epoch count modulo 1000; localtime_r is the reentrant POSIX form, so no shared static tm is
// touched.
std::string wallClock() {
  using namespace std::chrono;
  const auto t = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(t);
  // For example, 1234567 ms since the epoch gives 567 here, printed as ".567" by %03d.
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return text;
}

// Fields that open every journal line, in this order, before the kind-specific ones are added.
nlohmann::json head(int reg, std::string_view link, std::string_view dir) {
  return nlohmann::json{{"time", wallClock()}, {"register", reg}, {"link", link}, {"dir", dir}};
}

}  // namespace

// Two uppercase hex digits, so code 0x2b prints "0x2B"; eight chars hold "0xFF" plus the
// terminator.
std::string codeText(std::uint8_t code) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", code);
  return text;
}

// Only commands listed here get a decoded "tlv" field; any other code is logged as a hex dump
// only.
bool commandCarriesTlvs(std::uint8_t code) {
  switch (code) {
    case cmd::kAddItem:
    case cmd::kResetAgentFlag:
    case cmd::kCheckTotals:
    case cmd::kCorrectionData:
    case cmd::kSettlementPlace:
    case cmd::kCorrectionPlace:
    case cmd::kRegistrationData:
    case cmd::kCashierData:
    case cmd::kSetDateTime:
    case cmd::kSetTcpIpParams:
    case cmd::kSetOfdSettings:
    case cmd::kSetDeviceOption:
    case cmd::kSetOismSettings:
    case cmd::kOismStatus:
    case cmd::kAddItem12:
    case cmd::kAddMarkedItem12:
    case cmd::kSettlementPlace12:
    case cmd::kRegistrationData12:
      return true;
    default:
      return false;
  }
}

// Only these four getter answers are decoded; every other answer's data stays a hex dump.
bool answerCarriesTlvs(std::uint8_t code) {
  return code == cmd::kGetTcpIpParams || code == cmd::kGetOfdSettings ||
         code == cmd::kGetDeviceOption || code == cmd::kGetOismSettings;
}

Journal::~Journal() {
  // Only a file opened by open() is closed; standard output is left open.
  if (ownsFile_ && out_ != nullptr) std::fclose(out_);
}

void Journal::open(const std::string& path) {
  if (path == "-") {
    out_ = stdout;
    return;
  }
  // Append mode keeps the lines of earlier runs in the same file.
  out_ = std::fopen(path.c_str(), "a");
  if (out_ == nullptr) throw Error("Cannot open journal " + path);
  ownsFile_ = true;
}

void Journal::write(nlohmann::json& j) {
  if (out_ == nullptr) return;
  // A dump with no indent keeps the object on one line; the replace handler puts U+FFFD in place
  // of invalid UTF-8 bytes instead of throwing.
  const std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), out_);
  // Flushing after each line lets a reader see it at once, even if the process is killed later.
  std::fflush(out_);
}

nlohmann::json Journal::commandJson(int reg, std::string_view link, std::uint8_t code,
                                    std::string_view data) {
  nlohmann::json j = head(reg, link, "command");
  j["code"] = codeText(code);
  j["data"] = driver::hexDump(data);
  if (commandCarriesTlvs(code)) j["tlv"] = tlvsToJson(data);
  return j;
}

void Journal::command(int reg, std::string_view link, std::uint8_t code, std::string_view data) {
  if (out_ == nullptr) return;
  nlohmann::json j = commandJson(reg, link, code, data);
  write(j);
}

void Journal::answer(int reg, std::string_view link, std::uint8_t code, const Reply& reply,
                     std::string_view fault, const std::string& errorText) {
  if (out_ == nullptr) return;
  nlohmann::json j = head(reg, link, "answer");
  j["code"] = codeText(code);
  // A withheld answer still shows what the register would have said.
  if (reply.silent || fault == "noanswer") j["sent"] = false;
  // A silent reply has no status or data to show, so only the code, sent and fault fields appear.
  if (!reply.silent) {
    j["status"] = reply.status;
    // For a refusal the error code is the reply's first data byte, and the text comes from the
    // caller.
    if (reply.status != 0) {
      j["error"] = reply.errorCode();
      j["text"] = errorText;
    } else {
      j["data"] = driver::hexDump(reply.data);
      if (answerCarriesTlvs(code)) j["tlv"] = tlvsToJson(reply.data);
    }
  }
  // An empty fault means no injected fault, so the key is left out.
  if (!fault.empty()) j["fault"] = fault;
  write(j);
}

void Journal::event(int reg, std::string_view link, std::string_view what,
                    std::string_view detail) {
  if (out_ == nullptr) return;
  nlohmann::json j = head(reg, link, "event");
  j["event"] = what;
  if (!detail.empty()) j["detail"] = detail;
  write(j);
}

}  // namespace zq::faemu
