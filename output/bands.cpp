#include "output/bands.h"

#include <array>
#include <bit>
#include <cstddef>
#include <span>

namespace {

// A number with a 64-bit significand, held exactly as the sum of two
// doubles: `head` is the number rounded to double, `tail` what remains,
// at most half a unit in the last place of `head`.
struct WideNumber {
  double head;
  double tail;
};

// The binary exponent of a normal double: floor(log2(|x|)).
constexpr int binaryExponent(double x) {
  return static_cast<int>((std::bit_cast<std::uint64_t>(x) >> 52) & 0x7ff) - 1023;
}

constexpr double powerOfTwo(int exponent) {
  return std::bit_cast<double>(static_cast<std::uint64_t>(exponent + 1023) << 52);
}

constexpr bool isPowerOfTwo(double x) {
  return (std::bit_cast<std::uint64_t>(x) & ((std::uint64_t{1} << 52) - 1)) == 0;
}

// Nearest whole number, an exact half going to the even one; |x| < 2^62.
constexpr double roundHalfEven(double x) {
  const auto whole = static_cast<std::int64_t>(x);  // toward zero
  const double fraction = x - static_cast<double>(whole);
  std::int64_t rounded = whole;
  if (fraction > 0.5 || (fraction == 0.5 && whole % 2 != 0)) ++rounded;
  if (fraction < -0.5 || (fraction == -0.5 && whole % 2 != 0)) --rounded;
  return static_cast<double>(rounded);
}

// a + b rounded once to a 64-bit significand, to nearest with ties to even,
// as the x87 extended format rounds it. Evaluated by the compiler in plain
// double arithmetic, so the result does not depend on long double.
constexpr WideNumber addTo64Bits(double a, double b) {
  const double head = a + b;
  // The exact error of the double sum (two-sum): a + b == head + error.
  const double bVirtual = head - a;
  const double error = (a - (head - bVirtual)) + (b - bVirtual);
  if (head == 0.0 || error == 0.0) return {head, 0.0};

  // The weight of the last bit of the 64-bit significand of a + b. When
  // head is a power of two and the error points toward zero, a + b lies in
  // the binade below head's.
  int exponent = binaryExponent(head);
  if (isPowerOfTwo(head) && (error < 0.0) != (head < 0.0)) --exponent;
  const double unit = powerOfTwo(exponent - 63);
  // head is a multiple of 2^11 units, so the parity of the 64-bit
  // significand is that of the units added to it.
  return {head, roundHalfEven(error / unit) * unit};
}

struct WideBand {
  WideNumber low;
  WideNumber high;
};

constexpr std::array<WideBand, kBandEdges.size()> widenBandEdges() {
  std::array<WideBand, kBandEdges.size()> bands{};
  for (std::size_t i = 0; i < kBandEdges.size(); ++i) {
    bands[i].low = addTo64Bits(kBandEdges[i].lower, -kEdgeTolerance);
    bands[i].high = addTo64Bits(kBandEdges[i].upper, kEdgeTolerance);
  }
  return bands;
}

// Band edges widened by the tolerance, by band index 0 to 21.
constexpr std::array<WideBand, kBandEdges.size()> kWideBandEdges = widenBandEdges();

bool atLeast(double x, WideNumber bound) {
  return x > bound.head || (x == bound.head && bound.tail <= 0.0);
}

bool atMost(double x, WideNumber bound) {
  return x < bound.head || (x == bound.head && bound.tail >= 0.0);
}

// The band indices of a band map, by band code.
template <std::uint8_t... Bands>
constexpr std::array<std::uint8_t, sizeof...(Bands)> kBandsByCode = {Bands...};

// A band map as resolveBand reads it: the band index of each band code in
// the map, and the one of every code beyond it.
struct BandMapView {
  std::span<const std::uint8_t> bandByCode;
  std::uint8_t bandBeyond;
};

// The band maps of ctlog/code_tables.def, by BandMap: the same rows, in the
// same order, as the enumeration.
constexpr std::array kBandMapViews = {
#define BAND_MAP(map, beyond, ...) BandMapView{kBandsByCode<__VA_ARGS__>, beyond},
#include "ctlog/code_tables.def"
};

// Every band index of every map is a band's, or kBandSkip.
constexpr bool everyMappedBandARow() {
  for (const BandMapView& view : kBandMapViews) {
    if (view.bandBeyond >= kBandEdges.size()) return false;
    for (const std::uint8_t band : view.bandByCode) {
      if (band >= kBandEdges.size() && band != kBandSkip) return false;
    }
  }
  return true;
}
static_assert(everyMappedBandARow(),
              "a band map gives a band with a row in output/bands.def, or kBandSkip");

// Every mode's default-frequency column is one of the table's.
constexpr bool everyFrequencyColumnInTheTable() {
  for (const ModeRow& row : kModes) {
    if (static_cast<std::size_t>(row.frequencyColumn) > kDefaultFrequencies[0].size()) return false;
  }
  return static_cast<std::size_t>(kModeWithoutRow.frequencyColumn) <= kDefaultFrequencies[0].size();
}
static_assert(everyFrequencyColumnInTheTable(),
              "a mode's default frequencies are a column of output/bands.def, or none");

}  // namespace

std::uint8_t resolveBand(const ContestRow& contest, std::uint8_t version, std::uint8_t bandCode) {
  const BandMap map = version == 9 ? contest.bandMapV9 : contest.bandMapV7V8;
  const BandMapView& view = kBandMapViews[static_cast<std::size_t>(map)];
  return bandCode < view.bandByCode.size() ? view.bandByCode[bandCode] : view.bandBeyond;
}

std::uint8_t resolveBand(std::uint8_t contest, std::uint8_t version, std::uint8_t bandCode) {
  return resolveBand(contestRow(contest), version, bandCode);
}

std::uint32_t loggedKilohertz(const QsoRecord& record) {
  const std::uint32_t hertz =
      (record.flags & kFlagSecondFrequency) ? record.frequency2 : record.frequency1;
  return hertz / 1000;
}

double loggedFrequencyMhz(const QsoRecord& record) {
  return static_cast<double>(loggedKilohertz(record)) / 1000.0;
}

bool frequencyInBand(double frequency, std::uint8_t band) {
  if (band >= kWideBandEdges.size()) return false;
  return atLeast(frequency, kWideBandEdges[band].low) &&
         atMost(frequency, kWideBandEdges[band].high);
}

std::optional<double> defaultFrequency(std::uint8_t band, std::uint16_t mode) {
  const FrequencyColumn column = modeRow(mode).frequencyColumn;
  if (band < 1 || band >= kDefaultFrequencies.size() || column == FrequencyColumn::kNone) {
    return std::nullopt;
  }
  // The table's first column is kCw's.
  return kDefaultFrequencies[band][static_cast<std::size_t>(column) - 1];
}
