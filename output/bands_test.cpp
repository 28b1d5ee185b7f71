#include "output/bands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace {

// --- resolveBand -----------------------------------------------------------

// One band map as the contests that use it see it: the band index of every
// band code below the map's length. Every code from the length up to 255
// must give band index 0.
struct BandMapCase {
  const char* name;
  std::vector<std::uint8_t> contests;
  std::vector<std::uint8_t> versions;
  std::vector<std::uint8_t> bandByCode;
};

const BandMapCase kBandMapCases[] = {
    // Every contest without a map of its own, and codes without a row: the
    // first two of them and the last a byte holds.
    {"HF map",
     {0, 1, 2, 3, 4, 6, 7, 10, 12, 13, 14, 16, 17, static_cast<std::uint8_t>(kContestCount),
      static_cast<std::uint8_t>(kContestCount + 1), 255},
     {7, 8, 9},
     {0, 1, 2, 3, 5, 7, 9}},

    // "VHF" and "VHFS".
    {"VHF map", {8, 15}, {7, 8, 9}, {0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}},

    // "FD": the map depends on the log's version.
    {"FD map of versions 7 and 8", {9}, {7, 8}, {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 3, 22, 11}},
    {"FD map of version 9",
     {9},
     {9},
     {0, 1, 2, 2, 3, 3, 5, 7, 7, 9, 9, 10, 11, 12, 13, 15, 22, 11}},

    // "DXPN".
    {"DXPN map", {11}, {7, 8, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 22}},
};

TEST(ResolveBand, EveryCodeOfEveryMap) {
  for (const BandMapCase& c : kBandMapCases) {
    for (std::uint8_t contest : c.contests) {
      for (std::uint8_t version : c.versions) {
        for (int code = 0; code <= 255; ++code) {
          const std::uint8_t expected = static_cast<std::size_t>(code) < c.bandByCode.size()
                                            ? c.bandByCode[static_cast<std::size_t>(code)]
                                            : 0;
          EXPECT_EQ(resolveBand(contest, version, static_cast<std::uint8_t>(code)), expected)
              << c.name << ": contest " << int{contest} << ", version " << int{version}
              << ", band code " << code;
        }
      }
    }
  }
}

TEST(ResolveBand, Ar10IsAlwaysTenMetres) {
  for (int version : {7, 8, 9}) {
    for (int code = 0; code <= 255; ++code) {
      EXPECT_EQ(resolveBand(5, static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(code)),
                9)
          << "version " << version << ", band code " << code;
    }
  }
}

// --- loggedFrequencyMhz ----------------------------------------------------

struct LoggedFrequencyCase {
  const char* name;
  std::uint8_t flags;
  std::uint32_t frequency1;
  std::uint32_t frequency2;
  double expected;
};

const LoggedFrequencyCase kLoggedFrequencyCases[] = {
    // Whole kilohertz: the hertz below are dropped, never rounded.
    {"14025999 Hz", 0, 14025999, 0, 14.025},
    {"14025000 Hz", 0, 14025000, 0, 14.025},
    {"14024999 Hz", 0, 14024999, 0, 14.024},
    {"999 Hz", 0, 999, 0, 0.0},
    {"1000 Hz", 0, 1000, 0, 0.001},
    {"0 Hz", 0, 0, 0, 0.0},
    {"4294967295 Hz", 0, 4294967295u, 0, 4294.967},
    {"1296125000 Hz", 0, 1296125000, 0, 1296.125},

    // Bit 1 of the flags picks frequency2; no other bit counts.
    {"bit 1 set", 2, 7025000, 14200000, 14.2},
    {"every bit set", 0xff, 7025000, 14200000, 14.2},
    {"every bit but bit 1", 0xfd, 7025000, 14200000, 7.025},
    {"bit 0", 1, 7025000, 14200000, 7.025},
    {"bit 2", 4, 7025000, 14200000, 7.025},
    {"bit 7", 0x80, 7025000, 14200000, 7.025},
    {"frequency2 of 0 Hz", 2, 7025000, 0, 0.0},
    {"frequency2 of 4294967295 Hz", 2, 0, 4294967295u, 4294.967},
    {"frequency2 hertz dropped", 2, 0, 1296375999, 1296.375},
};

