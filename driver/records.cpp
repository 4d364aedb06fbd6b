/*
 * Decodes the register's answers into the record types. Fixed-layout answers first pass
 * requireLength, which raises the bad-length message, and are then read at fixed offsets as
 * little-endian integers. Date-times are built from a year-minus-2000 byte, month, day and
 * optionally hour and minute. Settings answers are split by parseTLVs and looked up by tag.
 */
#include "driver/records.h"

#include "common/error.h"
#include "common/text.h"
#include "driver/messages.h"
#include "driver/tlv.h"

namespace zq::driver {

namespace {

void requireLength(std::string_view data, std::size_t minimum) {
  if (data.size() < minimum) throw Error(ru(msg::kBadLength));
}

std::uint8_t byteAt(std::string_view data, std::size_t offset) {
  return static_cast<std::uint8_t>(readLE(data, offset, 1));
}

std::uint32_t dwordAt(std::string_view data, std::size_t offset) {
  return static_cast<std::uint32_t>(readLE(data, offset, 4));
}

std::uint16_t wordAt(std::string_view data, std::size_t offset) {
  return static_cast<std::uint16_t>(readLE(data, offset, 2));
}

DateTimeParts partsAt(std::string_view data, std::size_t offset, bool dateOnly) {
  DateTimeParts p;
  // A byte of 23 means the year 2023; seconds are never read from the answer.
  p.year = 2000 + byteAt(data, offset);
  p.month = byteAt(data, offset + 1);
  p.day = byteAt(data, offset + 2);
  if (!dateOnly) {
    p.hour = byteAt(data, offset + 3);
    p.minute = byteAt(data, offset + 4);
  }
  return p;
}

// Blanks and control characters off both ends.
std::string trimControls(std::string_view s) {
  // Comparing as unsigned keeps bytes from 0x80 up, such as CP1251 letters, from being trimmed.
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<std::uint8_t>(s[b]) <= 32) ++b;
  while (e > b && static_cast<std::uint8_t>(s[e - 1]) <= 32) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

TDateTime answerDateTime(std::string_view data, std::size_t offset, bool dateOnly) {
  // A short buffer, or parts that tryEncodeDateTime rejects, give 0 instead of an exception.
  if (data.size() < offset + (dateOnly ? 3 : 5)) return 0;
  TDateTime value = 0;
  return tryEncodeDateTime(partsAt(data, offset, dateOnly), value) ? value : 0;
}

TFnStatus parseFnStatus(std::string_view data) {
  requireLength(data, 30);
  TFnStatus s;
  s.phase = byteAt(data, 0);
  s.curDocType = byteAt(data, 1);
  s.hasDocData = byteAt(data, 2) == 1;
  s.shiftIsOpen = byteAt(data, 3) == 1;
  s.warningFlags = byteAt(data, 4);
  s.lastDocDateTime = answerDateTime(data, 5);
  // Bytes 10 to 25 hold the sixteen-character drive number, copied without trimming; the last
  // document number follows at byte 26.
  s.fnNumber.assign(data.substr(10, 16));
  s.lastFdNumber = dwordAt(data, 26);
  return s;
}

TCurRegParams parseRegParams(std::string_view data) {
  requireLength(data, 35);
  TCurRegParams r;
  r.rnm = trimControls(data.substr(0, 20));
  r.inn = trimControls(data.substr(20, 12));
  r.taxationCodes = byteAt(data, 32);
  r.workModes = byteAt(data, 33);
  r.extendedFlags = byteAt(data, 34);
  return r;
}

TFnDateInfo parseFnDateInfo(std::string_view data) {
  requireLength(data, 5);
  return {answerDateTime(data, 0, true), byteAt(data, 3), byteAt(data, 4)};
}

TOfdExchangeStatus parseOfdExchangeStatus(std::string_view data) {
  requireLength(data, 13);
  TOfdExchangeStatus s;
  s.status = byteAt(data, 0);
  s.readingState = byteAt(data, 1);
  s.messageCount = wordAt(data, 2);
  s.firstDocNumber = dwordAt(data, 4);
  s.firstDocDateTime = answerDateTime(data, 8);
  return s;
}

TTcpIpParams parseTcpIpParams(std::string_view data) {
  const TTLVArray tlvs = parseTLVs(data);
  TTcpIpParams p;
  // Only a value of exactly one byte 0x01 counts as true, mirroring tcpIpParamsData.
  p.tag30001 = findTLV(tlvs, 30001) == std::string(1, '\x01');
  p.tag30002 = findTLV(tlvs, 30002);
  p.tag30003 = findTLV(tlvs, 30003);
  p.tag30004 = findTLV(tlvs, 30004);
  return p;
}

TOfdSettings parseOfdSettings(std::string_view data) {
  const TTLVArray tlvs = parseTLVs(data);
  return {findTLV(tlvs, 30040), findTLV(tlvs, 30005), tlvWord(tlvs, 30006), tlvWord(tlvs, 30009)};
}

TOismSettings parseOismSettings(std::string_view data) {
  const TTLVArray tlvs = parseTLVs(data);
  return {findTLV(tlvs, 30050), tlvWord(tlvs, 30051), tlvWord(tlvs, 30052)};
}

TDeviceOption parseDeviceOption(std::string_view data) {
  const TTLVArray tlvs = parseTLVs(data);
  return {tlvByte(tlvs, 30030), tlvWord(tlvs, 30032)};
}

TDocResult parseDocResult(std::string_view data) {
  requireLength(data, 10);
  return {wordAt(data, 0), dwordAt(data, 2), dwordAt(data, 6)};
}

TRegResult parseRegResult(std::string_view data) {
  requireLength(data, 8);
  return {dwordAt(data, 0), dwordAt(data, 4)};
}

TCheckResult parseCloseCheckAnswer(std::string_view data) {
  requireLength(data, 15);
  TCheckResult r;
  r.checkNumberInShift = wordAt(data, 0);
  r.fd = dwordAt(data, 2);
  r.fp = dwordAt(data, 6);
  // encodeDateTime is called directly rather than answerDateTime, so an invalid date is not turned
  // into 0; shift is not part of this answer and stays 0.
  r.dt = encodeDateTime(partsAt(data, 10, false));
  r.shift = 0;
  return r;
}

void parseDocumentAnswer(std::string_view data, std::uint32_t requested, TCheckResult& result) {
  requireLength(data, 15);
  result.dt = answerDateTime(data, 2);
  result.fd = dwordAt(data, 7);
  // The fiscal sign is read only after the document number matches the one requested, so on a
  // mismatch result.fp keeps its earlier value.
  if (result.fd != requested)
    throw Error(ru("Некорректный номер фискального документа (получено: ") +
                std::to_string(result.fd) + ru(", ожидалось: ") + std::to_string(requested) + ").");
  result.fp = dwordAt(data, 11);
}

}  // namespace zq::driver
