/*
 * Checks TCheckCreationHistory, which keeps text records per check number in a History folder.
 * StartCheck writes <number>.1; FinishCheck writes <number>.2 and removes the .1. GetCheckInfo
 * reads a record back into fields. Records are key=value lines ended by CRLF. Unreadable records
 * go to the service log and count as absent, while write failures reach the caller as Error.
 */
#include "service/check_history.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/error.h"
#include "service/service_log.h"
#include "tests/support/temp_dir.h"

namespace zq::service {
namespace {

// Members are built in declaration order, so dir exists before the log and the history that use
// its paths.
class HistoryTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  ServiceLog log{dir.file("orvex.log")};
  TCheckCreationHistory history{dir.file("History"), log};

  std::string historyFile(const std::string& name) { return "History/" + name; }
  bool exists(const std::string& name) {
    return std::filesystem::exists(dir.file(historyFile(name)));
  }
  std::string logText() { return dir.read("orvex.log"); }

  // Fills every field a finished record writes; fp too lies above the signed 32-bit range.
  static driver::TCheckResult data(TDateTime dt) {
    driver::TCheckResult d;
    d.checkNumberInShift = 12;
    d.fd = 4000000000u;  // above the signed range: written unsigned
    d.fp = 3141592653u;
    d.dt = dt;
    d.shift = 0;
    return d;
  }
};

TEST_F(HistoryTest, StartThenFinishWritesTheExactRecords) {
  EXPECT_FALSE(history.HasStartedCheck(77));
  history.StartCheck(77, "0001234567", "9999078900001234", "0000000001012345");
  EXPECT_TRUE(history.HasStartedCheck(77));
  EXPECT_EQ(dir.read(historyFile("77.1")),
            "cashRegister=0001234567\r\nfn=9999078900001234\r\nrn=0000000001012345\r\n");

  // FinishCheck takes rn before fn, unlike StartCheck, yet the record keeps the same key order.
  // The date has an unpadded hour and padded day, month, minutes and seconds.
  history.FinishCheck(77, "0001234567", data(encodeDateTime({2024, 3, 5, 9, 7, 0})),
                      "0000000001012345", "9999078900001234");
  EXPECT_FALSE(exists("77.1"));
  EXPECT_FALSE(history.HasStartedCheck(77));
  EXPECT_EQ(dir.read(historyFile("77.2")),
            "cashRegister=0001234567\r\nfn=9999078900001234\r\nrn=0000000001012345\r\n"
            "fd=4000000000\r\nfp=3141592653\r\ndt=05.03.2024 9:07:00\r\nshift=0\r\n"
            "checkNumberInShift=12\r\n");

  const auto info = history.GetCheckInfo(77);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->fd, 4000000000u);
  EXPECT_EQ(info->fp, 3141592653u);
  EXPECT_EQ(info->checkNumberInShift, 12);
  EXPECT_EQ(info->cashRegister, "0001234567");
  EXPECT_EQ(info->fn, "9999078900001234");
  EXPECT_EQ(info->rn, "0000000001012345");
  EXPECT_EQ(historyDateTimeText(info->dt), "05.03.2024 9:07:00");
}

TEST_F(HistoryTest, MidnightIsWrittenAsTheDateAlone) {
  // A time of exactly midnight leaves the time out of dt, and reading gives back the same date
  // value.
  history.FinishCheck(5, "s", data(encodeDate(2024, 12, 31)), "r", "f");
  EXPECT_NE(dir.read(historyFile("5.2")).find("\r\ndt=31.12.2024\r\n"), std::string::npos);
  const auto info = history.GetCheckInfo(5);
  ASSERT_TRUE(info);
  EXPECT_DOUBLE_EQ(info->dt, encodeDate(2024, 12, 31));
}

TEST_F(HistoryTest, NegativeLowWordGivesAMinusSign) {
  // 0x1FFFFFFFE keeps 0xFFFFFFFE as its low 32 bits, which is -2 as a signed 32-bit number, so the
  // file is -2.1 and -2 finds it.
  const std::int64_t number = 0x1FFFFFFFELL;  // low 32 bits are -2
  history.StartCheck(number, "s", "f", "r");
  EXPECT_TRUE(exists("-2.1"));
  EXPECT_TRUE(history.HasStartedCheck(-2));
}

// Keys match in any case and order, and unknown keys are skipped. FP 4294967297 is 2^32 + 1, so
// its low 32 bits give 1.
TEST_F(HistoryTest, KeysInAnyOrderAndCaseExtraLinesIgnored) {
  std::filesystem::create_directories(dir.file("History"));
  dir.write(historyFile("9.3"),
            "extra=1\r\nCHECKNUMBERINSHIFT=3\r\nShift=1\r\nDT=01.02.2023 23:59:59\r\n"
            "FP=4294967297\r\nFd=8\r\nRN=r\r\nFN=f\r\ncashregister=c\r\n");
  const auto info = history.GetCheckInfo(9);  // a confirmed record alone still counts
  ASSERT_TRUE(info);
  EXPECT_EQ(info->fp, 1u);  // the low 32 bits
  EXPECT_EQ(info->shift, 1);
  EXPECT_EQ(info->checkNumberInShift, 3);
  EXPECT_EQ(historyDateTimeText(info->dt), "01.02.2023 23:59:59");
}

// Each case rewrites the same 1.2: no fp, a non-numeric fd, then day 32. GetCheckInfo returns
// nothing and the log holds the failure text or the bad value.
TEST_F(HistoryTest, UnreadableRecordsAreLoggedAndTreatedAsAbsent) {
  struct Case {
    const char* content;
    const char* logged;
  } cases[] = {
      {"cashRegister=c\r\nfn=f\r\nrn=r\r\nfd=1\r\ndt=01.01.2024\r\nshift=0\r\ncheckNumberInShift="
       "1\r\n",
       "Value not found."},
      {"cashRegister=c\r\nfn=f\r\nrn=r\r\nfd=x1\r\nfp=1\r\ndt=01.01.2024\r\nshift="
       "0\r\ncheckNumberInShift=1\r\n",
       "x1"},
      {"cashRegister=c\r\nfn=f\r\nrn=r\r\nfd=1\r\nfp=1\r\ndt=32.01.2024\r\nshift="
       "0\r\ncheckNumberInShift=1\r\n",
       "32.01.2024"},
  };
  std::filesystem::create_directories(dir.file("History"));
  for (const auto& c : cases) {
    dir.write(historyFile("1.2"), c.content);
    EXPECT_FALSE(history.GetCheckInfo(1)) << c.logged;
    EXPECT_NE(logText().find(c.logged), std::string::npos) << c.logged;
  }
  EXPECT_FALSE(history.GetCheckInfo(2));  // no record: nothing logged
  // A record that cannot be read at all (here a directory in its place).
  std::filesystem::create_directories(dir.file("History/3.2"));
  const auto before = logText().size();
  EXPECT_FALSE(history.GetCheckInfo(3));
  // Reading fails on the directory, so the log must have grown.
  EXPECT_GT(logText().size(), before);
}

// Both writes must throw Error when the History folder cannot be created.
TEST_F(HistoryTest, WriteFailuresReachTheCaller) {
  // The history directory cannot be made: a file stands in its way.
  dir.write("History", "not a directory");
  EXPECT_THROW(history.StartCheck(1, "s", "f", "r"), Error);
  EXPECT_THROW(history.FinishCheck(1, "s", data(0), "r", "f"), Error);
}

}  // namespace
}  // namespace zq::service
