#pragma once
// Which checks this service has begun and finished making, in small text
// files of the History directory, so that a check sent again is never
// fiscalised twice and finished checks can be confirmed to the server.
//   <number>.1  started: the receipt is about to be closed
//   <number>.2  finished, not yet confirmed
//   <number>.3  finished and confirmed

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

// A started record read back. lastFd is the fiscal drive's last document
// number when the record was written (absent in records of older versions):
// the receipt, if it was made, is the document right after it.
struct TStartedCheckInfo {
  std::string cashRegister;
  std::string fn;
  std::string rn;
  std::optional<std::uint32_t> lastFd;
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
                  const std::string& rn, std::optional<std::uint32_t> lastFd = std::nullopt);
  void FinishCheck(std::int64_t number, const std::string& serial,
                   const driver::TCheckResult& result, const std::string& rn,
                   const std::string& fn);
  // The finished record (".2", else ".3"); nothing when there is none or it
  // cannot be read (which is logged).
  std::optional<THistoryCheckInfo> GetCheckInfo(std::int64_t number) const;

  // The started record; nothing when there is none or it cannot be read.
  std::optional<TStartedCheckInfo> GetStartedCheck(std::int64_t number) const;
  // Numbers (low 32 bits) of every started record.
  std::vector<std::int32_t> StartedChecks() const;
  // Removes a started record whose receipt is known not to exist.
  void DropStartedCheck(std::int64_t number);

  // One creator per check number inside this service: the holder of a number
  // keeps it from the first look-up to the finished record, so a second
  // worker given the same number waits and then finds that record.
  class NumberLock {
   public:
    NumberLock(NumberLock&& other) noexcept : owner_(other.owner_), number_(other.number_) {
      other.owner_ = nullptr;
    }
    NumberLock(const NumberLock&) = delete;
    NumberLock& operator=(const NumberLock&) = delete;
    NumberLock& operator=(NumberLock&&) = delete;
    ~NumberLock();

   private:
    friend class TCheckCreationHistory;
    NumberLock(TCheckCreationHistory* owner, std::int32_t number)
        : owner_(owner), number_(number) {}
    TCheckCreationHistory* owner_;
    std::int32_t number_;
  };
  // Waits for the number; raises CancelledError when cancelled() says so
  // (looked at every 100 ms).
  NumberLock lockNumber(std::int64_t number, const std::function<bool()>& cancelled);

 private:
  void ensureDir() const;

  std::string historyDir_;
  ServiceLog& log_;
  std::mutex numbersLock_;
  std::condition_variable numberFreed_;
  std::set<std::int32_t> numbersInWork_;
};

// "dd.mm.yyyy h:mm:ss", the date alone at exactly midnight.
std::string historyDateTimeText(TDateTime value);
// Reads that format back; raises zq::Error when it is not a date.
TDateTime parseHistoryDateTime(const std::string& text);

}  // namespace zq::service
