// The parsers of the register's answers. Each takes any answer: a record, or
// the error for an answer too short for it (never numbers made up from
// missing bytes), and what it takes it reads from the bytes where they are.

#include "common/datetime.h"
#include "driver/commands.h"
#include "driver/records.h"
#include "driver/tlv.h"
#include "fuzz/support.h"

namespace zq::fuzz {

const Bounds kBounds{64, 1 << 16};

namespace {

// A parser refuses an answer shorter than its record, and nothing longer.
template <class Parse>
void parse(std::string_view data, std::size_t minimum, Parse p) {
  try {
    p(data);
  } catch (const Error&) {
    check(data.size() < minimum, "an answer long enough is refused");
    return;
  }
  check(data.size() >= minimum, "an answer too short is taken");
}

std::uint32_t le(std::string_view data, std::size_t at, int bytes) {
  return static_cast<std::uint32_t>(driver::readLE(data, at, bytes));
}

void checkDate(TDateTime t) {
  check(t == 0 || (t > -700000 && t < 3000000), "a date out of the calendar");
}

}  // namespace

void fuzzOne(std::string_view data) {
  using namespace driver;
  parse(data, 30, [](std::string_view d) {
    const TFnStatus s = parseFnStatus(d);
    check(s.fnNumber == d.substr(10, 16) && s.lastFdNumber == le(d, 26, 4),
          "the drive status read from the wrong bytes");
    checkDate(s.lastDocDateTime);
  });
  parse(data, 35, [](std::string_view d) {
    const TCurRegParams r = parseRegParams(d);
    check(r.rnm.size() <= 20 && r.inn.size() <= 12, "registration numbers longer than their room");
  });
  parse(data, 5, [](std::string_view d) { checkDate(parseFnDateInfo(d).date); });
  parse(data, 13, [](std::string_view d) {
    const TOfdExchangeStatus s = parseOfdExchangeStatus(d);
    check(s.firstDocNumber == le(d, 4, 4), "the exchange status read from the wrong bytes");
    checkDate(s.firstDocDateTime);
  });
  parse(data, 0, [](std::string_view d) { parseTcpIpParams(d); });
  parse(data, 0, [](std::string_view d) { parseOfdSettings(d); });
  parse(data, 0, [](std::string_view d) { parseOismSettings(d); });
  parse(data, 0, [](std::string_view d) { parseDeviceOption(d); });
  parse(data, 10, [](std::string_view d) {
    const TDocResult r = parseDocResult(d);
    check(r.fd == le(d, 2, 4) && r.fp == le(d, 6, 4), "a document result from the wrong bytes");
  });
  parse(data, 8, [](std::string_view d) { parseRegResult(d); });
  // closeCheck's answer may also be refused for an impossible date.
  try {
    const TCheckResult r = parseCloseCheckAnswer(data);
    check(data.size() >= 15 && r.fd == le(data, 2, 4), "a receipt result from the wrong bytes");
    checkDate(r.dt);
  } catch (const Error&) {
  }
  TCheckResult doc;
  const std::uint32_t requested = le(data, 7, 4) ^ (data.size() & 1);
  try {
    parseDocumentAnswer(data, requested, doc);
    check(doc.fd == requested, "a document of another number taken");
  } catch (const Error&) {
    check(data.size() < 15 || doc.fd != requested, "the document asked for refused");
  }
  markingCheckMessage(data);
  for (std::size_t at = 0; at < 8 && at < data.size(); ++at) {
    checkDate(answerDateTime(data, at));
    checkDate(answerDateTime(data, at, true));
  }
}

}  // namespace zq::fuzz
