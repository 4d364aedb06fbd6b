#pragma once
// Date-time values: days since 30 December 1899 as a double, local time, no
// time zone (the fraction is the time of day).

#include <cstdint>
#include <ctime>
#include <string>

namespace zq {

using TDateTime = double;

struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Raises zq::Error for fields outside the calendar.
TDateTime encodeDate(int year, int month, int day);
TDateTime encodeTime(int hour, int minute, int second, int millisecond = 0);
TDateTime encodeDateTime(const DateTimeParts& parts);
DateTimeParts decodeDateTime(TDateTime value);
// Like encodeDateTime but says false instead of raising.
bool tryEncodeDateTime(const DateTimeParts& parts, TDateTime& out);

// The computer's local time now.
TDateTime now();
// Unix seconds <-> local date-time.
TDateTime fromUnixTime(std::int64_t seconds);
std::int64_t toUnixTime(TDateTime local);

// Whole seconds from a to b (b - a), rounded to the nearest second.
std::int64_t secondsBetween(TDateTime a, TDateTime b);

// Regional short date, a blank and the long time; at exactly midnight the
// time is left out. Used for log lines.
std::string regionalDateTimeText(TDateTime value);

}  // namespace zq
