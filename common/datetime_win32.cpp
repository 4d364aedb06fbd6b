/*
 * Implements the platform functions of datetime.h with the Windows API. DateTimeParts go through
 * SYSTEMTIME, and Unix seconds go through FILETIME counts of 100 ns. The OS converts between UTC
 * and local time in the current zone, which is what the nullptr zone arguments select. Regional
 * text comes from the user's locale, is converted from UTF-16 to CP1251, and falls back to
 * russianDateTimeText when formatting fails.
 */
#include <windows.h>

#include "common/datetime.h"
#include "common/error.h"

namespace zq {
namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;
// 10^7 intervals of 100 ns make one second.
constexpr std::int64_t kFileTimePerSecond = 10000000;

TDateTime fromSystemTime(const SYSTEMTIME& st) {
  DateTimeParts p;
  p.year = st.wYear;
  p.month = st.wMonth;
  p.day = st.wDay;
  p.hour = st.wHour;
  p.minute = st.wMinute;
  p.second = st.wSecond;
  p.millisecond = st.wMilliseconds;
  return encodeDateTime(p);
}

SYSTEMTIME toSystemTime(const DateTimeParts& p) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(p.year);
  st.wMonth = static_cast<WORD>(p.month);
  st.wDay = static_cast<WORD>(p.day);
  st.wHour = static_cast<WORD>(p.hour);
  st.wMinute = static_cast<WORD>(p.minute);
  st.wSecond = static_cast<WORD>(p.second);
  st.wMilliseconds = static_cast<WORD>(p.millisecond);
  return st;
}

// The OS gives UTF-16; inside the program texts are CP1251.
std::string toCp1251(const wchar_t* text) {
  // With a zero buffer size the call returns the size needed; because the length is -1, that size
  // includes the terminating zero.
  const int n = WideCharToMultiByte(1251, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // 0 is a failure and 1 is only the terminator; both give an empty text.
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(1251, 0, text, -1, out.data(), n, nullptr, nullptr);
  // Drops the terminator that n counted.
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

}  // namespace

TDateTime now() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  return fromSystemTime(st);
}

TDateTime fromUnixTime(std::int64_t seconds) {
  const std::int64_t ticks = seconds * kFileTimePerSecond + kUnixEpochInFileTime;
  // FILETIME holds the 64-bit count as its low and high 32-bit halves.
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  // Negative counts, which fall before the FILETIME start, are rejected before the OS is asked.
  if (ticks < 0 || !FileTimeToSystemTime(&ft, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    throw Error("Invalid Unix time " + std::to_string(seconds));
  return fromSystemTime(local);
}

std::int64_t toUnixTime(TDateTime localTime) {
  const DateTimeParts p = decodeDateTime(localTime);
  const SYSTEMTIME local = toSystemTime(p);
  SYSTEMTIME utc{};
  FILETIME ft{};
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &ft))
    throw Error("Date-time cannot be converted to Unix time");
  const std::int64_t ticks =
      (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const std::int64_t sinceEpoch = ticks - kUnixEpochInFileTime;
  // Round to the nearest second (the milliseconds are in the ticks).
  const std::int64_t whole = sinceEpoch / kFileTimePerSecond;
  const std::int64_t rest = sinceEpoch % kFileTimePerSecond;
  // Division truncates toward zero, so rounding goes away from zero on both sides: a rest of
  // 5000000 (0.5 s) adds one, and -5000000 subtracts one.
  return whole + (rest >= kFileTimePerSecond / 2 ? 1 : rest <= -kFileTimePerSecond / 2 ? -1 : 0);
}

std::string regionalDateTimeText(TDateTime value) {
  const DateTimeParts p = decodeDateTime(value);
  const SYSTEMTIME st = toSystemTime(p);
  wchar_t date[128], time[128];
  if (GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 128) == 0)
    return russianDateTimeText(value);
  std::string text = toCp1251(date);
  // At exact midnight the date stands alone, as in the Russian format.
  if (p.hour == 0 && p.minute == 0 && p.second == 0 && p.millisecond == 0) return text;
  if (GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, 128) == 0)
    return russianDateTimeText(value);
  return text + " " + toCp1251(time);
}

}  // namespace zq
