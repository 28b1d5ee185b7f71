// Numbers and dates as the output line writes them, the same bytes on every
// platform: no C runtime formatting, locale, time zone or long double.
#ifndef CT2KESTRIX_OUTPUT_TEXT_FORMAT_H_
#define CT2KESTRIX_OUTPUT_TEXT_FORMAT_H_

#include <cstdint>

// Writes `value` (0 <= value < 2^52) with `decimals` digits (0 to 3) after
// the point, as printf's "%.*f" does with correct rounding: the exact binary
// value is rounded, an exact half to the even digit. Returns the end.
char* appendFixed(char* out, double value, int decimals);

// Writes a decimal integer, with a minus sign when negative. Returns the end.
char* appendInt(char* out, std::int32_t value);

// A moment broken down as UTC.
struct UtcTime {
  int year;
  int month;  // 1 to 12
  int day;    // 1 to 31
  int hour;
  int minute;
  int second;
};

// Seconds since 1970-01-01 00:00:00 (negative before it) as UTC, proleptic
// Gregorian calendar, without the C library's time-zone state.
UtcTime breakDownUtc(std::int64_t seconds);

#endif  // CT2KESTRIX_OUTPUT_TEXT_FORMAT_H_
