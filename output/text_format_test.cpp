#include "output/text_format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

std::string fixed(double value, int decimals) {
  char buffer[64];
  char* end = appendFixed(buffer, value, decimals);
  return std::string(buffer, end);
}

std::string integer(std::int32_t value) {
  char buffer[16];
  char* end = appendInt(buffer, value);
  return std::string(buffer, end);
}

// --- appendFixed -----------------------------------------------------------
// std::to_chars of the platform's library, and the fast path for whole
// thousandths, must both give printf's correctly rounded digits.

struct FixedCase {
  const char* name;
  double value;
  int decimals;
  const char* expected;
};

const FixedCase kFixedCases[] = {
    // Zero at every precision.
    {"0, 3 decimals", 0.0, 3, "0.000"},
    {"0, 2 decimals", 0.0, 2, "0.00"},
    {"0, 1 decimal", 0.0, 1, "0.0"},
    {"0, no decimals", 0.0, 0, "0"},

    // Values with no exact binary form keep their decimal text.
    {"14.025", 14.025, 3, "14.025"},
    {"7.2", 7.2, 3, "7.200"},
    {"3.605", 3.605, 3, "3.605"},
    {"0.001", 0.001, 3, "0.001"},
    {"1296.1", 1296.1, 2, "1296.10"},
    {"10368.1", 10368.1, 1, "10368.1"},
    {"300000.0", 300000.0, 1, "300000.0"},
    {"4294.967 (4294967 kHz)", 4294967 / 1000.0, 3, "4294.967"},
    {"4294.967 with 2 decimals", 4294967 / 1000.0, 2, "4294.97"},
    {"999.999", 999.999, 3, "999.999"},
    {"1000.0 with 2 decimals", 1000.0, 2, "1000.00"},
    {"9999.99", 9999.99, 2, "9999.99"},
    {"10000.0 with 1 decimal", 10000.0, 1, "10000.0"},

    // Exact halves go to the even digit.
    {"1296.125", 1296.125, 2, "1296.12"},
    {"1296.375", 1296.375, 2, "1296.38"},
    {"1296.625", 1296.625, 2, "1296.62"},
    {"1296.875", 1296.875, 2, "1296.88"},
    {"50.125", 50.125, 2, "50.12"},
    {"1296.25 with 1 decimal", 1296.25, 1, "1296.2"},
    {"1296.75 with 1 decimal", 1296.75, 1, "1296.8"},
    {"0.25 with 1 decimal", 0.25, 1, "0.2"},
    {"0.5 with no decimals", 0.5, 0, "0"},
    {"1.5 with no decimals", 1.5, 0, "2"},
    {"2.5 with no decimals", 2.5, 0, "2"},
    {"0.0625 with 3 decimals", 0.0625, 3, "0.062"},
    {"0.0375 is no half", 0.0375, 3, "0.037"},  // 0.03749999999999999861...

    // Decimal halves that are not exact in binary round by their binary
    // value, whatever the last digit.
    {"0.0005 (0.000500000000000000010...)", 0.0005, 3, "0.001"},
    {"0.0015 (0.001500000000000000031...)", 0.0015, 3, "0.002"},
    {"0.0025 (0.002500000000000000052...)", 0.0025, 3, "0.003"},
    {"2.675 (2.674999999999999822...)", 2.675, 2, "2.67"},
    {"1.005 (1.004999999999999893...)", 1.005, 2, "1.00"},
    {"14.0255 (14.025499999999999189...)", 14.0255, 3, "14.025"},
    {"0.15 (0.149999999999999994...)", 0.15, 1, "0.1"},
    {"0.05 (0.050000000000000002...)", 0.05, 1, "0.1"},
    {"10368.15 (10368.149999999999636...)", 10368.15, 1, "10368.1"},
    {"300000.05 (300000.049999999988...)", 300000.05, 1, "300000.0"},
    {"4294.9675 (4294.967499999999745...)", 4294.9675, 3, "4294.967"},

    // Rounding up carries into the whole part.
    {"0.9995 (0.999500000000000055...)", 0.9995, 3, "1.000"},
    {"999.9995 (999.999500000000011...)", 999.9995, 3, "1000.000"},
    {"9.9995 (9.999499999999999388...)", 9.9995, 3, "9.999"},
    {"99.996 with 2 decimals", 99.996, 2, "100.00"},
    {"9999.96 with 1 decimal", 9999.96, 1, "10000.0"},

    // Whole thousandths near the edges of the fast path, and values just off
    // them, which std::to_chars writes.
    {"the double after 14.025", std::nextafter(14.025, 15.0), 3, "14.025"},
    {"the double before 14.025", std::nextafter(14.025, 14.0), 3, "14.025"},
    {"0.001 + 2^-60", 0.001 + 0x1p-60, 3, "0.001"},
    {"4294966.999", 4294966.999, 3, "4294966.999"},
    {"4294967.0", 4294967.0, 3, "4294967.000"},
    {"4294967.296", 4294967.296, 3, "4294967.296"},

    // Negative values, as printf writes them.
    {"-14.025", -14.025, 3, "-14.025"},
    {"-0.0", -0.0, 3, "-0.000"},
    {"-1296.125", -1296.125, 2, "-1296.12"},

    // Tiny and large values.
    {"smallest subnormal", std::numeric_limits<double>::denorm_min(), 3, "0.000"},
    {"smallest normal", std::numeric_limits<double>::min(), 3, "0.000"},
    {"0.0004999", 0.0004999, 3, "0.000"},
    {"2^52 - 1", 4503599627370495.0, 3, "4503599627370495.000"},
    {"2^52 - 0.5, no decimals", 4503599627370495.5, 0, "4503599627370496"},
    {"2^51 + 0.5, no decimals", 2251799813685248.5, 0, "2251799813685248"},
    {"2^52 - 0.5, 1 decimal", 4503599627370495.5, 1, "4503599627370495.5"},
};

