// Answer parsing of every record, invalid dates included.

#include "driver/records.h"

#include <gtest/gtest.h>

#include "common/datetime.h"
#include "common/error.h"
#include "common/text.h"
#include "driver/frame.h"
#include "hex_bytes.h"

using namespace zq::driver;
using drivertest::bytesOf;
using zq::encodeDateTime;
using zq::ru;

namespace {

// A function, not a constant: other translation units' statics may not be
// initialised yet when namespace-scope constants are.
zq::TDateTime march5() { return encodeDateTime({2024, 3, 5, 14, 7, 0, 0}); }
// These bytes encode the year after 2000, month, day, hour and minute: 0x18 = 24, 3, 5, 0x0E = 14,
// 7, which matches march5().
const std::string kMarch5Bytes = "18 03 05 0E 07";

// Five one-byte fields, a five-byte date, a 16-character number and a little-endian document
// number (D2 04 = 1234) make 30 bytes in all.
std::string fnStatusAnswer(const std::string& dateHex) {
  return bytesOf("03 00 01 01 08 " + dateHex) + "9999078900012345" + bytesOf("D2 04 00 00");
}

TEST(Records, FnStatus) {
  auto s = parseFnStatus(fnStatusAnswer(kMarch5Bytes));
  EXPECT_EQ(s.phase, 3);
  EXPECT_EQ(s.curDocType, 0);
  EXPECT_TRUE(s.hasDocData);
  EXPECT_TRUE(s.shiftIsOpen);
  EXPECT_EQ(s.warningFlags, 8);
  EXPECT_DOUBLE_EQ(s.lastDocDateTime, march5());
  EXPECT_EQ(s.fnNumber, "9999078900012345");
  EXPECT_EQ(s.lastFdNumber, 1234u);
  EXPECT_EQ(s.lastFiscalSign, 0u);

  // Flags are true only for exactly 1; no document yet or a bad date gives 0
  // for the date alone.
  for (const char* date :
       {"00 00 00 00 00", "18 0D 05 0E 07", "18 02 1E 00 00", "18 03 05 18 00", "18 03 05 0E 3C"}) {
    std::string answer = fnStatusAnswer(date);
    // Byte 2 is the document-data flag. Setting it to 2 must read as false, since only 1 counts as
    // true.
    answer[2] = 2;
    s = parseFnStatus(answer);
    EXPECT_EQ(s.lastDocDateTime, 0) << date;
    EXPECT_FALSE(s.hasDocData);
    EXPECT_EQ(s.phase, 3) << date;
    EXPECT_EQ(s.fnNumber, "9999078900012345");
    EXPECT_EQ(s.lastFdNumber, 1234u);
  }
  // 29 bytes is one short of the full 30-byte answer.
  EXPECT_THROW(parseFnStatus(fnStatusAnswer(kMarch5Bytes).substr(0, 29)), zq::Error);
}

// The layout is a 20-byte number, a 12-byte INN, then three one-byte fields, making 35 bytes in
// all. The INN's trailing blank and its 0x01 byte do not appear in the parsed text.
TEST(Records, RegParams) {
  const std::string answer =
      std::string("0000000001001234    ") + "7701234567 \x01" + bytesOf("01 02 03");
  const auto r = parseRegParams(answer);
  EXPECT_EQ(r.rnm, "0000000001001234");
  EXPECT_EQ(r.inn, "7701234567");
  EXPECT_EQ(r.taxationCodes, 1);
  EXPECT_EQ(r.workModes, 2);
  EXPECT_EQ(r.extendedFlags, 3);
  // NULs around the number are dropped while its inner blank is kept, and an all-blank INN parses
  // as empty.
  const auto padded = parseRegParams(std::string(2, '\0') + "12 34" + std::string(13, '\0') +
                                     std::string(12, ' ') + bytesOf("00 00 00"));
  EXPECT_EQ(padded.rnm, "12 34");
  EXPECT_EQ(padded.inn, "");
  try {
    // 34 bytes is one short of 35, which gives the length error.
    parseRegParams(answer.substr(0, 34));
    FAIL();
  } catch (const zq::Error& e) {
    EXPECT_EQ(e.what(), ru("Некорректная длина ответа."));
  }
}

TEST(Records, FnDateInfoAndOfdExchange) {
  // A three-byte date (0x1F = 31) is followed by two one-byte counters.
  auto d = parseFnDateInfo(bytesOf("18 0C 1F 05 07"));
  EXPECT_DOUBLE_EQ(d.date, zq::encodeDate(2024, 12, 31));
  EXPECT_EQ(d.count1, 5);
  EXPECT_EQ(d.count2, 7);
  // 30 February makes only the date 0; the counters are still read.
  d = parseFnDateInfo(bytesOf("18 02 1E 05 07"));
  EXPECT_EQ(d.date, 0);
  EXPECT_EQ(d.count1, 5);

  // Two one-byte states, a little-endian 16-bit count (34 12 = 0x1234), a little-endian 32-bit
  // number, then the date.
  auto x = parseOfdExchangeStatus(bytesOf("01 02 34 12 78 56 34 12 " + kMarch5Bytes));
  EXPECT_EQ(x.status, 1);
  EXPECT_EQ(x.readingState, 2);
  EXPECT_EQ(x.messageCount, 0x1234);
  EXPECT_EQ(x.firstDocNumber, 0x12345678u);
  EXPECT_DOUBLE_EQ(x.firstDocDateTime, march5());
  x = parseOfdExchangeStatus(bytesOf("00 00 FF FF 01 00 00 00 00 00 00 00 00"));
  EXPECT_EQ(x.messageCount, 65535);
  EXPECT_EQ(x.firstDocDateTime, 0);
}

TEST(Records, DocumentResults) {
  // The fields are little-endian: 2-byte number, 4-byte 0x2710 = 10000, 4-byte 0x075BCD15 =
  // 123456789.
  const auto doc = parseDocResult(bytesOf("05 00 10 27 00 00 15 CD 5B 07"));
  EXPECT_EQ(doc.number, 5);
  EXPECT_EQ(doc.fd, 10000u);
  EXPECT_EQ(doc.fp, 123456789u);
  const auto reg = parseRegResult(bytesOf("10 27 00 00 FF FF FF FF"));
  EXPECT_EQ(reg.fd, 10000u);
  EXPECT_EQ(reg.fp, 0xFFFFFFFFu);

  const auto check =
      parseCloseCheckAnswer(bytesOf("07 00 10 27 00 00 15 CD 5B 07 " + kMarch5Bytes));
  EXPECT_EQ(check.checkNumberInShift, 7);
  EXPECT_EQ(check.fd, 10000u);
  EXPECT_EQ(check.fp, 123456789u);
  EXPECT_DOUBLE_EQ(check.dt, march5());
  // The shift is not in this answer, so it keeps its default of 0.
  EXPECT_EQ(check.shift, 0);
  // The closing date is not guarded: an impossible one raises.
  EXPECT_THROW(parseCloseCheckAnswer(bytesOf("07 00 10 27 00 00 15 CD 5B 07 18 0D 05 0E 07")),
               zq::Error);
}

TEST(Records, DocumentByNumber) {
  TCheckResult r;
  // The first two bytes are skipped; the date, the document number and the fiscal sign follow
  // them.
  parseDocumentAnswer(bytesOf("AA BB " + kMarch5Bytes + " D2 04 00 00 15 CD 5B 07"), 1234, r);
  EXPECT_DOUBLE_EQ(r.dt, march5());
  EXPECT_EQ(r.fd, 1234u);
  EXPECT_EQ(r.fp, 123456789u);

  TCheckResult m;
  try {
    // The document number read is 1233 against 1234 expected. The date and number are already
    // stored when it throws, but the fiscal sign is not.
    parseDocumentAnswer(bytesOf("00 00 " + kMarch5Bytes + " D1 04 00 00 15 CD 5B 07"), 1234, m);
    FAIL();
  } catch (const zq::Error& e) {
    EXPECT_EQ(e.what(),
              ru("Некорректный номер фискального документа (получено: 1233, ожидалось: 1234)."));
  }
  EXPECT_EQ(m.fd, 1233u);
  EXPECT_DOUBLE_EQ(m.dt, march5());
  EXPECT_EQ(m.fp, 0u);
}

TEST(Records, TlvAnswers) {
  // Each TLV entry is a little-endian tag (31 75 = 30001), a little-endian length, then the value.
  // Tag 30003 is absent, so it stays empty.
  auto net = parseTcpIpParams(bytesOf("31 75 01 00 01 32 75 03 00 41 42 43 34 75 01 00 44"));
  EXPECT_TRUE(net.tag30001);
  EXPECT_EQ(net.tag30002, "ABC");
  EXPECT_EQ(net.tag30003, "");
  EXPECT_EQ(net.tag30004, "D");
  // The flag is true only for a one-byte value of 1. A value of 2, two bytes, zero bytes or a
  // missing tag all give false.
  for (const char* flag : {"31 75 01 00 02", "31 75 02 00 01 00", "31 75 00 00", ""})
    EXPECT_FALSE(parseTcpIpParams(bytesOf(flag)).tag30001) << flag;

  const auto ofd = parseOfdSettings(
      bytesOf("58 75 02 00 6F 66 35 75 01 00 78 36 75 02 00 61 1E 39 75 01 00 05"));
  EXPECT_EQ(ofd.tag30040, "of");
  EXPECT_EQ(ofd.tag30005, "x");
  EXPECT_EQ(ofd.tag30006, 7777);
  EXPECT_EQ(ofd.tag30009, 5);

  const auto oism =
      parseOismSettings(bytesOf("62 75 01 00 68 63 75 02 00 50 00 64 75 02 00 01 01"));
  EXPECT_EQ(oism.tag30050, "h");
  EXPECT_EQ(oism.tag30051, 80);
  EXPECT_EQ(oism.tag30052, 257);

  // Tag 30032 holds 2C 01 = 300, and an empty answer leaves it 0.
  const auto opt = parseDeviceOption(bytesOf("4E 75 01 00 02 50 75 02 00 2C 01"));
  EXPECT_EQ(opt.tag30030, 2);
  EXPECT_EQ(opt.tag30032, 300);
  EXPECT_EQ(parseDeviceOption("").tag30032, 0);
}

}  // namespace
