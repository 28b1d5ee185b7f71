#include "output/bands.h"

#include <bit>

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

constexpr std::array<WideBand, BandEdges.size()> widenBandEdges() {
  std::array<WideBand, BandEdges.size()> bands{};
  for (std::size_t i = 0; i < BandEdges.size(); ++i) {
    bands[i].low = addTo64Bits(BandEdges[i].lower, -kEdgeTolerance);
    bands[i].high = addTo64Bits(BandEdges[i].upper, kEdgeTolerance);
  }
  return bands;
}

// Band edges widened by the tolerance, by band index 0 to 21.
constexpr std::array<WideBand, BandEdges.size()> WideBandEdges = widenBandEdges();

bool atLeast(double x, WideNumber bound) {
  return x > bound.head || (x == bound.head && bound.tail <= 0.0);
}

bool atMost(double x, WideNumber bound) {
  return x < bound.head || (x == bound.head && bound.tail >= 0.0);
}

template <std::size_t N>
std::uint8_t mapBand(const std::array<std::uint8_t, N>& map, std::uint8_t bandCode) {
  return bandCode < map.size() ? map[bandCode] : 0;
}

// DefaultFrequencies column by mode code; mode 0 has none.
constexpr std::array<int, 5> DefaultFrequencyColumn = {-1, 0, 1, 2, 2};

}  // namespace

std::uint8_t resolveBand(std::uint8_t contest, std::uint8_t version, std::uint8_t bandCode) {
  switch (contest) {
    case kContestAr10:
      return 9;
    case kContestVhf:
    case kContestVhfs:
      return mapBand(VhfBandMap, bandCode);
    case kContestFd:
      return version == 9 ? mapBand(FieldDayBandMapV9, bandCode)
                          : mapBand(FieldDayBandMapV7V8, bandCode);
    case kContestDxpn:
      return mapBand(DxpeditionBandMap, bandCode);
    default:
      return mapBand(HfBandMap, bandCode);
  }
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
  if (band >= WideBandEdges.size()) return false;
  return atLeast(frequency, WideBandEdges[band].low) && atMost(frequency, WideBandEdges[band].high);
}

std::optional<double> defaultFrequency(std::uint8_t band, std::uint8_t mode) {
  if (band < 1 || band >= DefaultFrequencies.size()) return std::nullopt;
  if (mode >= DefaultFrequencyColumn.size() || DefaultFrequencyColumn[mode] < 0) {
    return std::nullopt;
  }
  return DefaultFrequencies[band][static_cast<std::size_t>(DefaultFrequencyColumn[mode])];
}
