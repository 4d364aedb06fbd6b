/*
 * Tests the date-time helpers, whose values count days from 30 December 1899 with the time of day
 * as the fraction. The tests cover encoding and decoding against known days, calendar validation,
 * millisecond rounding, differences in seconds, Unix-time conversion in local time, and the fixed
 * Russian and locale-dependent texts.
 */
#include "common/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <tuple>

#include "common/error.h"

namespace zq {
namespace {

DateTimeParts parts(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return DateTimeParts{y, mo, d, h, mi, s, ms};
}

void expectParts(const DateTimeParts& a, const DateTimeParts& b, const std::string& where) {
  EXPECT_EQ(std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second, a.millisecond),
            std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second, b.millisecond))
      << where << ": " << a.year << "-" << a.month << "-" << a.day << " " << a.hour << ":"
      << a.minute << ":" << a.second << "." << a.millisecond;
}

// The integer part picks the day and the size of the fraction picks the time, so -1.25 is 29
// December 1899 at 06:00. 1 March 1900 is 61 because 1900 has no 29 February (2 + 31 + 28).
TEST(DateTime, KnownDays) {
  const std::vector<std::pair<DateTimeParts, double>> cases = {
      {parts(1899, 12, 30), 0},   {parts(1899, 12, 31), 1},         {parts(1900, 1, 1), 2},
      {parts(1900, 3, 1), 61},    {parts(2000, 1, 1), 36526},       {parts(2024, 2, 29), 45351},
      {parts(1899, 12, 29), -1},  {parts(1, 1, 1), -693593},        {parts(9999, 12, 31), 2958465},
      {parts(1970, 1, 1), 25569}, {parts(2000, 1, 1, 12), 36526.5}, {parts(1899, 12, 29, 6), -1.25},
  };
  for (const auto& [p, value] : cases) {
    EXPECT_DOUBLE_EQ(encodeDateTime(p), value) << value;
    expectParts(decodeDateTime(value), p, std::to_string(value));
  }
}

TEST(DateTime, CalendarChecks) {
  const std::vector<DateTimeParts> bad = {
      parts(2023, 2, 29),       parts(1900, 2, 29),          parts(2024, 4, 31),
      parts(2024, 13, 1),       parts(2024, 0, 1),           parts(2024, 1, 0),
      parts(0, 1, 1),           parts(10000, 1, 1),          parts(2024, 1, 1, 24),
      parts(2024, 1, 1, 0, 60), parts(2024, 1, 1, 0, 0, 60), parts(2024, 1, 1, 0, 0, 0, 1000),
      parts(2024, 1, 1, -1),
  };
  for (const DateTimeParts& p : bad) {
    // A failed tryEncodeDateTime must leave out untouched, so out starts at a marker value.
    TDateTime out = 123;
    EXPECT_FALSE(tryEncodeDateTime(p, out));
    EXPECT_EQ(out, 123);
    EXPECT_THROW(encodeDateTime(p), Error);
  }
  TDateTime out = 0;
  // 2000 is a leap year as a multiple of 400, unlike 1900 above.
  EXPECT_TRUE(tryEncodeDateTime(parts(2000, 2, 29, 23, 59, 59, 999), out));
  // Decoding accepts only days from -693593 (1 January of year 1) to 2958465 (31 December 9999).
  for (const double v : {double{NAN}, double{INFINITY}, -693594.0, 2958466.0, 1e300})
    EXPECT_THROW(decodeDateTime(v), Error) << v;
}

TEST(DateTime, RoundTripsOverTheCalendar) {
  // Every 37th day from year 1 to 9999, each with a different time of day.
  int ms = 0;
  for (double day = -693593; day <= 2958465; day += 37) {
    DateTimeParts p = decodeDateTime(day);
    p.hour = ms / 3600000 % 24;
    p.minute = ms / 60000 % 60;
    p.second = ms / 1000 % 60;
    p.millisecond = ms % 1000;
    // 7777777 ms is 2:09:37.777, so consecutive sampled days get unrelated times.
    ms = (ms + 7777777) % 86400000;
    expectParts(decodeDateTime(encodeDateTime(p)), p, std::to_string(day));
  }
}

