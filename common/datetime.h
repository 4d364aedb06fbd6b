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

// Raises zq::Error for fields outside the calendar (years 1 to 9999).
TDateTime encodeDate(int year, int month, int day);
TDateTime encodeTime(int hour, int minute, int second, int millisecond = 0);
TDateTime encodeDateTime(const DateTimeParts& parts);
// Rounds to the nearest millisecond (carrying into the next day, never
// giving second 60). Raises zq::Error for a value outside years 1 to 9999.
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
// time is left out. Used for log lines. Windows asks the user's regional
// settings; elsewhere the Russian ones below are used.
std::string regionalDateTimeText(TDateTime value);
// "dd.MM.yyyy H:mm:ss", the Russian short date and long time; date only at
// midnight.
std::string russianDateTimeText(TDateTime value);

}  // namespace zq