TEST(LoggedFrequencyMhz, WholeKilohertzOfTheWorkingFrequency) {
  for (const LoggedFrequencyCase& c : kLoggedFrequencyCases) {
    QsoRecord record;
    record.flags = c.flags;
    record.frequency1 = c.frequency1;
    record.frequency2 = c.frequency2;
    // Stored as a double: on 32-bit x86 a double is returned in an x87
    // register with its 64-bit significand, and compared there before it is
    // rounded. (Rounded, k / 1000 is the nearest double for every k below
    // 2^32 / 1000, on the x87 unit too.)
    const volatile double mhz = loggedFrequencyMhz(record);
    EXPECT_EQ(mhz, c.expected) << c.name;
  }
}

// --- frequencyInBand -------------------------------------------------------

// A band's edges in kilohertz, and whether the frequency 1 kHz outside each
// edge still counts as in band (the edge widened by 0.001 MHz and rounded
// to a 64-bit significand falls on one side of it or the other).
struct BandEdgeCase {
  const char* name;
  std::uint8_t band;
  std::int64_t lowerKhz;
  std::int64_t upperKhz;
  bool lowerMinus1Khz;
  bool upperPlus1Khz;
};

const BandEdgeCase kBandEdgeCases[] = {
    // No band. Its lower edge minus 1 kHz is the negative frequency -0.001,
    // which no stored frequency gives: 0.0 - 0.001 is exact, so it is in.
    {"none", 0, 0, 0, true, true},
    // HF.
    {"160 m", 1, 1800, 2000, false, true},
    {"80 m", 2, 3500, 4000, true, false},
    {"40 m", 3, 7000, 7300, false, false},
    {"30 m", 4, 10100, 10500, true, true},
    {"20 m", 5, 14000, 14350, true, false},
    {"17 m", 6, 18068, 18168, false, false},
    {"15 m", 7, 21000, 21450, false, false},
    {"12 m", 8, 24890, 24990, false, false},
    {"10 m", 9, 28000, 29700, false, false},
    // VHF and up.
    {"50 MHz", 10, 50000, 54000, true, true},
    {"144 MHz", 11, 144000, 148000, false, false},
    {"220 MHz", 12, 222000, 225000, false, false},
    {"432 MHz", 13, 420000, 450000, true, true},
    {"903 MHz", 14, 902000, 928000, true, true},
    {"1.2 GHz", 15, 1240000, 1300000, true, true},
    {"2.3 GHz", 16, 2300000, 2450000, false, false},
    {"3.4 GHz", 17, 3300000, 3500000, false, false},
    // Beyond any stored frequency (an unsigned 32-bit hertz count).
    {"5.7 GHz", 18, 5650000, 5925000, false, false},
    {"10 GHz", 19, 10000000, 10500000, false, false},
    {"24 GHz", 20, 24000000, 24250000, false, false},
    {"light", 21, 300000000, 350000000, true, true},
};

// The frequency a stored count of whole kilohertz gives.
double khz(std::int64_t kilohertz) { return static_cast<double>(kilohertz) / 1000.0; }

TEST(FrequencyInBand, EdgesAndOneAndTwoKilohertzOutside) {
  // A case for every band's row.
  ASSERT_EQ(std::size(kBandEdgeCases), kBandEdges.size());
  for (const BandEdgeCase& c : kBandEdgeCases) {
    const struct {
      const char* where;
      std::int64_t kilohertz;
      bool expected;
    } points[] = {
        {"lower edge - 2 kHz", c.lowerKhz - 2, false},
        {"lower edge - 1 kHz", c.lowerKhz - 1, c.lowerMinus1Khz},
        {"lower edge", c.lowerKhz, true},
        {"lower edge + 1 kHz", c.lowerKhz + 1, true},
        {"middle", (c.lowerKhz + c.upperKhz) / 2, true},
        {"upper edge - 1 kHz", c.upperKhz - 1, true},
        {"upper edge", c.upperKhz, true},
        {"upper edge + 1 kHz", c.upperKhz + 1, c.upperPlus1Khz},
        {"upper edge + 2 kHz", c.upperKhz + 2, false},
    };
    for (const auto& p : points) {
      EXPECT_EQ(frequencyInBand(khz(p.kilohertz), c.band), p.expected)
          << c.name << " (band " << int{c.band} << "), " << p.where << ": " << p.kilohertz
          << " kHz";
    }
  }
}

