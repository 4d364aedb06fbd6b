#pragma once
// Which checks this service has begun and finished making, in small text
// files of the History directory, so that a check sent again is never
// fiscalised twice and finished checks can be confirmed to the server.
//   <number>.1  started: the receipt is about to be closed
//   <number>.2  finished, not yet confirmed
//   <number>.3  finished and confirmed

#include <cstdint>
#include <optional>
#include <string>

#include "common/datetime.h"
#include "driver/records.h"

namespace zq::service {

class ServiceLog;

// A finished record read back.
struct THistoryCheckInfo {
  std::uint16_t checkNumberInShift = 0;
  std::uint32_t fd = 0;
  std::uint32_t fp = 0;
  TDateTime dt = 0;
  std::uint16_t shift = 0;
  std::string cashRegister;
  std::string fn;
  std::string rn;
};

class TCheckCreationHistory {
 public:
  TCheckCreationHistory(std::string historyDir, ServiceLog& log);

  const std::string& historyDir() const { return historyDir_; }
  // The file of a check number and suffix ("1", "2", "3").
  std::string fileName(std::int64_t number, const char* suffix) const;

  bool HasStartedCheck(std::int64_t number) const;
  // Both raise zq::Error when the record cannot be written.
  void StartCheck(std::int64_t number, const std::string& serial, const std::string& fn,
                  const std::string& rn);
  void FinishCheck(std::int64_t number, const std::string& serial,
                   const driver::TCheckResult& result, const std::string& rn,
                   const std::string& fn);
  // The finished record (".2", else ".3"); nothing when there is none or it
  // cannot be read (which is logged).
  std::optional<THistoryCheckInfo> GetCheckInfo(std::int64_t number) const;

 private:
  void ensureDir() const;

  std::string historyDir_;
  ServiceLog& log_;
};

// "dd.mm.yyyy h:mm:ss", the date alone at exactly midnight.
std::string historyDateTimeText(TDateTime value);
// Reads that format back; raises zq::Error when it is not a date.
TDateTime parseHistoryDateTime(const std::string& text);

}  // namespace zq::service
