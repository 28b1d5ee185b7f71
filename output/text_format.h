// Numbers and dates as the output line writes them, the same bytes on every
// platform: no C runtime formatting, locale, time zone or long double.
#ifndef CT2KESTRIX_OUTPUT_TEXT_FORMAT_H_
#define CT2KESTRIX_OUTPUT_TEXT_FORMAT_H_

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

// Writes `value` (0 <= value < 2^52) with `decimals` digits (0 to 3) after
// the point, as printf's "%.*f" does with correct rounding: the exact binary
// value is rounded, an exact half to the even digit. Returns the end. Needs
// room for kMaxFixedSize characters at `out`, and may change those past the
// end.
constexpr int kMaxFixedSize = 24;
char* appendFixed(char* out, double value, int decimals);

// Writes `number` / 10^decimals exactly, with `decimals` digits (0 to 3)
// after the point, for a number below 10^8. Needs room for kMaxFixedSize
// characters at `out`, and may change those past the end.
char* appendDecimal(char* out, std::uint32_t number, int decimals);

// Writes a decimal integer, with a minus sign when negative. Returns the end.
char* appendInt(char* out, std::int32_t value);

// "00" to "99" as 16-bit numbers, the first digit in the low byte. Shifted
// and combined, several make the bytes of one 64-bit number for storeLe64.
inline constexpr std::array<std::uint16_t, 100> DigitPairs = [] {
  std::array<std::uint16_t, 100> pairs{};
  for (unsigned i = 0; i < pairs.size(); ++i) {
    pairs[i] = static_cast<std::uint16_t>(('0' + i / 10) | ('0' + i % 10) << 8);
  }
  return pairs;
}();

// Writes the eight bytes of `word` to out[0] to out[7], the low byte first,
// whatever the host's byte order: one store on a little-endian host.
inline void storeLe64(char* out, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &word, sizeof word);
  } else {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(word >> (8 * i) & 0xff);
  }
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
// Gregorian calendar, without the C library's time-zone state.
UtcTime breakDownUtc(std::int64_t seconds);

#endif  // CT2KESTRIX_OUTPUT_TEXT_FORMAT_H_
