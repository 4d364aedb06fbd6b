/*
 * Implements the platform functions of datetime.h with the C library. localtime_r and mktime
 * convert between Unix seconds and local broken-down time. fromTm turns that time into a TDateTime
 * through encodeDateTime. now() adds the milliseconds of the realtime clock, and the regional text
 * uses the Russian format.
 */
#include <time.h>

#include "common/datetime.h"
#include "common/error.h"

namespace zq {
namespace {

TDateTime fromTm(const struct tm& t, int millisecond) {
  DateTimeParts p;
  p.year = t.tm_year + 1900;
  p.month = t.tm_mon + 1;
  p.day = t.tm_mday;
  p.hour = t.tm_hour;
  p.minute = t.tm_min;
  p.second = t.tm_sec > 59 ? 59 : t.tm_sec;  // a leap second is not a calendar field
  p.millisecond = millisecond;
  return encodeDateTime(p);
}

}  // namespace

TDateTime now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local {};
  localtime_r(&ts.tv_sec, &local);
  // Nanoseconds become milliseconds by truncation: 999999999 ns gives 999.
  return fromTm(local, static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime fromUnixTime(std::int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) throw Error("Invalid Unix time " + std::to_string(seconds));
  return fromTm(local, 0);
}

std::int64_t toUnixTime(TDateTime localTime) {
  const DateTimeParts p = decodeDateTime(localTime);
  struct tm t {};
  t.tm_year = p.year - 1900;
  t.tm_mon = p.month - 1;
  t.tm_mday = p.day;
  t.tm_hour = p.hour;
  t.tm_min = p.minute;
  t.tm_sec = p.second;
  t.tm_isdst = -1;  // let the time zone rules decide
  const time_t seconds = mktime(&t);
  // mktime has no millisecond field, so the milliseconds round half up here.
  return static_cast<std::int64_t>(seconds) + (p.millisecond >= 500 ? 1 : 0);
}

std::string regionalDateTimeText(TDateTime value) { return russianDateTimeText(value); }

}  // namespace zq
