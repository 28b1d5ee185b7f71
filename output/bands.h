// Bands: CT's contest-specific band codes mapped to one band numbering, the
// band edges a logged frequency is tested against, and the frequency put in
// its place when the test fails.
//
// Band index: 0 none, 1 160 m, 2 80 m, 3 40 m, 4 30 m, 5 20 m, 6 17 m,
// 7 15 m, 8 12 m, 9 10 m, 10 50 MHz, 11 144 MHz, 12 220 MHz, 13 432 MHz,
// 14 903 MHz, 15 1.2 GHz, 16 2.3 GHz, 17 3.4 GHz, 18 5.7 GHz, 19 10 GHz,
// 20 24 GHz, 21 light, 22 kBandSkip (the QSO is not written).
#ifndef CT2KESTRIX_OUTPUT_BANDS_H_
#define CT2KESTRIX_OUTPUT_BANDS_H_

#include <array>
#include <cstdint>
#include <optional>

#include "ctlog/code_tables.h"
#include "ctlog/records.h"

// Band indices with a rule of their own.
constexpr std::uint8_t kBandNone = 0;
constexpr std::uint8_t kBand10Metres = 9;  // every QSO of a contest without a band map
constexpr std::uint8_t kBandSkip = 22;

// Band maps: band index by CT band code. Which map a log's band codes take
// stands in its contest's row (ctlog/code_tables.h).
// Each map's codes in rows of its own, as CT numbers them:
// clang-format off
constexpr std::array<std::uint8_t, 7> kHfBandMap = {0, 1, 2, 3, 5, 7, 9};
constexpr std::array<std::uint8_t, 14> kFieldDayBandMapV7V8 = {0, 1, 2, 3, 5, 6, 7,
                                                              8, 9, 10, 11, 3, 22, 11};
constexpr std::array<std::uint8_t, 18> kFieldDayBandMapV9 = {0, 1, 2, 2, 3, 3, 5, 7, 7,
                                                            9, 9, 10, 11, 12, 13, 15, 22, 11};
constexpr std::array<std::uint8_t, 11> kDxpeditionBandMap = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 22};
constexpr std::array<std::uint8_t, 13> kVhfBandMap = {0,  10, 11, 12, 13, 14, 15,
                                                     16, 17, 18, 19, 20, 21};
// clang-format on

// Lower and upper edge in MHz, by band index 0 to 21.
struct BandEdge {
  double lower;
  double upper;
};
// Four bands to a row, in the order of their index:
// clang-format off
constexpr std::array<BandEdge, 22> kBandEdges = {{
    {0.0, 0.0},           {1.8, 2.0},         {3.5, 4.0},         {7.0, 7.3},
    {10.1, 10.5},         {14.0, 14.35},      {18.068, 18.168},   {21.0, 21.45},
    {24.89, 24.99},       {28.0, 29.7},       {50.0, 54.0},       {144.0, 148.0},
    {222.0, 225.0},       {420.0, 450.0},     {902.0, 928.0},     {1240.0, 1300.0},
    {2300.0, 2450.0},     {3300.0, 3500.0},   {5650.0, 5925.0},   {10000.0, 10500.0},
    {24000.0, 24250.0},   {300000.0, 350000.0},
}};
// clang-format on

// How far outside its edges, in MHz, a frequency still counts as in band.
constexpr double kEdgeTolerance = 0.001;

// Default frequency in MHz, by band index 1 to 21 (row 0 unused) and
// column: CW, SSB, RTY and FM (FrequencyColumn::kCw, kSsb and kRtyFm; a
// mode's row names its column).
constexpr std::array<std::array<double, 3>, 22> kDefaultFrequencies = {{
    {0.0, 0.0, 0.0},
    {1.82, 1.84, 1.84},
    {3.525, 3.8, 3.605},
    {7.025, 7.2, 7.08},
    {10.105, 10.105, 10.14},
    {14.025, 14.2, 14.08},
    {18.07, 18.12, 18.1},
    {21.025, 21.2, 21.08},
    {24.9, 24.94, 24.92},
    {28.025, 28.5, 28.08},
    {50.05, 50.125, 52.0},
    {144.1, 144.2, 146.0},
    {222.09, 222.1, 223.05},
    {432.09, 432.1, 446.0},
    {903.1, 903.1, 927.5},
    {1296.1, 1296.1, 1296.25},
    {2304.1, 2304.1, 2400.0},
    {3456.1, 3456.1, 3460.0},
    {5760.1, 5760.1, 5780.0},
    {10368.1, 10368.1, 10250.0},
    {24000.0, 24000.0, 24124.0},
    {300000.0, 300000.0, 300000.0},
}};

// The band index of a QSO's band code in a log of this contest and version,
// by the band map its contest's row names. A code beyond the map gives band
// index 0 (kBandNone); a contest without a map (AR10) has every code on
// 10 m.
std::uint8_t resolveBand(std::uint8_t contest, std::uint8_t version, std::uint8_t bandCode);
// The same with the contest's row, for a caller that holds it.
std::uint8_t resolveBand(const ContestRow& contest, std::uint8_t version, std::uint8_t bandCode);

// The QSO's working frequency in whole kilohertz, and the same in MHz.
std::uint32_t loggedKilohertz(const QsoRecord& record);
double loggedFrequencyMhz(const QsoRecord& record);

// Whether the frequency lies within the band's edges, widened by
// kEdgeTolerance. The widened edges are those of 64-bit-significand
// arithmetic, whatever the compiler's long double.
bool frequencyInBand(double frequency, std::uint8_t band);

// The default frequency of a band index 1 to 21 in modes 1 to 4; none for
// any other band or mode.
std::optional<double> defaultFrequency(std::uint8_t band, std::uint8_t mode);

#endif  // CT2KESTRIX_OUTPUT_BANDS_H_
