// Bands: CT's contest-specific band codes mapped to one band numbering, the
// band edges a logged frequency is tested against, and the frequency put in
// its place when the test fails.
//
// Band index: 0 none, 1 160 m, 2 80 m, 3 40 m, 4 30 m, 5 20 m, 6 17 m,
// 7 15 m, 8 12 m, 9 10 m, 10 50 MHz, 11 144 MHz, 12 220 MHz, 13 432 MHz,
// 14 903 MHz, 15 1.2 GHz, 16 2.3 GHz, 17 3.4 GHz, 18 5.7 GHz, 19 10 GHz,
// 20 24 GHz, 21 light, 22 kBandSkip (the QSO is not written). The bands'
// rows, their edges and default frequencies, are in output/bands.def; the
// band maps, a band index for each CT band code, in ctlog/code_tables.def.
#ifndef CT2KESTRIX_OUTPUT_BANDS_H_
#define CT2KESTRIX_OUTPUT_BANDS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "ctlog/code_tables.h"
#include "ctlog/records.h"

// The band index of a QSO that is not written.
constexpr std::uint8_t kBandSkip = 22;

// Lower and upper edge in MHz, by band index 0 to 21.
struct BandEdge {
  double lower;
  double upper;
};
inline constexpr std::array kBandEdges = {
#define BAND(index, name, lower, upper, cw, ssb, rtyFm) BandEdge{lower, upper},
#include "output/bands.def"
};

// How far outside its edges, in MHz, a frequency still counts as in band.
constexpr double kEdgeTolerance = 0.001;

// Default frequency in MHz, by band index 1 to 21 (row 0 unused) and
// column: CW, SSB, RTY and FM (FrequencyColumn::kCw, kSsb and kRtyFm; a
// mode's row names its column).
inline constexpr std::array kDefaultFrequencies = {
#define BAND(index, name, lower, upper, cw, ssb, rtyFm) std::array{cw, ssb, rtyFm},
#include "output/bands.def"
};

namespace bands_check {

constexpr bool everyBandInItsPlace() {
  std::size_t place = 0;
#define BAND(index, name, lower, upper, cw, ssb, rtyFm) \
  if ((index) != place++ || !((lower) <= (upper))) return false;
#include "output/bands.def"
  return true;
}

}  // namespace bands_check

static_assert(bands_check::everyBandInItsPlace(),
              "each band index from 0 up has its row, in order, its lower edge not above its "
              "upper one: the band maps and the line writer index the rows by band index");
static_assert(kBandSkip >= kBandEdges.size(),
              "a QSO that is not written is on no band: kBandSkip has no row");

// The band index of a QSO's band code in a log of this contest and version,
// by the band map its contest's row names. A code beyond the map gives the
// map's band for every such code: band index 0, or 10 m for the contest
// without a map (AR10).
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

// The default frequency of a band index 1 to 21 in a mode whose row names a
// column of default frequencies; none for band 0, a band without a row, or a
// mode without a column (mode 0, a code without a row, kModeNotNamed).
std::optional<double> defaultFrequency(std::uint8_t band, std::uint16_t mode);

#endif  // CT2KESTRIX_OUTPUT_BANDS_H_