struct InBandCase {
  const char* name;
  double frequency;
  std::uint8_t band;
  bool expected;
};

const InBandCase kInBandCases[] = {
    // Around 160 m and 80 m.
    {"1799 kHz on 160 m", khz(1799), 1, false},
    {"2001 kHz on 160 m", khz(2001), 1, true},
    {"3499 kHz on 80 m", khz(3499), 2, true},
    {"4001 kHz on 80 m", khz(4001), 2, false},
    // A band index the table does not have.
    {"band 22", khz(14025), 22, false},
    {"band 255", khz(14025), 255, false},
    // Not whole kilohertz: the tolerance of 1 kHz takes in half a kilohertz
    // outside an edge, never one and a half.
    {"1.7995 MHz on 160 m", 1.7995, 1, true},
    {"1.7985 MHz on 160 m", 1.7985, 1, false},
    {"14.3505 MHz on 20 m", 14.3505, 5, true},
    {"14.3515 MHz on 20 m", 14.3515, 5, false},
};

TEST(FrequencyInBand, NamedCases) {
  for (const InBandCase& c : kInBandCases) {
    EXPECT_EQ(frequencyInBand(c.frequency, c.band), c.expected) << c.name;
  }
}

TEST(FrequencyInBand, ZeroIsOutsideEveryBand) {
  for (std::uint8_t band = 1; band <= 21; ++band) {
    EXPECT_FALSE(frequencyInBand(0.0, band)) << "band " << int{band};
  }
  EXPECT_TRUE(frequencyInBand(0.0, 0));
}

// Every stored frequency, 0 to 4294967 kHz, on every band: in band exactly
// from the lower edge (less 1 kHz where that is accepted) to the upper
// edge (plus 1 kHz likewise). Bands 18 to 21 lie wholly above the range,
// so nothing is ever in them.
TEST(FrequencyInBand, EveryStoredKilohertzOnEveryBand) {
  constexpr std::int64_t kHighestKhz = 4294967;
  for (const BandEdgeCase& c : kBandEdgeCases) {
    const std::int64_t first = c.lowerKhz - (c.lowerMinus1Khz ? 1 : 0);
    const std::int64_t last = c.upperKhz + (c.upperPlus1Khz ? 1 : 0);
    int failures = 0;
    for (std::int64_t k = 0; k <= kHighestKhz && failures < 5; ++k) {
      const bool expected = first <= k && k <= last;
      if (frequencyInBand(khz(k), c.band) != expected) {
        ++failures;
        ADD_FAILURE() << c.name << ": " << k << " kHz should be " << (expected ? "in" : "out");
      }
    }
    if (c.band >= 18) {
      EXPECT_GT(first, kHighestKhz) << c.name;
    }
  }
}

// Where long double is the 80-bit extended format, it computes the widened
// edges directly; frequencyInBand must agree with it, whole kilohertz or not.
TEST(FrequencyInBand, AgreesWithExtendedPrecision) {
  if (std::numeric_limits<long double>::digits != 64) {
    GTEST_SKIP() << "long double has no 64-bit significand here";
  }
  const long double tolerance = static_cast<long double>(0.001);
  for (const BandEdgeCase& c : kBandEdgeCases) {
    // The table's edges are doubles. Stored, they are rounded to double even
    // where doubles are computed on the x87 unit with its wider registers.
    const volatile double lowerEdge = khz(c.lowerKhz);
    const volatile double upperEdge = khz(c.upperKhz);
    const long double low = static_cast<long double>(lowerEdge) - tolerance;
    const long double high = static_cast<long double>(upperEdge) + tolerance;
    const auto oracle = [&](double f) {
      const long double x = f;
      return low <= x && x <= high;
    };

    std::vector<double> probes;
    for (std::int64_t d = -5; d <= 5; ++d) {
      probes.push_back(khz(c.lowerKhz + d));
      probes.push_back(khz(c.upperKhz + d));
    }
    // The doubles on both sides of each widened edge.
    for (long double bound : {low, high}) {
      double f = static_cast<double>(bound);
      for (int i = 0; i < 4; ++i) f = std::nextafter(f, -1e300);
      for (int i = 0; i < 9; ++i) {
        probes.push_back(f);
        f = std::nextafter(f, 1e300);
      }
    }
    for (double f : probes) {
      EXPECT_EQ(frequencyInBand(f, c.band), oracle(f))
          << c.name << ": " << std::hexfloat << f << std::defaultfloat << " MHz";
    }
  }
}