TEST(AppendFixed, CorrectlyRounded) {
  for (const FixedCase& c : kFixedCases) {
    EXPECT_EQ(fixed(c.value, c.decimals), c.expected) << c.name;
  }
}

// Writes kilohertz / 1000 in MHz with `decimals` digits (1 to 3) after the
// point, rounded by integer arithmetic; returns the end. Three decimals are
// the kilohertz digits themselves. A tie in the decimal value is decided by
// where the double kilohertz / 1000.0 actually lies: fma gives the exact
// sign of that double * 1000 - kilohertz (0 only when it is exact).
char* kilohertzAsMegahertz(char* out, std::uint32_t kilohertz, int decimals) {
  const std::uint32_t step = decimals == 3 ? 1 : decimals == 2 ? 10 : 100;
  std::uint32_t rounded = kilohertz / step;
  const std::uint32_t rest = kilohertz % step;
  if (2 * rest > step) {
    ++rounded;
  } else if (2 * rest == step) {
    const double error = std::fma(kilohertz / 1000.0, 1000.0, -static_cast<double>(kilohertz));
    if (error > 0.0 || (error == 0.0 && rounded % 2 != 0)) ++rounded;
  }
  // Digits from the last one back, the point after `decimals` of them.
  char digits[16];
  int count = 0;
  for (int i = 0; i < decimals || rounded != 0 || i == decimals; ++i) {
    if (i == decimals) digits[count++] = '.';
    digits[count++] = static_cast<char>('0' + rounded % 10);
    rounded /= 10;
  }
  while (count > 0) *out++ = digits[--count];
  return out;
}

std::string kilohertzText(std::uint32_t kilohertz, int decimals) {
  char buffer[32];
  return std::string(buffer, kilohertzAsMegahertz(buffer, kilohertz, decimals));
}

TEST(AppendFixed, OracleSelfCheck) {
  EXPECT_EQ(kilohertzText(0, 3), "0.000");
  EXPECT_EQ(kilohertzText(0, 1), "0.0");
  EXPECT_EQ(kilohertzText(14025, 3), "14.025");
  EXPECT_EQ(kilohertzText(7, 3), "0.007");
  EXPECT_EQ(kilohertzText(4294967, 3), "4294.967");
  EXPECT_EQ(kilohertzText(1296125, 2), "1296.12");
  EXPECT_EQ(kilohertzText(1296375, 2), "1296.38");
  EXPECT_EQ(kilohertzText(1296996, 2), "1297.00");
  EXPECT_EQ(kilohertzText(994, 2), "0.99");
  EXPECT_EQ(kilohertzText(996, 2), "1.00");
  EXPECT_EQ(kilohertzText(1250, 1), "1.2");
  EXPECT_EQ(kilohertzText(1350, 1), "1.4");  // 1.350000000000000088...
  EXPECT_EQ(kilohertzText(4294967, 1), "4295.0");
}

// Every stored frequency in whole kilohertz, at every precision the line
// writer uses; with three decimals also straight from std::to_chars, which
// the fast path for whole thousandths stands in for.
TEST(AppendFixed, EveryWholeKilohertz) {
  constexpr std::uint32_t kHighestKhz = 4294967;
  for (int decimals = 1; decimals <= 3; ++decimals) {
    int failures = 0;
    for (std::uint32_t k = 0; k <= kHighestKhz && failures < 5; ++k) {
      char expected[32];
      char* expectedEnd = kilohertzAsMegahertz(expected, k, decimals);
      const std::string want(expected, expectedEnd);
      char got[32];
      const std::string fromAppendFixed(got, appendFixed(got, k / 1000.0, decimals));
      if (fromAppendFixed != want) {
        ++failures;
        ADD_FAILURE() << k << " kHz, " << decimals << " decimals: appendFixed gives "
                      << fromAppendFixed << ", want " << want;
      }
      if (decimals == 3) {
        const std::string fromToChars(
            got, std::to_chars(got, got + sizeof got, k / 1000.0, std::chars_format::fixed, 3).ptr);
        if (fromToChars != want) {
          ++failures;
          ADD_FAILURE() << k << " kHz: std::to_chars gives " << fromToChars << ", want " << want;
        }
      }
    }
  }
}

