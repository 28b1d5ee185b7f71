#include "output/text_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace {

// 10 to the power of the index.
constexpr std::array<std::uint64_t, 9> PowersOfTen = {1,      10,      100,      1000,     10000,
                                                      100000, 1000000, 10000000, 100000000};

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

struct CivilDate {
  std::uint32_t year;
  std::uint32_t month;  // 1 to 12
  std::uint32_t day;    // 1 to 31
};

// The date of a count of days since 0000-03-01, below 2^30. The century,
// the year in it, the month and the day each come from a multiplication and
// a shift or division (the calendar as Euclidean affine functions, after
// Neri and Schneider), with no table and no branch.
CivilDate civilDate(std::uint32_t marchDays) {
  const std::uint32_t n1 = 4 * marchDays + 3;
  const std::uint32_t century = n1 / 146097;
  const std::uint32_t n2 = n1 % 146097 / 4 * 4 + 3;  // from the day of the century
  const std::uint64_t p2 = std::uint64_t{2939745} * n2;
  const auto yearOfCentury = static_cast<std::uint32_t>(p2 >> 32);
  const std::uint32_t dayOfYear = static_cast<std::uint32_t>(p2) / 2939745 / 4;  // 0 is 1 March
  const std::uint32_t n3 = 2141 * dayOfYear + 197913;
  const std::uint32_t month = n3 >> 16;  // 3 (March) to 14 (February)
  const std::uint32_t day = (n3 & 0xffff) / 2141 + 1;
  const std::uint32_t nextYear = dayOfYear >= 306;  // January and February
  return {100 * century + yearOfCentury + nextYear, nextYear ? month - 12 : month, day};
}

}  // namespace

char* appendInt(char* out, std::int32_t value) {
  // 11 characters hold every 32-bit number with its sign.
  return std::to_chars(out, out + 11, value).ptr;
}

// All eight digits are made, two at a time, in the bytes of one 64-bit
// number, and the leading zeros shifted out: the same work whatever the
// length, and no branch but the one for the point.
char* appendDecimal(char* out, std::uint32_t number, int decimals) {
  const std::uint32_t high = number / 10000;
  const std::uint32_t low = number % 10000;
  const std::uint64_t digits =
      std::uint64_t{DigitPairs[high / 100]} | std::uint64_t{DigitPairs[high % 100]} << 16 |
      std::uint64_t{DigitPairs[low / 100]} << 32 | std::uint64_t{DigitPairs[low % 100]} << 48;

  // The number of digits of `number`: from its binary length (1233 / 4096 is
  // just above log10(2)), less one when it falls short of that power of ten.
  const int estimate = std::bit_width(number) * 1233 >> 12;
  const int significant = estimate + 1 - (number < PowersOfTen[static_cast<std::size_t>(estimate)]);
  // At least one digit before the point.
  const int count = std::max(significant, decimals + 1);
  const int whole = count - decimals;

  storeLe64(out, digits >> (8 * (8 - count)));
  out += whole;
  if (decimals == 0) return out;
  *out++ = '.';
  storeLe64(out, digits >> (8 * (8 - decimals)));
  return out + decimals;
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
    rounded += (rest > half) | ((rest == half) & (rounded & 1));
  }  // else: less than half of the last digit's unit, rounds to 0.

  if (rounded < 100000000) return appendDecimal(out, static_cast<std::uint32_t>(rounded), decimals);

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
  // Days since 0000-03-01, so that the leap day ends the year, and the
  // second of the day. For the times of a 32-bit count (all that a CT log
  // holds) an offset of whole days makes the count non-negative, and
  // unsigned arithmetic floors it; other times first take out whole eras of
  // 400 years (146097 days).
  std::int64_t eras = 0;
  std::uint32_t marchDays;
  std::uint32_t secondOfDay;
  if (seconds >= INT32_MIN && seconds <= INT32_MAX) {
    constexpr std::int64_t kOffsetDays = 24856;  // just over 2^31 seconds
    const auto shifted = static_cast<std::uint64_t>(seconds + kOffsetDays * 86400);
    marchDays = static_cast<std::uint32_t>(shifted / 86400 - kOffsetDays + 719468);
    secondOfDay = static_cast<std::uint32_t>(shifted % 86400);
  } else {
    const std::int64_t days = floorDiv(seconds, 86400);
    secondOfDay = static_cast<std::uint32_t>(seconds - days * 86400);
    const std::int64_t shifted = days + 719468;
    eras = floorDiv(shifted, 146097);
    marchDays = static_cast<std::uint32_t>(shifted - eras * 146097);
  }
  const CivilDate date = civilDate(marchDays);
  const std::uint32_t minuteOfDay = secondOfDay / 60;
  return {static_cast<int>(date.year + eras * 400),
          static_cast<int>(date.month),
          static_cast<int>(date.day),
          static_cast<int>(minuteOfDay / 60),
          static_cast<int>(minuteOfDay % 60),
          static_cast<int>(secondOfDay % 60)};
}
