/*
 * Keeps one small key=value text file per check in the history directory, named after the low 32
 * bits of the check number with suffix 1 (started), 2 (finished) or 3 (confirmed). StartCheck
 * writes the started record; FinishCheck writes the finished one and only then deletes the started
 * one, so a stop between the two leaves both files and GetCheckInfo still answers from the
 * finished one. Readers pick values by key, so lines they do not know are ignored. lockNumber and
 * NumberLock share one mutex, condition variable and set of numbers in work, giving a single
 * holder per number inside this process.
 */
#include "service/check_history.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "common/error.h"
#include "common/numbers.h"
#include "common/text.h"
#include "service/service_log.h"

namespace zq::service {

namespace fs = std::filesystem;

namespace {

const char kValueNotFound[] = "Value not found.";

// Replaces the file as a whole: a crash mid-write must not leave a torn
// record, since a finished record that cannot be read is a check that looks
// unmade.
void writeRecord(const std::string& path, const std::string& content) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(fs::path(temp), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    // Checked after the flush, so buffered data that could not be written counts as a failure
    // before the rename can put a short file in place.
    if (!out) throw Error("Cannot write " + fromNative(path) + ".");
  }
  std::error_code ec;
  fs::rename(fs::path(temp), fs::path(path), ec);
  // On a failed rename the temporary file is removed and any earlier file at the path is left as
  // it was.
  if (ec) {
    fs::remove(fs::path(temp), ec);
    throw Error("Cannot write " + fromNative(path) + ".");
  }
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(fs::path(path), std::ios::binary);
  // A file that cannot be opened, including one that does not exist, reads as nothing, which
  // callers treat as no record.
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

// Returns the rest of the first line that starts with "key=", with a trailing carriage return
// dropped, so "fd=12\r" gives "12" for key "fd". A missing key throws, and the readers below turn
// that into an unreadable record, except for lastFd.
std::string valueOf(const std::string& content, const std::string& key) {
  std::istringstream lines(content);
  std::string line;
  const std::string prefix = key + "=";
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= prefix.size() && sameText(line.substr(0, prefix.size()), prefix))
      return line.substr(prefix.size());
  }
  throw Error(kValueNotFound);
}

// A decimal integer, optionally signed; anything else is a conversion error.
std::int64_t parseDecimal(const std::string& text) {
  // Surrounding spaces are trimmed first, so " 12 " gives 12.
  const auto v = parseInteger<std::int64_t>(trim(text));
  if (!v) throw Error("'" + text + "' is not a valid integer value");
  return *v;
}

std::string twoDigits(int v) {
  char buf[8];
  // Pads to two digits: 5 gives "05".
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

}  // namespace

std::string historyDateTimeText(TDateTime value) {
  const DateTimeParts p = decodeDateTime(value);
  std::string text = twoDigits(p.day) + "." + twoDigits(p.month) + "." + std::to_string(p.year);
  // The time is added only when some part is non-zero, and the hour is not padded: 9:05:07 is
  // written as "9:05:07". Milliseconds count in the test but are not written, so they are lost on
  // reading back.
  if (p.hour || p.minute || p.second || p.millisecond)
    text += " " + std::to_string(p.hour) + ":" + twoDigits(p.minute) + ":" + twoDigits(p.second);
  return text;
}

TDateTime parseHistoryDateTime(const std::string& text) {
  DateTimeParts p;
  char tail = 0;
  const std::string t = trim(text);
  // sscanf returns the number of fields it filled: 3 is the date alone, 6 a full date and time,
  // and 7 means characters follow the seconds, which is rejected.
  const int n = std::sscanf(t.c_str(), "%2d.%2d.%4d %2d:%2d:%2d%c", &p.day, &p.month, &p.year,
                            &p.hour, &p.minute, &p.second, &tail);
  TDateTime out = 0;
  // A count of 3 with a space in the text means something after the date did not parse, as in
  // "01.02.2023 x".
  if ((n != 3 && n != 6) || (n == 3 && t.find(' ') != std::string::npos) ||
      !tryEncodeDateTime(p, out))
    throw Error("'" + text + "' is not a valid date and time");
  return out;
}

TCheckCreationHistory::TCheckCreationHistory(std::string historyDir, ServiceLog& log)
    : historyDir_(std::move(historyDir)), log_(log) {}

std::string TCheckCreationHistory::fileName(std::int64_t number, const char* suffix) const {
  // The number is cut to its low 32 bits as a signed value, so 4294967295 names the file "-1";
  // lockNumber uses the same key and StartedChecks reads the stems back as 32-bit integers.
  const auto name = std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(number)));
  return (fs::path(historyDir_) / (name + "." + suffix)).string();
}

void TCheckCreationHistory::ensureDir() const {
  std::error_code ec;
  // Errors are ignored here; a directory that cannot be made shows up as the write error of
  // writeRecord.
  fs::create_directories(fs::path(historyDir_), ec);
}

bool TCheckCreationHistory::HasStartedCheck(std::int64_t number) const {
  std::error_code ec;
  // An error while testing counts as no started record.
  return fs::exists(fs::path(fileName(number, "1")), ec);
}

void TCheckCreationHistory::StartCheck(std::int64_t number, const std::string& serial,
                                       const std::string& fn, const std::string& rn,
                                       std::optional<std::uint32_t> lastFd) {
  ensureDir();
  // Readers look values up by key, so the extra line leaves the record
  // readable by every version.
  std::string text = "cashRegister=" + serial + "\r\nfn=" + fn + "\r\nrn=" + rn + "\r\n";
  // Without lastFd the line is left out, and GetStartedCheck then reads the record with lastFd
  // empty.
  if (lastFd) text += "lastFd=" + std::to_string(*lastFd) + "\r\n";
  writeRecord(fileName(number, "1"), text);
}