TEST(DateTime, DecodingRoundsToTheMillisecond) {
  // Just short of midnight: the last millisecond, or the next day when it
  // rounds up; never second 60.
  expectParts(decodeDateTime(0.99999999), parts(1899, 12, 30, 23, 59, 59, 999), "0.99999999");
  // 0.9999999999 days is 86399999.99 ms, which rounds to the next midnight; 0.99999999 days is
  // 86399999.14 ms and stays 23:59:59.999.
  expectParts(decodeDateTime(0.9999999999), parts(1899, 12, 31), "0.9999999999");
  expectParts(decodeDateTime(36526.9999999999), parts(2000, 1, 2), "36526.9999999999");
  // Day -1 with time 0.9999999999 rounds forward to day 0, which is 30 December 1899.
  expectParts(decodeDateTime(-1.9999999999), parts(1899, 12, 30), "-1.9999999999");
  expectParts(decodeDateTime(encodeTime(23, 59, 59, 999)), parts(1899, 12, 30, 23, 59, 59, 999),
              "23:59:59.999");
  expectParts(decodeDateTime(encodeTime(10, 0, 0) + 0.4 / 86400000), parts(1899, 12, 30, 10),
              "10:00:00.0004");
  EXPECT_THROW(decodeDateTime(2958465.99999999999), Error);  // would be year 10000
}

TEST(DateTime, SecondsBetween) {
  const TDateTime a = encodeDateTime(parts(2024, 3, 5, 23, 59, 58));
  EXPECT_EQ(secondsBetween(a, encodeDateTime(parts(2024, 3, 6, 0, 0, 3))), 5);
  EXPECT_EQ(secondsBetween(encodeDateTime(parts(2024, 3, 6, 0, 0, 3)), a), -5);
  EXPECT_EQ(secondsBetween(a, a + 600.0 / 86400), 600);
  // Differences are rounded to the nearest second: 0.6 s counts as 1 and 0.4 s as 0.
  EXPECT_EQ(secondsBetween(a, a + 0.6 / 86400), 1);
  EXPECT_EQ(secondsBetween(a, a + 0.4 / 86400), 0);
  EXPECT_EQ(secondsBetween(encodeDate(2024, 1, 1), encodeDate(2025, 1, 1)), 366 * 86400);
}

TEST(DateTime, UnixTimeIsLocalTime) {
  for (const std::int64_t s : {std::int64_t{0}, std::int64_t{946684800}, std::int64_t{1700000000},
                               std::int64_t{1711846800}, std::int64_t{2000000000}}) {
    const TDateTime local = fromUnixTime(s);
    EXPECT_EQ(toUnixTime(local), s) << s;
    // Local time is UTC plus at most 14 hours either way.
    const double utcDays = 25569 + static_cast<double>(s) / 86400;
    EXPECT_LE(std::fabs(local - utcDays), 14.0 / 24 + 1e-9) << s;
  }
  EXPECT_LE(std::llabs(secondsBetween(fromUnixTime(std::time(nullptr)), now())), 2);
  EXPECT_EQ(toUnixTime(fromUnixTime(1700000000) + 0.6 / 86400), 1700000001);
}

TEST(DateTime, RussianText) {
  const std::vector<std::pair<DateTimeParts, const char*>> cases = {
      {parts(2024, 3, 5, 9, 7, 5), "05.03.2024 9:07:05"},
      {parts(2024, 12, 31, 23, 59, 59), "31.12.2024 23:59:59"},
      {parts(2024, 3, 5), "05.03.2024"},
      {parts(2024, 3, 5, 0, 0, 0, 400), "05.03.2024 0:00:00"},
      {parts(2024, 3, 5, 0, 0, 1), "05.03.2024 0:00:01"},
      {parts(987, 1, 2, 12), "02.01.0987 12:00:00"},
  };
  // The hour has no leading zero and the year is padded to four digits. Milliseconds are dropped,
  // and the time is left out only at exact midnight.
  for (const auto& [p, text] : cases) EXPECT_EQ(russianDateTimeText(encodeDateTime(p)), text);
  EXPECT_EQ(russianDateTimeText(encodeDate(2024, 3, 5) + 0.99999999), "05.03.2024 23:59:59");
  // The fraction is rounded to the millisecond before the seconds are cut, so 0.9999999999 becomes
  // the next day's midnight and prints as a date only.
  EXPECT_EQ(russianDateTimeText(encodeDate(2024, 3, 5) + 0.9999999999), "06.03.2024");
}

TEST(DateTime, RegionalTextLeavesOutMidnight) {
  const TDateTime day = encodeDate(2024, 3, 5);
  // The text follows the computer's regional settings, so only its shape is checked.
  const std::string date = regionalDateTimeText(day);
  EXPECT_FALSE(date.empty());
  EXPECT_EQ(date.find(':'), std::string::npos) << date;
  const std::string withTime = regionalDateTimeText(day + encodeTime(9, 7, 5));
  EXPECT_EQ(withTime.rfind(date + " ", 0), 0u) << withTime;
  EXPECT_NE(withTime.find("07"), std::string::npos) << withTime;
  // The search starts after the date part, which may itself contain 05 for the day.
  EXPECT_NE(withTime.find("05", date.size()), std::string::npos) << withTime;
}

}  // namespace
}  // namespace zq
