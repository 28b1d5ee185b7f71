// Numbers and dates as the output line writes them, the same bytes on every
// platform: std::to_chars and <chrono>, no C runtime formatting, locale,
// time zone or long double.
#ifndef CT2KESTRIX_OUTPUT_TEXT_FORMAT_H_
#define CT2KESTRIX_OUTPUT_TEXT_FORMAT_H_

#include <array>
#include <cstdint>
#include <cstring>

// Writes `value` (|value| < 2^52) with `decimals` digits (0 to 3) after the
// point, as printf's "%.*f" does in the C locale: the exact binary value is
// rounded, an exact half to the even digit. Returns the end. Needs room for
// kMaxFixedSize characters at `out`.
constexpr int kMaxFixedSize = 24;
char* appendFixed(char* out, double value, int decimals);

// Writes a decimal integer, with a minus sign when negative. Returns the end.
char* appendInt(char* out, std::int32_t value);

// "00" to "99", two characters each, by value: a fast path for the date and
// time, instead of '0' + value / 10 and '0' + value % 10.
inline constexpr std::array<char, 200> kTwoDigitTexts = [] {
  std::array<char, 200> texts{};
  for (std::size_t i = 0; i < 100; ++i) {
    texts[2 * i] = static_cast<char>('0' + i / 10);
    texts[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return texts;
}();

// Writes `value` (0 to 99) as two digits, "07" for 7. Returns the end.
inline char* appendTwoDigits(char* out, unsigned value) {
  std::memcpy(out, &kTwoDigitTexts[2 * std::size_t{value}], 2);
  return out + 2;
}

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
// Gregorian calendar, without the C library's time-zone state. The year must
// be within -32767 to 32767, as std::chrono::year holds it.
UtcTime breakDownUtc(std::int64_t seconds);

#endif  // CT2KESTRIX_OUTPUT_TEXT_FORMAT_H_
