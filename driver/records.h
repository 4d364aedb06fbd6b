#pragma once
// Records the register's answers fill, and their pure parsers. Numbers in
// answers are little-endian and unsigned; texts are taken byte for byte.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/datetime.h"

namespace zq::driver {

struct TFnStatus {
  std::uint8_t phase = 0;
  std::uint8_t curDocType = 0;
  bool hasDocData = false;
  bool shiftIsOpen = false;
  std::uint8_t warningFlags = 0;
  TDateTime lastDocDateTime = 0;
  std::string fnNumber;
  std::uint32_t lastFdNumber = 0;
  std::uint32_t lastFiscalSign = 0;  // filled by the worker from getDocument
};

struct TCurRegParams {
  std::string rnm;
  std::string inn;
  std::uint8_t taxationCodes = 0;
  std::uint8_t workModes = 0;
  std::uint8_t extendedFlags = 0;
};

struct TFnDateInfo {
  TDateTime date = 0;
  std::uint8_t count1 = 0;
  std::uint8_t count2 = 0;
};

struct TOfdExchangeStatus {
  std::uint8_t status = 0;
  std::uint8_t readingState = 0;
  std::int32_t messageCount = 0;
  std::uint32_t firstDocNumber = 0;
  TDateTime firstDocDateTime = 0;
};

struct TTcpIpParams {
  bool tag30001 = false;
  std::string tag30002;
  std::string tag30003;
  std::string tag30004;
};

struct TOfdSettings {
  std::string tag30040;
  std::string tag30005;
  std::int32_t tag30006 = 0;
  std::int32_t tag30009 = 0;
};

struct TOismSettings {
  std::string tag30050;
  std::int32_t tag30051 = 0;
  std::int32_t tag30052 = 0;
};

struct TDeviceOption {
  std::uint8_t tag30030 = 0;
  std::int32_t tag30032 = 0;
};

struct TDocResult {
  std::uint16_t number = 0;
  std::uint32_t fd = 0;
  std::uint32_t fp = 0;
};

struct TCheckResult {
  std::uint16_t checkNumberInShift = 0;
  std::uint32_t fd = 0;
  std::uint32_t fp = 0;
  TDateTime dt = 0;
  std::uint16_t shift = 0;
};

struct TRegResult {
  std::uint32_t fd = 0;
  std::uint32_t fp = 0;
};

struct TCorrectionData {
  std::string cashier;
  std::string cashierInn;
  std::uint8_t correctionType = 0;
  std::uint8_t taxation = 0;
  double cash = 0;
  double electronic = 0;
  double prepayment = 0;
  double postpayment = 0;
  double counterProvision = 0;
  double vat20 = 0;
  double vat10 = 0;
  double vat0 = 0;
  double noVat = 0;
  double vat120 = 0;
  double vat110 = 0;
  std::string description;
  TDateTime basisDate = 0;
  std::string basisNumber;
};

// Five bytes year - 2000, month, day, hour, minute (or three for a date) from
// offset; 0 when they form no valid date-time or lie beyond the data.
TDateTime answerDateTime(std::string_view data, std::size_t offset, bool dateOnly = false);

// Parsers of whole answers. An answer too short for its record raises
// kBadAnswerLength rather than inventing numbers.
TFnStatus parseFnStatus(std::string_view data);
TCurRegParams parseRegParams(std::string_view data);
TFnDateInfo parseFnDateInfo(std::string_view data);
TOfdExchangeStatus parseOfdExchangeStatus(std::string_view data);
TTcpIpParams parseTcpIpParams(std::string_view data);
TOfdSettings parseOfdSettings(std::string_view data);
TOismSettings parseOismSettings(std::string_view data);
TDeviceOption parseDeviceOption(std::string_view data);
TDocResult parseDocResult(std::string_view data);
TRegResult parseRegResult(std::string_view data);
// closeCheck's answer; an impossible date raises, the receipt is already made
// and the worker checks it through getFnStatus/getDocument.
TCheckResult parseCloseCheckAnswer(std::string_view data);
// Answer of document by number: dt and fd are stored before the number is
// compared, so a mismatch leaves them in the result.
void parseDocumentAnswer(std::string_view data, std::uint32_t requested, TCheckResult& result);

}  // namespace zq::driver
