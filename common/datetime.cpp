/*
 * Converts between calendar fields and TDateTime values using arithmetic only. dayNumber and
 * civilDate map dates to a continuous day count and back, and kEpoch shifts that count so the
 * epoch day is zero. The time of day is a fraction of 86400000 ms. Fields are checked for years 1
 * to 9999 before encoding, decoding rounds to the millisecond, and the text formatter builds on
 * decoding.
 */
#include "common/datetime.h"

#include <cmath>
#include <cstdio>

#include "common/error.h"

namespace zq {
namespace {

constexpr std::int64_t kMsPerDay = 86400000;

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1 March of year 0 of the proleptic Gregorian calendar; counting
// from March puts the leap day at the end of the counted year.
constexpr std::int64_t dayNumber(int y, int m, int d) {
  // January and February count as the last months of the previous year.
  if (m <= 2) --y;
  // Floor division for negative years: y = -1 gives era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  // Maps March..February to 0..11, and (153*mp+2)/5 is the number of days before each month: mp =
  // 1 (April) gives 155/5 = 31.
  const std::int64_t dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // Each 400-year era holds 146097 days.
  return era * 146097 + dayOfEra;
}

void civilDate(std::int64_t n, int& y, int& m, int& d) {
  // Inverts dayNumber; the era is again floor-divided so negative day counts land in the right
  // era.
  const std::int64_t era = (n >= 0 ? n : n - 146096) / 146097;
  const std::int64_t dayOfEra = n - era * 146097;
  // The corrections remove the era's leap days so that division by 365 gives the year; the era's
  // last day, 146096, gives (146096-100+4-1)/365 = 399.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  d = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  // Turns the March-based month back into 1..12; January and February then belong to the next
  // year, hence the +1 on y.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yearOfEra + era * 400 + (m <= 2 ? 1 : 0));
}

// The day count of TDateTime zero: encodeDate(1899, 12, 30) is 0.0 and the day after it is 1.0.
constexpr std::int64_t kEpoch = dayNumber(1899, 12, 30);
constexpr double kFirstDay = static_cast<double>(dayNumber(1, 1, 1) - kEpoch);
constexpr double kAfterLastDay = static_cast<double>(dayNumber(9999, 12, 31) - kEpoch + 1);

bool validDate(int y, int m, int d) {
  return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(y, m);
}

bool validTime(int h, int mi, int s, int ms) {
  return h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 60 && ms >= 0 && ms < 1000;
}

TDateTime combine(TDateTime date, TDateTime time) {
  // Before the epoch the fraction still counts forward from midnight.
  return date < 0 ? date - time : date + time;
}

}  // namespace

TDateTime encodeDate(int year, int month, int day) {
  if (!validDate(year, month, day))
    throw Error("Invalid date " + std::to_string(year) + "-" + std::to_string(month) + "-" +
                std::to_string(day));
  return static_cast<double>(dayNumber(year, month, day) - kEpoch);
}

TDateTime encodeTime(int hour, int minute, int second, int millisecond) {
  if (!validTime(hour, minute, second, millisecond))
    throw Error("Invalid time " + std::to_string(hour) + ":" + std::to_string(minute) + ":" +
                std::to_string(second) + "." + std::to_string(millisecond));
  // Example: 12:00 gives 43200000 / 86400000 = 0.5.
  return static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) /
         static_cast<double>(kMsPerDay);
}

TDateTime encodeDateTime(const DateTimeParts& p) {
  return combine(encodeDate(p.year, p.month, p.day),
                 encodeTime(p.hour, p.minute, p.second, p.millisecond));
}

bool tryEncodeDateTime(const DateTimeParts& p, TDateTime& out) {
  // Checks the fields first so that encodeDateTime cannot raise.
  if (!validDate(p.year, p.month, p.day) || !validTime(p.hour, p.minute, p.second, p.millisecond))
    return false;
  out = encodeDateTime(p);
  return true;
}

DateTimeParts decodeDateTime(TDateTime value) {
  // Values between kFirstDay - 1 and kFirstDay pass, because trunc moves them toward zero onto the
  // first day.
  if (!std::isfinite(value) || value <= kFirstDay - 1 || value >= kAfterLastDay)
    throw Error("Invalid date-time value " + std::to_string(value));
  // trunc toward zero gives the day, and fabs takes the time for either sign, matching combine:
  // -1.25 gives day -1 at 06:00.
  std::int64_t day = static_cast<std::int64_t>(std::trunc(value));
  std::int64_t ms = std::llround(std::fabs(value - static_cast<double>(day)) * kMsPerDay);
  if (ms >= kMsPerDay) {  // 23:59:59.9996 rounds into the next day
    ms -= kMsPerDay;
    ++day;
  }
  DateTimeParts p;
  civilDate(day + kEpoch, p.year, p.month, p.day);
  // A value late on the last day of year 9999 can round into year 10000.
  if (p.year > 9999) throw Error("Invalid date-time value " + std::to_string(value));
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.millisecond = static_cast<int>(ms % 1000);
  return p;
}

// Counts 86400 seconds per day of difference, with no time-zone adjustment.
std::int64_t secondsBetween(TDateTime a, TDateTime b) { return std::llround((b - a) * 86400.0); }

std::string russianDateTimeText(TDateTime value) {
  const DateTimeParts p = decodeDateTime(value);
  char buffer[48];
  int n = std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d", p.day, p.month, p.year);
  // Milliseconds are never printed, but a non-zero millisecond still makes the time appear.
  if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.millisecond != 0)
    std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), " %d:%02d:%02d", p.hour,
                  p.minute, p.second);
  return buffer;
}

}  // namespace zq
