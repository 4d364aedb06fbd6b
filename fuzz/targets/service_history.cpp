// The History files of finished checks. A record read gives each number as
// the file wrote it (the fiscal document number whole or refused; the fiscal
// sign by its low 32 bits and the shift numbers by their low 16, as a record
// has always been read), and written again by the service it reads back the
// same; a date-time text read and written again is the same moment.

#include "common/numbers.h"
#include "common/text.h"
#include "fuzz/file_support.h"
#include "fuzz/support.h"
#include "service/check_history.h"
#include "service/service_log.h"

namespace zq::fuzz {

const Bounds kBounds{64, 1 << 20};

namespace {

// The value a record's key has in the file, as the reader finds it.
std::optional<std::int64_t> numberIn(std::string_view content, const std::string& key) {
  std::size_t at = 0;
  while (at <= content.size()) {
    std::size_t end = content.find('\n', at);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > key.size() && sameText(line.substr(0, key.size() + 1), key + "="))
      return parseInteger<std::int64_t>(trim(line.substr(key.size() + 1)));
    at = end + 1;
  }
  return std::nullopt;
}

// The number as the file has it, cut to the field's width.
template <class T>
void checkNumber(std::string_view content, const char* key, T got) {
  const auto written = numberIn(content, key);
  check(written && static_cast<T>(*written) == got, "a number of a History record read as another");
}

}  // namespace

void fuzzOne(std::string_view data) {
  const std::string dir = (scratchDir() / "History").string();
  service::ServiceLog log("/dev/null");
  service::TCheckCreationHistory history(dir, log);
  std::filesystem::create_directories(dir);
  writeFile(history.fileName(1, "2"), data);
  const auto info = history.GetCheckInfo(1);

  // The date-time text alone, as the reader takes it.
  try {
    const TDateTime t = service::parseHistoryDateTime(std::string(data.substr(0, 40)));
    const std::string text = service::historyDateTimeText(t);
    check(service::parseHistoryDateTime(text) == t, "a date-time written reads as another");
  } catch (const Error&) {
  }
  if (!info) return;
  checkNumber(data, "fd", info->fd);
  check(numberIn(data, "fd") == std::int64_t{info->fd}, "a fiscal document number cut to 32 bits");
  checkNumber(data, "fp", info->fp);
  checkNumber(data, "shift", info->shift);
  checkNumber(data, "checkNumberInShift", info->checkNumberInShift);
  check(service::historyDateTimeText(info->dt) ==
            service::historyDateTimeText(
                service::parseHistoryDateTime(service::historyDateTimeText(info->dt))),
        "a record's date-time changes when written");

  driver::TCheckResult result;
  result.fd = info->fd;
  result.fp = info->fp;
  result.dt = info->dt;
  result.shift = info->shift;
  result.checkNumberInShift = info->checkNumberInShift;
  history.FinishCheck(2, info->cashRegister, result, info->rn, info->fn);
  const auto back = history.GetCheckInfo(2);
  check(back.has_value(), "a record written by the service cannot be read");
  check(back->cashRegister == info->cashRegister && back->fn == info->fn && back->rn == info->rn &&
            back->fd == info->fd && back->fp == info->fp && back->dt == info->dt &&
            back->shift == info->shift && back->checkNumberInShift == info->checkNumberInShift,
        "a record written by the service reads back as another");
}

}  // namespace zq::fuzz
