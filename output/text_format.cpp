#include "output/text_format.h"

#include <array>
#include <bit>
#include <charconv>

namespace {

// 10 to the power of the index.
constexpr std::array<std::uint64_t, 4> PowersOfTen = {1, 10, 100, 1000};

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

char* appendInt(char* out, std::int32_t value) {
  // 11 characters hold every 32-bit number with its sign.
  return std::to_chars(out, out + 11, value).ptr;
}

char* appendFixed(char* out, double value, int decimals) {
  if (value < 0.0) {
    *out++ = '-';
    value = -value;
  }
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const int biasedExponent = static_cast<int>(bits >> 52 & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  // value == significand * 2^exponent exactly.
  const std::uint64_t significand =
      biasedExponent == 0 ? fraction : fraction | std::uint64_t{1} << 52;
  const int exponent = (biasedExponent == 0 ? 1 : biasedExponent) - 1075;

  // value * 10^decimals, rounded to a whole number. Below 2^52 the exponent
  // is negative, and significand * 1000 stays below 2^63.
  const std::uint64_t scaled = significand * PowersOfTen[decimals];
  std::uint64_t rounded = 0;
  if (exponent >= 0) {
    // Whole already; only reached for values of 2^52 and more.
    rounded = exponent < 64 ? scaled << exponent : 0;
  } else if (-exponent < 64) {
    const int shift = -exponent;
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    const std::uint64_t rest = scaled & ((half << 1) - 1);
    rounded = scaled >> shift;
    if (rest > half || (rest == half && (rounded & 1) != 0)) ++rounded;
  }  // else: less than half of the last digit's unit, rounds to 0.

  const std::uint64_t unit = PowersOfTen[decimals];
  out = std::to_chars(out, out + 20, rounded / unit).ptr;
  if (decimals > 0) {
    *out++ = '.';
    std::uint64_t digits = rounded % unit;
    for (int i = decimals - 1; i >= 0; --i) {
      out[i] = static_cast<char>('0' + digits % 10);
      digits /= 10;
    }
    out += decimals;
  }
  return out;
}

UtcTime breakDownUtc(std::int64_t seconds) {
  const std::int64_t days = floorDiv(seconds, 86400);
  const std::int64_t secondOfDay = seconds - days * 86400;

  // Civil date from a day count: eras of 400 years (146097 days), each
  // starting on 1 March so that the leap day ends the year.
  const std::int64_t shifted = days + 719468;  // days since 0000-03-01
  const std::int64_t era = floorDiv(shifted, 146097);
  const std::int64_t dayOfEra = shifted - era * 146097;                       // 0 to 146096
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;  // 0 to 399
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;  // 0 (March) to 11 (February)
  const int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  const int month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));

  return {year, month, day, static_cast<int>(secondOfDay / 3600),
          static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60)};
}