// --- defaultFrequency ------------------------------------------------------

struct DefaultFrequencyRow {
  std::uint8_t band;
  double cw;     // mode 1
  double ssb;    // mode 2
  double rtyFm;  // modes 3 and 4
};

const DefaultFrequencyRow kDefaultFrequencyRows[] = {
    {1, 1.82, 1.84, 1.84},
    {2, 3.525, 3.8, 3.605},
    {3, 7.025, 7.2, 7.08},
    {4, 10.105, 10.105, 10.14},
    {5, 14.025, 14.2, 14.08},
    {6, 18.07, 18.12, 18.1},
    {7, 21.025, 21.2, 21.08},
    {8, 24.9, 24.94, 24.92},
    {9, 28.025, 28.5, 28.08},
    {10, 50.05, 50.125, 52.0},
    {11, 144.1, 144.2, 146.0},
    {12, 222.09, 222.1, 223.05},
    {13, 432.09, 432.1, 446.0},
    {14, 903.1, 903.1, 927.5},
    {15, 1296.1, 1296.1, 1296.25},
    {16, 2304.1, 2304.1, 2400.0},
    {17, 3456.1, 3456.1, 3460.0},
    {18, 5760.1, 5760.1, 5780.0},
    {19, 10368.1, 10368.1, 10250.0},
    {20, 24000.0, 24000.0, 24124.0},
    {21, 300000.0, 300000.0, 300000.0},
};

TEST(DefaultFrequency, EveryBandAndMode) {
  // A case for every band's row but band 0's, which has none.
  ASSERT_EQ(std::size(kDefaultFrequencyRows), kDefaultFrequencies.size() - 1);
  for (const DefaultFrequencyRow& row : kDefaultFrequencyRows) {
    const double byMode[] = {0.0, row.cw, row.ssb, row.rtyFm, row.rtyFm};
    for (std::uint8_t mode = 1; mode <= 4; ++mode) {
      EXPECT_EQ(defaultFrequency(row.band, mode), std::optional<double>(byMode[mode]))
          << "band " << int{row.band} << ", mode " << int{mode};
    }
  }
}

struct NoDefaultCase {
  const char* name;
  std::uint8_t band;
  std::uint16_t mode;
};

const NoDefaultCase kNoDefaultCases[] = {
    // Band index 0.
    {"band 0, mode 0", 0, 0},
    {"band 0, CW", 0, 1},
    {"band 0, SSB", 0, 2},
    {"band 0, RTY", 0, 3},
    {"band 0, FM", 0, 4},
    // Band indices beyond the table, kBandSkip included.
    {"band 22, CW", 22, 1},
    {"band 23, FM", 23, 4},
    {"band 255, CW", 255, 1},
    // Mode 0, modes without a row (the first of them, the last a byte
    // holds) and the mode of a version 7 header that names none.
    {"160 m, mode 0", 1, 0},
    {"light, mode 0", 21, 0},
    {"20 m, the first mode without a row", 5, kModeCount},
    {"light, the first mode without a row", 21, kModeCount},
    {"20 m, mode 255", 5, 255},
    {"20 m, no mode named", 5, kModeNotNamed},
};

TEST(DefaultFrequency, NoneWithoutABandOrTheModesColumn) {
  for (const NoDefaultCase& c : kNoDefaultCases) {
    EXPECT_EQ(defaultFrequency(c.band, c.mode), std::nullopt) << c.name;
  }
}

}  // namespace