// --- appendInt -------------------------------------------------------------

struct IntCase {
  const char* name;
  std::int32_t value;
  const char* expected;
};

const IntCase kIntCases[] = {
    {"zero", 0, "0"},
    {"one digit", 7, "7"},
    {"report 59", 59, "59"},
    {"report 599", 599, "599"},
    {"ten", 10, "10"},
    {"minus one", -1, "-1"},
    {"minus ten", -10, "-10"},
    {"int16 max", 32767, "32767"},
    {"int16 min", -32768, "-32768"},
    {"int32 max", INT32_MAX, "2147483647"},
    {"int32 min", INT32_MIN, "-2147483648"},
};

TEST(AppendInt, Decimal) {
  for (const IntCase& c : kIntCases) {
    EXPECT_EQ(integer(c.value), c.expected) << c.name;
  }
}

// --- breakDownUtc ----------------------------------------------------------

struct UtcCase {
  const char* name;
  std::int64_t seconds;
  UtcTime expected;
};

const UtcCase kUtcCases[] = {
    // The epoch and its neighbours.
    {"epoch", 0, {1970, 1, 1, 0, 0, 0}},
    {"one second before the epoch", -1, {1969, 12, 31, 23, 59, 59}},
    {"one day before the epoch", -86400, {1969, 12, 31, 0, 0, 0}},
    {"one day after the epoch", 86400, {1970, 1, 2, 0, 0, 0}},
    {"seven hours before the epoch", -25200, {1969, 12, 31, 17, 0, 0}},

    // A QSO time and the same less seven hours.
    {"1994-07-21 00:00:00", 774748800, {1994, 7, 21, 0, 0, 0}},
    {"1994-07-20 17:00:00", 774723600, {1994, 7, 20, 17, 0, 0}},

    // The ends of a signed 32-bit time.
    {"int32 min", INT32_MIN, {1901, 12, 13, 20, 45, 52}},
    {"int32 max", INT32_MAX, {2038, 1, 19, 3, 14, 7}},
    {"int32 max less 25199", 2147458448, {2038, 1, 18, 20, 14, 8}},

    // Leap years: every fourth year, except centuries not divisible by 400.
    {"2000-02-28 23:59:59", 951782399, {2000, 2, 28, 23, 59, 59}},
    {"2000-02-29 00:00:00", 951782400, {2000, 2, 29, 0, 0, 0}},
    {"2000-02-29 12:00:00", 951825600, {2000, 2, 29, 12, 0, 0}},
    {"2000-03-01 00:00:00", 951868800, {2000, 3, 1, 0, 0, 0}},
    {"1904-02-29 00:00:00", -2077747200, {1904, 2, 29, 0, 0, 0}},
    {"1904-03-01 00:00:00", -2077660800, {1904, 3, 1, 0, 0, 0}},
    {"1900-01-01 00:00:00", -2208988800, {1900, 1, 1, 0, 0, 0}},
    {"1900-02-28 23:59:59", -2203891201, {1900, 2, 28, 23, 59, 59}},
    {"1900-03-01 00:00:00 (no 29 February)", -2203891200, {1900, 3, 1, 0, 0, 0}},
    {"2100-02-28 23:59:59", 4107542399, {2100, 2, 28, 23, 59, 59}},
    {"2100-03-01 00:00:00 (no 29 February)", 4107542400, {2100, 3, 1, 0, 0, 0}},

    // Year ends.
    {"1994-12-31 23:59:59", 788918399, {1994, 12, 31, 23, 59, 59}},
    {"1995-01-01 00:00:00", 788918400, {1995, 1, 1, 0, 0, 0}},

    // Far from the epoch, as a 64-bit count reaches.
    {"0001-01-01 00:00:00", -62135596800, {1, 1, 1, 0, 0, 0}},
    {"9999-12-31 23:59:59", 253402300799, {9999, 12, 31, 23, 59, 59}},
};

TEST(BreakDownUtc, Dates) {
  for (const UtcCase& c : kUtcCases) {
    const UtcTime got = breakDownUtc(c.seconds);
    EXPECT_EQ(got.year, c.expected.year) << c.name;
    EXPECT_EQ(got.month, c.expected.month) << c.name;
    EXPECT_EQ(got.day, c.expected.day) << c.name;
    EXPECT_EQ(got.hour, c.expected.hour) << c.name;
    EXPECT_EQ(got.minute, c.expected.minute) << c.name;
    EXPECT_EQ(got.second, c.expected.second) << c.name;
  }
}

}  // namespace