void TCheckCreationHistory::FinishCheck(std::int64_t number, const std::string& serial,
                                        const driver::TCheckResult& result, const std::string& rn,
                                        const std::string& fn) {
  ensureDir();
  writeRecord(fileName(number, "2"),
              "cashRegister=" + serial + "\r\nfn=" + fn + "\r\nrn=" + rn +
                  "\r\nfd=" + std::to_string(result.fd) + "\r\nfp=" + std::to_string(result.fp) +
                  "\r\ndt=" + historyDateTimeText(result.dt) +
                  "\r\nshift=" + std::to_string(result.shift) +
                  "\r\ncheckNumberInShift=" + std::to_string(result.checkNumberInShift) + "\r\n");
  std::error_code ec;
  // Removed only after the finished record is written, so at every moment at least one of the two
  // files is present.
  fs::remove(fs::path(fileName(number, "1")), ec);
}

std::optional<THistoryCheckInfo> TCheckCreationHistory::GetCheckInfo(std::int64_t number) const {
  const std::string finished = fileName(number, "2");
  const std::string confirmed = fileName(number, "3");
  std::error_code ec;
  // A failed existence test counts as a missing file.
  if (!fs::exists(fs::path(finished), ec) && !fs::exists(fs::path(confirmed), ec))
    return std::nullopt;
  try {
    // The main thread may turn ".2" into ".3" between the test and the load.
    auto content = readFile(finished);
    if (!content) content = readFile(confirmed);
    if (!content) throw Error("Cannot read " + fromNative(finished) + ".");
    THistoryCheckInfo info;
    info.cashRegister = valueOf(*content, "cashRegister");
    info.fn = valueOf(*content, "fn");
    info.rn = valueOf(*content, "rn");
    const std::int64_t fd = parseDecimal(valueOf(*content, "fd"));
    // An fd outside 0 to 4294967295 makes the whole record unreadable.
    if (fd < 0 || fd > 0xFFFFFFFFLL)
      throw Error("'" + valueOf(*content, "fd") + "' is not a valid integer value");
    info.fd = static_cast<std::uint32_t>(fd);
    info.fp = static_cast<std::uint32_t>(parseDecimal(valueOf(*content, "fp")));
    info.dt = parseHistoryDateTime(valueOf(*content, "dt"));
    info.shift = static_cast<std::uint16_t>(parseDecimal(valueOf(*content, "shift")));
    info.checkNumberInShift =
        static_cast<std::uint16_t>(parseDecimal(valueOf(*content, "checkNumberInShift")));
    return info;
  } catch (const std::exception& e) {
    // Any failure is logged and reported as no record.
    log_.write(e.what());
    return std::nullopt;
  }
}

std::optional<TStartedCheckInfo> TCheckCreationHistory::GetStartedCheck(std::int64_t number) const {
  const auto content = readFile(fileName(number, "1"));
  if (!content) return std::nullopt;
  try {
    TStartedCheckInfo info;
    info.cashRegister = valueOf(*content, "cashRegister");
    info.fn = valueOf(*content, "fn");
    info.rn = valueOf(*content, "rn");
    try {
      const std::int64_t fd = parseDecimal(valueOf(*content, "lastFd"));
      // A value outside the 32-bit unsigned range is treated like a missing one and leaves lastFd
      // empty.
      if (fd >= 0 && fd <= 0xFFFFFFFFLL) info.lastFd = static_cast<std::uint32_t>(fd);
    } catch (const Error&) {
      // A record of an older version: it cannot be reconciled.
    }
    return info;
  } catch (const std::exception& e) {
    log_.write(e.what());
    return std::nullopt;
  }
}

std::vector<std::int32_t> TCheckCreationHistory::StartedChecks() const {
  std::vector<std::int32_t> numbers;
  std::error_code ec;
  // An error opening or stepping the directory ends the loop and returns the numbers found so far;
  // a missing directory gives an empty list.
  for (fs::directory_iterator it(fs::path(historyDir_), ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".1") continue;
    // Stems that are not a 32-bit integer are skipped.
    if (const auto n = parseInteger<std::int32_t>(path.stem().string())) numbers.push_back(*n);
  }
  return numbers;
}

void TCheckCreationHistory::DropStartedCheck(std::int64_t number) {
  std::error_code ec;
  fs::remove(fs::path(fileName(number, "1")), ec);
}

TCheckCreationHistory::NumberLock TCheckCreationHistory::lockNumber(
    std::int64_t number, const std::function<bool()>& cancelled) {
  const auto key = static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
  std::unique_lock<std::mutex> guard(numbersLock_);
  // Waits in steps of at most 100 ms, so cancellation is looked at even without a notification,
  // and tests again after each wake because another waiter may have taken the number first.
  while (numbersInWork_.count(key)) {
    if (cancelled && cancelled()) throw CancelledError();
    numberFreed_.wait_for(guard, std::chrono::milliseconds(100));
  }
  numbersInWork_.insert(key);
  // The returned lock frees the number in its destructor.
  return NumberLock(this, key);
}

TCheckCreationHistory::NumberLock::~NumberLock() {
  // A moved-from lock has no owner and frees nothing, so each number is freed once.
  if (!owner_) return;
  {
    std::lock_guard<std::mutex> guard(owner_->numbersLock_);
    owner_->numbersInWork_.erase(number_);
  }
  // Wakes every waiter, since they may be waiting on different numbers.
  owner_->numberFreed_.notify_all();
}

}  // namespace zq::service
