/*
 * Checks formatQsoLine and writeQsoLine against lines spelled out by hand. Most cases sit in one
 * table that pairs a log profile and a QSO record with the expected line and with whether every
 * value fits its column; one loop formats each case and compares. Further tests cut lines into
 * their columns at fixed offsets, sweep every byte value through every place of the call and the
 * exchange, and expect a length of 0 for bands that are not written. The writeQsoLine tests write
 * into a temporary file and read its bytes back. Records are built with designated initializers:
 * text fields through text<N>, every field not named left zero.
 */
#include "output/qso_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tests/expected_lines.h"
#include "tests/profiles.h"
#include "tests/temp_files.h"

namespace {

// Builds a fixed text field like QsoRecord's call (16) or exchange (8). The array is zeroed first,
// then the characters of `s` go to its front, so text<16>("N0CALL") is six letters followed by ten
// NUL bytes.
template <std::size_t N>
std::array<char, N> text(std::string_view s) {
  // The empty braces zero every element. The zeros left after the copied characters end a shorter
  // text there, which the empty-call case relies on: text<16>("") is sixteen NULs and comes out as
  // eleven blanks.
  std::array<char, N> field{};
  // The copy writes s.size() elements, so every caller passes at most N characters. A text of
  // exactly N characters, such as "ABCDEFGHIJKLMNOP" for 16, leaves no NUL in the field at all.
  std::copy(s.begin(), s.end(), field.begin());
  return field;
}

// 1994-07-21 00:00:00 UTC.
constexpr std::int32_t kJuly21 = 774748800;

// Profiles as the header reader makes them.
constexpr LogProfile kCqwwV7 = profileOf(7, "CQWW", 1);
// Versions 8 and 9 are both listed so the cases can show the 25200 s shift applying to each, while
// version 7 leaves the time as stored. The same kJuly21 record reads 1994072017:00 under 8 and 9
// and 1994072100:00 under 7.
constexpr LogProfile kCqwwV8 = profileOf(8, "CQWW", 1);
constexpr LogProfile kCqwwV9 = profileOf(9, "CQWW", 1);
// A log whose mode is 2. A QSO with mode code 0 takes the log's mode, getting the name SSB and the
// 40 m SSB default of 7.200. A QSO with a mode of its own, such as CW, keeps it.
constexpr LogProfile kCqwwV8Ssb = profileOf(8, "CQWW", 2);
constexpr LogProfile kCqwwV8Mode0 = profileOf(8, "CQWW", 0);
// kModeCount as the log's mode is the first code past the mode table's rows. Mode 0 QSOs in this
// log therefore get no mode name, a sent report of 0 and no default frequency.
constexpr LogProfile kCqwwV8ModeWithoutRow = profileOf(8, "CQWW", kModeCount);
// A version 7 log whose mode text names no mode. A QSO in it with mode 0 gets no name and a sent
// report of 0, while one with mode 2 still reads as SSB, with SSB's 20 m default.
constexpr LogProfile kCqwwV7NoModeNamed = profileOf(7, "CQWW", kModeNotNamed);
constexpr LogProfile kWpxV8 = profileOf(8, "WPX", 1);
// In AR10 both band codes 3 and 0 stand for 10 m: a 0 Hz record with code 0 gets the 28.025 CW
// default instead of keeping 0.
constexpr LogProfile kAr10V8 = profileOf(8, "AR10", 1);
constexpr LogProfile kSsV8 = profileOf(8, "SS", 2);
constexpr LogProfile kVhfV8 = profileOf(8, "VHF", 3);
// FD's band codes depend on the version. Code 3 is 40 m in version 8, so 3.540 MHz there is
// replaced by 7.025. In version 9 it is 80 m, and 3.540 stays. Each version also has its own
// skipped code, 12 and 16.
constexpr LogProfile kFdV8 = profileOf(8, "FD", 1);
constexpr LogProfile kFdV9 = profileOf(9, "FD", 1);
// DXPN writes the stored received report and no exchange column. Its skip case shows band code 10
// writes no line at all.
constexpr LogProfile kDxpnV8 = profileOf(8, "DXPN", 2);
// CQP writes default reports, 599 in CW, whatever the record holds, and has no exchange column:
// its "SCLA" exchange appears nowhere in the line.
constexpr LogProfile kCqpV8 = profileOf(8, "CQP", 1);
constexpr LogProfile kVhfsV9 = profileOf(9, "VHFS", 3);
// Contest codes without a row: the first of them, and the last a byte holds.
constexpr LogProfile kContestWithoutRowV8 = profileWithoutContestRow(8, 1);
// Built directly, not through profileOf, so that the contest byte holds 255. With mode 2 and no
// contest row, its QSOs use the HF band map, the stored received report, and no exchange column.
constexpr LogProfile kContest255V9 = {.version = 9, .contest = 255, .mode = 2};

// The first mode code without a row, as a QSO record holds it.
constexpr auto kQsoModeWithoutRow = static_cast<std::uint8_t>(kModeCount);

// Formats one record into a stack buffer and keeps only the returned length. A skipped band
// therefore gives an empty string, and the rest of the buffer, which formatQsoLine may overwrite
// with anything, never reaches a comparison.
std::string format(const QsoRecord& record, const LogProfile& profile) {
  // kMaxQsoLineSize is the room formatQsoLine needs. The buffer is left uninitialized because only
  // its first `length` characters are read.
  char line[kMaxQsoLineSize];
  // The length counts every character written, the trailing CR LF included: 106 for a line whose
  // values all fit.
  const std::size_t length = formatQsoLine(line, record, profile);
  return std::string(line, length);
}

// One row of the main table. `profile` and `record` go into formatQsoLine, `expected` is the whole
// line with its CR LF, and `name` labels any failure.
struct LineCase {
  const char* name;
  LogProfile profile;
  QsoRecord record;
  // Built by expectedLine from one piece per column, in the order of the header's table.
  // kNoExchange, kNoZone and kNoLocator stand in the places a contest leaves blank.
  std::string expected;
  bool fitsWidths;  // every value within its width: 104 characters and CR LF
};

// Laid out by hand, a case to a line or two, each field where the eye looks for it:
// clang-format off
const LineCase kLineCases[] = {
    // A version 8 "CQWW" QSO on 20 m, and the same in logs of other versions:
    // only versions 8 and 9 shift the time by seven hours.
    {"CQWW version 8",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 1,
      .received = 599, .frequency1 = 14025500, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", " 14.025", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"CQWW version 7",
     kCqwwV7,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 1,
      .received = 599, .frequency1 = 14025500, .time = kJuly21},
     expectedLine("1994072100:00", "N0CALL     ", " 14.025", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"CQWW version 9",
     kCqwwV9,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 1,
      .received = 599, .frequency1 = 14025500, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", " 14.025", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},

    // The working frequency: frequency2 when flags bit 1 is set.
    {"flags bit 1 takes frequency2",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 1,
      .flags = 2, .received = 599, .frequency1 = 14100000, .frequency2 = 14200000,
      .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", " 14.200", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"every other flag bit leaves frequency1",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 1,
      .flags = 0xfd, .received = 599, .frequency1 = 14100000, .frequency2 = 14200000,
      .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", " 14.100", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},

    // A stored frequency outside the band gives way to the band's default
    // for the mode.
    {"0 Hz on 40 m in CW",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 3, .modeCode = 1,
      .received = 599, .frequency1 = 0, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", "  7.025", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"0 Hz on 40 m in SSB",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 3, .modeCode = 2,
      .received = 59, .frequency1 = 0, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", "  7.200", "SSB", "59 ", "59 ", kNoExchange,
                  "14", kNoLocator),
     true},
    {"0 Hz on 40 m in RTY",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 3, .modeCode = 3,
      .received = 59, .frequency1 = 0, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", "  7.080", "RTY", "59 ", "59 ", kNoExchange,
                  "14", kNoLocator),
     true},
    {"0 Hz on 40 m, the log's SSB standing for mode 0",
     kCqwwV8Ssb,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 3, .modeCode = 0,
      .received = 59, .frequency1 = 0, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", "  7.200", "SSB", "59 ", "59 ", kNoExchange,
                  "14", kNoLocator),
     true},
    {"the QSO's CW before the log's SSB",
     kCqwwV8Ssb,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 3, .modeCode = 1,
      .received = 599, .frequency1 = 0, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", "  7.025", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"20 m lower edge less 1 kHz is kept",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 1,
      .received = 599, .frequency1 = 13999000, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", " 13.999", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"20 m upper edge plus 1 kHz is replaced",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 2,
      .received = 59, .frequency1 = 14351000, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", " 14.200", "SSB", "59 ", "59 ", kNoExchange,
                  "14", kNoLocator),
     true},

    // VHF and up: precision by size, default frequencies wider than their
    // column, mode 3 called FM where the locator column is written.
    {"1296.25 default on 1.2 GHz in FM",
     kVhfV8,
     {.call = text<16>("W1AW"), .exchange = text<8>("FN31"), .bandCode = 6, .modeCode = 4,
      .received = 59, .frequency1 = 0, .time = kJuly21},
     expectedLine("1994072017:00", "W1AW       ", "1296.25", "FM ", "59 ", "59 ", kNoExchange,
                  kNoZone, "FN31  "),
     true},
    {"10368.1 default on 10 GHz in CW",
     kVhfV8,
     {.call = text<16>("W1AW"), .exchange = text<8>("FN31"), .bandCode = 10, .modeCode = 1,
      .received = 599, .frequency1 = 0, .time = kJuly21},
     expectedLine("1994072017:00", "W1AW       ", "10368.1", "CW ", "599", "599", kNoExchange,
                  kNoZone, "FN31  "),
     true},
    {"10250.0 default on 10 GHz in FM",
     kVhfV8,
     {.call = text<16>("W1AW"), .exchange = text<8>("FN31"), .bandCode = 10, .modeCode = 4,
      .received = 59, .frequency1 = 0, .time = kJuly21},
     expectedLine("1994072017:00", "W1AW       ", "10250.0", "FM ", "59 ", "59 ", kNoExchange,
                  kNoZone, "FN31  "),
     true},
    {"24124.0 default on 24 GHz in mode 3",
     kVhfV8,
     {.call = text<16>("W1AW"), .exchange = text<8>("FN31"), .bandCode = 11, .modeCode = 3,
      .received = 59, .frequency1 = 0, .time = kJuly21},
     expectedLine("1994072017:00", "W1AW       ", "24124.0", "FM ", "59 ", "59 ", kNoExchange,
                  kNoZone, "FN31  "),
     true},
    {"300000.0 default on light is eight wide",
     kVhfV8,
     {.call = text<16>("W1AW"), .exchange = text<8>("FN31"), .bandCode = 12, .modeCode = 2,
      .received = 59, .frequency1 = 0, .time = kJuly21},
     expectedLine("1994072017:00", "W1AW       ", "300000.0", "SSB", "59 ", "59 ", kNoExchange,
                  kNoZone, "FN31  "),
     false},
    {"2304.10 default on 2.3 GHz in CW",
     kVhfV8,
     {.call = text<16>("W1AW"), .exchange = text<8>("FN31"), .bandCode = 7, .modeCode = 1,
      .received = 599, .frequency1 = 0, .time = kJuly21},
     expectedLine("1994072017:00", "W1AW       ", "2304.10", "CW ", "599", "599", kNoExchange,
                  kNoZone, "FN31  "),
     true},
    {"927.500 default on 903 MHz in FM",
     kVhfV8,
     {.call = text<16>("W1AW"), .exchange = text<8>("FN31"), .bandCode = 5, .modeCode = 4,
      .received = 59, .frequency1 = 0, .time = kJuly21},
     expectedLine("1994072017:00", "W1AW       ", "927.500", "FM ", "59 ", "59 ", kNoExchange,
                  kNoZone, "FN31  "),
     true},
    {"highest stored frequency on 5.7 GHz is replaced",
     kVhfV8,
     {.call = text<16>("W1AW"), .exchange = text<8>("FN31"), .bandCode = 9, .modeCode = 1,
      .received = 599, .frequency1 = 4294967295u, .time = kJuly21},
     expectedLine("1994072017:00", "W1AW       ", "5760.10", "CW ", "599", "599", kNoExchange,
                  kNoZone, "FN31  "),
     true},
    {"1296125000 Hz: half to the even digit",
     kVhfV8,
     {.call = text<16>("W1AW"), .exchange = text<8>("FN31"), .bandCode = 6, .modeCode = 1,
      .received = 599, .frequency1 = 1296125000, .time = kJuly21},
     expectedLine("1994072017:00", "W1AW       ", "1296.12", "CW ", "599", "599", kNoExchange,
                  kNoZone, "FN31  "),
     true},
    {"1296375000 Hz: half to the even digit",
     kVhfV8,
     {.call = text<16>("W1AW"), .exchange = text<8>("FN31"), .bandCode = 6, .modeCode = 1,
      .received = 599, .frequency1 = 1296375000, .time = kJuly21},
     expectedLine("1994072017:00", "W1AW       ", "1296.38", "CW ", "599", "599", kNoExchange,
                  kNoZone, "FN31  "),
     true},
    {"1.2 GHz lower edge less 1 kHz is kept, two decimals",
     kVhfV8,
     {.call = text<16>("W1AW"), .exchange = text<8>("FN31"), .bandCode = 6, .modeCode = 1,
      .received = 599, .frequency1 = 1239999000, .time = kJuly21},
     expectedLine("1994072017:00", "W1AW       ", "1240.00", "CW ", "599", "599", kNoExchange,
                  kNoZone, "FN31  "),
     true},
    {"VHF mode 3 on 144 MHz is FM",
     kVhfV8,
     {.call = text<16>("W1AW"), .exchange = text<8>("FN31"), .bandCode = 2, .modeCode = 3,
      .received = 59, .frequency1 = 146520000, .time = kJuly21},
     expectedLine("1994072017:00", "W1AW       ", "146.520", "FM ", "59 ", "59 ", kNoExchange,
                  kNoZone, "FN31  "),
     true},
    {"VHFS log mode 3 is FM, band code 2 is 144 MHz",
     kVhfsV9,
     {.call = text<16>("W1AW"), .exchange = text<8>("FN31"), .bandCode = 2, .modeCode = 0,
      .received = 57, .frequency1 = 146520000, .time = kJuly21},
     expectedLine("1994072017:00", "W1AW       ", "146.520", "FM ", "59 ", "57 ", kNoExchange,
                  kNoZone, "FN31  "),
     true},

    // Band 0 has no default: the stored frequency stands, whatever it is.
    {"band 0, 999.999 MHz: three decimals",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 0, .modeCode = 1,
      .received = 599, .frequency1 = 999999000, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", "999.999", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"band 0, 1000.0 MHz: two decimals",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 0, .modeCode = 1,
      .received = 599, .frequency1 = 1000000000, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", "1000.00", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"band 0, highest stored frequency",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 0, .modeCode = 1,
      .received = 599, .frequency1 = 4294967295u, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", "4294.97", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"band 0, 2 kHz",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 0, .modeCode = 1,
      .received = 599, .frequency1 = 2000, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", "  0.002", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"band 0, 0 Hz",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 0, .modeCode = 1,
      .received = 599, .frequency1 = 0, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", "  0.000", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},

    // Reports and exchange columns by contest.
    {"SS: default reports, exchange column",
     kSsV8,
     {.call = text<16>("K1ABC"), .exchange = text<8>("123A05CT"), .bandCode = 4, .modeCode = 0,
      .received = 42, .frequency1 = 14250000, .time = kJuly21},
     expectedLine("1994072017:00", "K1ABC      ", " 14.250", "SSB", "59 ", "59 ",
                  "123A05CT        ", kNoZone, kNoLocator),
     true},
    {"SS in CW",
     kSsV8,
     {.call = text<16>("K1ABC"), .exchange = text<8>("123A05CT"), .bandCode = 4, .modeCode = 1,
      .received = 42, .frequency1 = 14050000, .time = kJuly21},
     expectedLine("1994072017:00", "K1ABC      ", " 14.050", "CW ", "599", "599",
                  "123A05CT        ", kNoZone, kNoLocator),
     true},
    {"FD version 8: band code 11 is 40 m, default reports",
     kFdV8,
     {.call = text<16>("W1AW"), .exchange = text<8>("2A CT"), .bandCode = 11, .modeCode = 0,
      .received = 5, .frequency1 = 7040000, .time = kJuly21},
     expectedLine("1994072017:00", "W1AW       ", "  7.040", "CW ", "599", "599",
                  "2A CT           ", kNoZone, kNoLocator),
     true},
    {"FD version 9: band code 3 is 80 m",
     kFdV9,
     {.call = text<16>("W1AW"), .exchange = text<8>("2A CT"), .bandCode = 3, .modeCode = 0,
      .received = 5, .frequency1 = 3540000, .time = kJuly21},
     expectedLine("1994072017:00", "W1AW       ", "  3.540", "CW ", "599", "599",
                  "2A CT           ", kNoZone, kNoLocator),
     true},
    {"FD version 8: band code 3 is 40 m",
     kFdV8,
     {.call = text<16>("W1AW"), .exchange = text<8>("2A CT"), .bandCode = 3, .modeCode = 0,
      .received = 5, .frequency1 = 3540000, .time = kJuly21},
     expectedLine("1994072017:00", "W1AW       ", "  7.025", "CW ", "599", "599",
                  "2A CT           ", kNoZone, kNoLocator),
     true},
    {"CQP: default reports, no exchange column",
     kCqpV8,
     {.call = text<16>("N6ABC"), .exchange = text<8>("SCLA"), .bandCode = 5, .modeCode = 0,
      .received = 123, .frequency1 = 21025000, .time = kJuly21},
     expectedLine("1994072017:00", "N6ABC      ", " 21.025", "CW ", "599", "599", kNoExchange,
                  kNoZone, kNoLocator),
     true},
    {"WPX: stored serial number, no exchange column",
     kWpxV8,
     {.call = text<16>("DL1ABC"), .exchange = text<8>("001"), .bandCode = 6, .modeCode = 0,
      .received = 123, .frequency1 = 28025000, .time = kJuly21},
     expectedLine("1994072017:00", "DL1ABC     ", " 28.025", "CW ", "599", "123", kNoExchange,
                  kNoZone, kNoLocator),
     true},
    {"DXPN: stored report, no exchange column",
     kDxpnV8,
     {.call = text<16>("VP8ABC"), .exchange = text<8>("X"), .bandCode = 4, .modeCode = 0,
      .received = 55, .frequency1 = 10125000, .time = kJuly21},
     expectedLine("1994072017:00", "VP8ABC     ", " 10.125", "SSB", "59 ", "55 ", kNoExchange,
                  kNoZone, kNoLocator),
     true},
    {"CQWW one-digit zone is right-aligned",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("5"), .bandCode = 4, .modeCode = 1,
      .received = 599, .frequency1 = 14025000, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", " 14.025", "CW ", "599", "599", kNoExchange,
                  " 5", kNoLocator),
     true},
    {"CQWW three-character zone pushes the line",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("123"), .bandCode = 4, .modeCode = 1,
      .received = 599, .frequency1 = 14025000, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", " 14.025", "CW ", "599", "599", kNoExchange,
                  "123", kNoLocator),
     false},
    {"AR10: band code 3 is 10 m",
     kAr10V8,
     {.call = text<16>("W1AW"), .exchange = text<8>("CT"), .bandCode = 3, .modeCode = 0,
      .received = 599, .frequency1 = 28300000, .time = kJuly21},
     expectedLine("1994072017:00", "W1AW       ", " 28.300", "CW ", "599", "599",
                  "CT              ", kNoZone, kNoLocator),
     true},
    {"AR10: band code 0 is 10 m too",
     kAr10V8,
     {.call = text<16>("W1AW"), .exchange = text<8>("CT"), .bandCode = 0, .modeCode = 0,
      .received = 599, .frequency1 = 0, .time = kJuly21},
     expectedLine("1994072017:00", "W1AW       ", " 28.025", "CW ", "599", "599",
                  "CT              ", kNoZone, kNoLocator),
     true},

    // Mode 0 throughout, and modes beyond the mode table: no name, sent
    // report 0, no default frequency.
    {"mode 0 in QSO and log",
     kCqwwV8Mode0,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 0,
      .received = 599, .frequency1 = 14025000, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", " 14.025", "   ", "0  ", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"mode 0 keeps a frequency outside the band",
     kCqwwV8Mode0,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 0,
      .received = 599, .frequency1 = 7025000, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", "  7.025", "   ", "0  ", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"QSO mode without a row",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4,
      .modeCode = kQsoModeWithoutRow,
      .received = 599, .frequency1 = 7025000, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", "  7.025", "   ", "0  ", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"log mode without a row",
     kCqwwV8ModeWithoutRow,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 0,
      .received = 599, .frequency1 = 14025000, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", " 14.025", "   ", "0  ", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"version 7 log whose mode text names none, QSO mode 0",
     kCqwwV7NoModeNamed,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 0,
      .received = 599, .frequency1 = 7025000, .time = kJuly21},
     expectedLine("1994072100:00", "N0CALL     ", "  7.025", "   ", "0  ", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"version 7 log whose mode text names none, QSO in SSB",
     kCqwwV7NoModeNamed,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 2,
      .received = 57, .frequency1 = 7025000, .time = kJuly21},
     expectedLine("1994072100:00", "N0CALL     ", " 14.200", "SSB", "59 ", "57 ", kNoExchange,
                  "14", kNoLocator),
     true},
    {"QSO mode 255 in SS: both reports 0",
     kSsV8,
     {.call = text<16>("K1ABC"), .exchange = text<8>("123A05CT"), .bandCode = 4, .modeCode = 255,
      .received = 42, .frequency1 = 14250000, .time = kJuly21},
     expectedLine("1994072017:00", "K1ABC      ", " 14.250", "   ", "0  ", "0  ",
                  "123A05CT        ", kNoZone, kNoLocator),
     true},

    // Contest codes without a row: HF map, stored report, no exchange
    // column.
    {"the first contest code without a row",
     kContestWithoutRowV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 0,
      .received = 579, .frequency1 = 14025000, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", " 14.025", "CW ", "599", "579", kNoExchange,
                  kNoZone, kNoLocator),
     true},
    {"contest 255",
     kContest255V9,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 6, .modeCode = 0,
      .received = 57, .frequency1 = 28500000, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", " 28.500", "SSB", "59 ", "57 ", kNoExchange,
                  kNoZone, kNoLocator),
     true},

    // Text fields.
    {"16-character call without NUL pushes the line",
     kCqwwV8,
     {.call = text<16>("ABCDEFGHIJKLMNOP"), .exchange = text<8>("14"), .bandCode = 4,
      .modeCode = 1, .received = 599, .frequency1 = 14025000, .time = kJuly21},
     expectedLine("1994072017:00", "ABCDEFGHIJKLMNOP", " 14.025", "CW ", "599", "599",
                  kNoExchange, "14", kNoLocator),
     false},
    {"11-character call fills its column",
     kCqwwV8,
     {.call = text<16>("ABCDEFGHIJK"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 1,
      .received = 599, .frequency1 = 14025000, .time = kJuly21},
     expectedLine("1994072017:00", "ABCDEFGHIJK", " 14.025", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"empty call",
     kCqwwV8,
     {.call = text<16>(""), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 1,
      .received = 599, .frequency1 = 14025000, .time = kJuly21},
     expectedLine("1994072017:00", "           ", " 14.025", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"CR and LF in call and zone are blanks",
     kCqwwV8,
     {.call = text<16>("N0\rCA\nLL"), .exchange = text<8>("5\n"), .bandCode = 4, .modeCode = 1,
      .received = 599, .frequency1 = 14025000, .time = kJuly21},
     expectedLine("1994072017:00", "N0 CA LL   ", " 14.025", "CW ", "599", "599", kNoExchange,
                  "5 ", kNoLocator),
     true},
    {"CR LF in the exchange column are blanks",
     kSsV8,
     {.call = text<16>("K1ABC"), .exchange = text<8>("12\r\nCT"), .bandCode = 4, .modeCode = 0,
      .received = 42, .frequency1 = 14250000, .time = kJuly21},
     expectedLine("1994072017:00", "K1ABC      ", " 14.250", "SSB", "59 ", "59 ",
                  "12  CT          ", kNoZone, kNoLocator),
     true},
    {"LF in the locator column is a blank",
     kVhfV8,
     {.call = text<16>("W1AW"), .exchange = text<8>("FN\n1"), .bandCode = 2, .modeCode = 1,
      .received = 599, .frequency1 = 144100000, .time = kJuly21},
     expectedLine("1994072017:00", "W1AW       ", "144.100", "CW ", "599", "599", kNoExchange,
                  kNoZone, "FN 1  "),
     true},
    // Every other control byte, 0x01 to 0x1F and DEL, is a blank too: 0x1A
    // would end a text-mode read on Windows, ESC and BEL act on a console.
    // The columns do not move; bytes from 0x80 up stand as they are.
    {"control bytes in call and zone are blanks",
     kCqwwV8,
     {.call = text<16>("AB\x1a" "C\x1b"), .exchange = text<8>("1\x07"), .bandCode = 4,
      .modeCode = 1, .received = 599, .frequency1 = 14025000, .time = kJuly21},
     expectedLine("1994072017:00", "AB C       ", " 14.025", "CW ", "599", "599", kNoExchange,
                  "1 ", kNoLocator),
     true},
    {"control bytes in a version 7 log are blanks",
     kCqwwV7,
     {.call = text<16>("AB\x1a" "C\x1b"), .exchange = text<8>("1\x07"), .bandCode = 4,
      .modeCode = 1, .received = 599, .frequency1 = 14025000, .time = kJuly21},
     expectedLine("1994072100:00", "AB C       ", " 14.025", "CW ", "599", "599", kNoExchange,
                  "1 ", kNoLocator),
     true},
    {"an escape sequence and DEL in the exchange column",
     kSsV8,
     {.call = text<16>("K1\x08" "ABC"), .exchange = text<8>("\x1b[2J\x7f" "A"), .bandCode = 4,
      .modeCode = 0, .received = 42, .frequency1 = 14250000, .time = kJuly21},
     expectedLine("1994072017:00", "K1 ABC     ", " 14.250", "SSB", "59 ", "59 ",
                  " [2J A          ", kNoZone, kNoLocator),
     true},
    {"0x01 and 0x1F in the locator column",
     kVhfV8,
     {.call = text<16>("W1AW\x01"), .exchange = text<8>("FN\x1f" "31\x1f"), .bandCode = 2,
      .modeCode = 1, .received = 599, .frequency1 = 144100000, .time = kJuly21},
     expectedLine("1994072017:00", "W1AW       ", "144.100", "CW ", "599", "599", kNoExchange,
                  kNoZone, "FN 31 "),
     true},
    {"bytes from 0x80 up as they stand",
     kCqwwV8,
     {.call = text<16>("\x80\x9b" "2J\xe9\xff"), .exchange = text<8>("\xb0\xfe"), .bandCode = 4,
      .modeCode = 1, .received = 599, .frequency1 = 14025000, .time = kJuly21},
     expectedLine("1994072017:00", "\x80\x9b" "2J\xe9\xff     ", " 14.025", "CW ", "599", "599",
                  kNoExchange, "\xb0\xfe", kNoLocator),
     true},
    {"8-character locator without NUL pushes the line end",
     kVhfV8,
     {.call = text<16>("W1AW"), .exchange = text<8>("FN31PR12"), .bandCode = 2, .modeCode = 1,
      .received = 599, .frequency1 = 144100000, .time = kJuly21},
     expectedLine("1994072017:00", "W1AW       ", "144.100", "CW ", "599", "599", kNoExchange,
                  kNoZone, "FN31PR12"),
     false},

    // Received reports as stored, signed.
    {"received -32768 pushes the line",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 1,
      .received = -32768, .frequency1 = 14025000, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", " 14.025", "CW ", "599", "-32768",
                  kNoExchange, "14", kNoLocator),
     false},
    {"received 32767 pushes the line",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 1,
      .received = 32767, .frequency1 = 14025000, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", " 14.025", "CW ", "599", "32767", kNoExchange,
                  "14", kNoLocator),
     false},
    {"received -1",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 1,
      .received = -1, .frequency1 = 14025000, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", " 14.025", "CW ", "599", "-1 ", kNoExchange,
                  "14", kNoLocator),
     true},
    {"received 0",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 1,
      .received = 0, .frequency1 = 14025000, .time = kJuly21},
     expectedLine("1994072017:00", "N0CALL     ", " 14.025", "CW ", "599", "0  ", kNoExchange,
                  "14", kNoLocator),
     true},

    // Times at the ends of the 32-bit range; versions 8 and 9 subtract
    // 25200 s with wrap-around.
    {"version 8, int32 min wraps to 2038-01-18 20:14:08",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 1,
      .received = 599, .frequency1 = 14025000, .time = INT32_MIN},
     expectedLine("2038011820:14", "N0CALL     ", " 14.025", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"version 9, int32 min + 25199 wraps to int32 max",
     kCqwwV9,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 1,
      .received = 599, .frequency1 = 14025000, .time = INT32_MIN + 25199},
     expectedLine("2038011903:14", "N0CALL     ", " 14.025", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"version 8, int32 min + 25200 is int32 min",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 1,
      .received = 599, .frequency1 = 14025000, .time = INT32_MIN + 25200},
     expectedLine("1901121320:45", "N0CALL     ", " 14.025", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"version 8, int32 max",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 1,
      .received = 599, .frequency1 = 14025000, .time = INT32_MAX},
     expectedLine("2038011820:14", "N0CALL     ", " 14.025", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"version 7, int32 min",
     kCqwwV7,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 1,
      .received = 599, .frequency1 = 14025000, .time = INT32_MIN},
     expectedLine("1901121320:45", "N0CALL     ", " 14.025", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"version 7, int32 max",
     kCqwwV7,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 1,
      .received = 599, .frequency1 = 14025000, .time = INT32_MAX},
     expectedLine("2038011903:14", "N0CALL     ", " 14.025", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"version 8, time 0 is before 1970",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 1,
      .received = 599, .frequency1 = 14025000, .time = 0},
     expectedLine("1969123117:00", "N0CALL     ", " 14.025", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"version 8, time 25199: seconds are not rounded",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 1,
      .received = 599, .frequency1 = 14025000, .time = 25199},
     expectedLine("1969123123:59", "N0CALL     ", " 14.025", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},
    {"version 8, shifted onto 2000-02-29",
     kCqwwV8,
     {.call = text<16>("N0CALL"), .exchange = text<8>("14"), .bandCode = 4, .modeCode = 1,
      .received = 599, .frequency1 = 14025000, .time = 951807600},
     expectedLine("2000022900:00", "N0CALL     ", " 14.025", "CW ", "599", "599", kNoExchange,
                  "14", kNoLocator),
     true},
};
// clang-format on

TEST(FormatQsoLine, Lines) {
  // Only EXPECT checks are used, so every case runs even after one fails. Each failure message
  // carries the case's name.
  for (const LineCase& c : kLineCases) {
    const std::string line = format(c.record, c.profile);
    // Compares the formatted line with the expected one and adds the case's name to any failure
    // message.
    EXPECT_SAME_LINES(line, c.expected) << c.name;
    // fitsWidths is set by hand for each case, so these checks also keep the flag honest. A case
    // marked fitting must come to exactly 104 characters plus CR LF.
    if (c.fitsWidths) {
      // Guards the hand-padded pieces as much as the writer.
      EXPECT_EQ(c.expected.size(), 106u) << c.name;
    } else {
      // A value wider than its column makes the line longer, never shorter. A 16-character call in
      // the 11-wide column adds 5, giving 111. Received -32768, six characters in a 3-wide column,
      // adds 3, giving 109.
      EXPECT_GT(c.expected.size(), 106u) << c.name;
    }
    // One line: CR LF at its end and nowhere else.
    EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 2) << c.name;
  }
}

// The worked example once more, every column spelled out.
TEST(FormatQsoLine, ColumnsOfTheCqwwExample) {
  // A record, its fields in the order of the log's bytes:
  // clang-format off
  const QsoRecord record = {.call = text<16>("N0CALL"), .exchange = text<8>("14"),
                            .bandCode = 4, .modeCode = 1, .received = 599,
                            .frequency1 = 14025500, .time = kJuly21};
  // clang-format on
  const std::string line = format(record, kCqwwV8);
  // This is ASSERT rather than EXPECT because the offsets below only hold for a 106-character
  // line. On a shorter line the last substr could even start past the end and throw.
  ASSERT_EQ(line.size(), 106u);
  // Each substring starts at the header's column less one, since columns count from 1 and string
  // indices from 0: column 24 is index 23. The time is kJuly21, 1994-07-21 00:00 UTC, less version
  // 8's 25200 s, which gives 1994-07-20 17:00.
  EXPECT_EQ(line.substr(0, 13), "1994072017:00");  // column 1
  EXPECT_EQ(line.substr(13, 10), blanks(10));      // column 14
  EXPECT_EQ(line.substr(23, 11), "N0CALL     ");   // column 24
  // 14025500 Hz is below 1000 MHz and so gets three decimals. That makes six characters, and one
  // leading blank fills the width of 7.
  EXPECT_EQ(line.substr(34, 7), " 14.025");        // column 35
  EXPECT_EQ(line.substr(41, 3), "CW ");            // column 42
  EXPECT_EQ(line.substr(44, 3), "599");            // column 45
  EXPECT_EQ(line.substr(47, 3), "599");            // column 48
  // The 28 blanks of column 51 come between the received report and the exchange places whatever
  // the contest.
  EXPECT_EQ(line.substr(50, 28), blanks(28));      // column 51
  // CQWW puts its exchange in the zone place, so the 16-character exchange column stays blank.
  EXPECT_EQ(line.substr(78, 16), blanks(16));      // column 79
  // The zone "14" fills its two-character width exactly, so right alignment adds no blank here; a
  // one-digit zone such as "5" would become " 5".
  EXPECT_EQ(line.substr(94, 2), "14");             // column 95
  EXPECT_EQ(line.substr(96, 2), blanks(2));        // column 97
  // The locator place is written only for contests with the locator column; for CQWW it is six
  // blanks.
  EXPECT_EQ(line.substr(98, 6), blanks(6));        // column 99
  // 104 characters of columns end at index 103, so the CR LF sits at indices 104 and 105 and
  // nothing follows it.
  EXPECT_EQ(line.substr(104), "\r\n");
}

// The other two places of the exchange, every column spelled out: the
// exchange column (SS) and the locator column (VHF), each field at its
// column.
TEST(FormatQsoLine, ColumnsOfTheExchangeAndLocatorLayouts) {
  // Each case gives the expected text of each column separately, not one line, so a failure names
  // the column that went wrong.
  struct Case {
    const char* name;
    LogProfile profile;
    QsoRecord record;
    // One entry for each element of kLineFields, in the same order. Both cases below list 13,
    // ending with the CR LF.
    const char* fields[std::size(kLineFields)];  // by kLineFields
  };
  // Laid out by hand, a field to a column of the line:
  // clang-format off
  const Case kCases[] = {
      {"SS: the exchange column",
       kSsV8,
       {.call = text<16>("K1ABC"), .exchange = text<8>("123A05CT"), .bandCode = 4,
        .modeCode = 0, .received = 42, .frequency1 = 14250000, .time = kJuly21},
       {"1994072017:00", "          ", "K1ABC      ", " 14.250", "SSB", "59 ", "59 ",
        "                            ", "123A05CT        ", "  ", "  ", "      ", "\r\n"}},
      {"VHF: the locator column",
       kVhfV8,
       {.call = text<16>("W1AW"), .exchange = text<8>("FN31pr"), .bandCode = 2,
        .modeCode = 1, .received = 599, .frequency1 = 144100000, .time = kJuly21},
       {"1994072017:00", "          ", "W1AW       ", "144.100", "CW ", "599", "599",
        "                            ", "                ", "  ", "  ", "FN31pr", "\r\n"}},
  };
  // clang-format on
  for (const Case& c : kCases) {
    const std::string line = format(c.record, c.profile);
    // A wrong length ends the whole test here, because the column offsets below only hold when
    // every value fits its width.
    ASSERT_EQ(line.size(), kFittingLineSize) << c.name;
    // Each field's 1-based column and width become a 0-based substring. For example, the locator
    // at column 99, width 6, is substr(98, 6): "FN31pr" in the VHF case, its lower-case letters
    // written as stored.
    for (std::size_t i = 0; i < std::size(kLineFields); ++i) {
      const LineField& field = kLineFields[i];
      // The message names the case, the field and its 1-based column, so a failure can be found
      // directly in the header's table.
      EXPECT_EQ(line.substr(field.column - 1, field.width), c.fields[i])
          << c.name << ": the " << field.name << " at column " << field.column;
    }
  }
}

// A profile and a band code for which formatQsoLine writes no line. The rest of the record is
// fixed in the test, so only the band varies.
struct SkipCase {
  const char* name;
  LogProfile profile;
  // One byte, as in QsoRecord. Which codes are skipped depends on the contest and the version: FD
  // skips 12 in version 8 and 16 in version 9.
  std::uint8_t bandCode;
};

// Each of these must give length 0 from formatQsoLine. The FD version 8 code, 12, is reused by the
// writeQsoLine tests.
const SkipCase kSkipCases[] = {
    {"FD version 8, band code 12", kFdV8, 12},
    {"FD version 9, band code 16", kFdV9, 16},
    {"DXPN, band code 10", kDxpnV8, 10},
};

// Every byte value at every place of a call sign (the whole 16-byte field,
// without a NUL) and of an exchange (the whole 8-byte field): a control byte
// is a blank, any other byte itself, and the bytes around it are untouched.
TEST(FormatQsoLine, EveryByteAtEveryPlaceOfTheTexts) {
  // States the header's rule independently: bytes below 0x20 and DEL become a blank, and every
  // other byte, 0x80 up included, passes unchanged. Byte 0 never reaches it because the loop
  // starts at 1.
  const auto shown = [](unsigned char c) {
    return c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c);
  };
  // Starts at 1 because a 0 byte ends a text at that place instead of standing in it. 255 values
  // at 16 call places and 8 exchange places make 6120 formatted lines.
  for (int value = 1; value < 256; ++value) {
    const auto byte = static_cast<unsigned char>(value);
    for (std::size_t at = 0; at < 16; ++at) {
      // The changed byte sits in a call with no NUL, so all 16 bytes are written. A byte at the
      // last place therefore shows up just as one at the first does.
      std::string call = "ABCDEFGHIJKLMNOP";
      call[at] = static_cast<char>(byte);
      // Only the call's 16 characters are compared, so the zeroed exchange and received report do
      // not matter. The call pushes everything after it 5 places to the right.
      const QsoRecord record = {.call = text<16>(call),
                                .bandCode = 4,
                                .modeCode = 1,
                                .frequency1 = 14025000,
                                .time = kJuly21};
      // Only the changed place differs from the plain letters, so a blank spreading to a neighbour
      // or a shifted start fails the comparison. For example, byte 0x0A at place 2 expects "AB
      // DEFGHIJKLMNOP".
      std::string expected = "ABCDEFGHIJKLMNOP";
      expected[at] = shown(byte);
      // The call starts at column 24 and, 16 characters long, pushes the rest.
      EXPECT_EQ(format(record, kWpxV8).substr(23, 16), expected)
          << "call byte " << value << " at " << at;
    }
    // Eight places fill the exchange field with no NUL. SS writes it left-aligned in its
    // 16-character column, so all eight characters show.
    for (std::size_t at = 0; at < 8; ++at) {
      // The expected text keeps these letters lower-case, so the test also holds the writer to
      // copying letters unchanged.
      std::string exchange = "abcdefgh";
      exchange[at] = static_cast<char>(byte);
      // A 5-character call, the 14.250 frequency and SS's default reports all fit their widths.
      // The exchange column therefore starts at index 78 for every byte tried.
      const QsoRecord record = {.call = text<16>("K1ABC"),
                                .exchange = text<8>(exchange),
                                .bandCode = 4,
                                .modeCode = 2,
                                .frequency1 = 14250000,
                                .time = kJuly21};
      std::string expected = "abcdefgh";
      expected[at] = shown(byte);
      // The exchange column starts at column 79.
      EXPECT_EQ(format(record, kSsV8).substr(78, 8), expected)
          << "exchange byte " << value << " at " << at;
    }
  }
}

// For each skip case, formatQsoLine must return 0. The buffer's contents are not inspected, since
// the header allows all of it to be overwritten.
TEST(FormatQsoLine, BandSkipWritesNothing) {
  for (const SkipCase& c : kSkipCases) {
    // A record, its fields in the order of the log's bytes:
    // clang-format off
    const QsoRecord record = {.call = text<16>("W1AW"), .exchange = text<8>("2A CT"),
                              .bandCode = c.bandCode, .modeCode = 1, .received = 599,
                              .frequency1 = 7025000, .time = kJuly21};
    // clang-format on
    char line[kMaxQsoLineSize];
    // The record is an FD-style one on 7.025 MHz CW, so only the band code decides the skip.
    EXPECT_EQ(formatQsoLine(line, record, c.profile), 0u) << c.name;
  }
}

// The bytes writeQsoLine leaves in a file.
std::string writtenBytes(const std::vector<QsoRecord>& records, const LogProfile& profile) {
  // The records are written and read back while `file` is still in scope.
  const TempFile file("output");
  // A file that could not be made gives a text no expected line equals, so the test fails with a
  // readable message instead of passing a null stream to writeQsoLine.
  if (file.get() == nullptr) return "(no temporary file)";
  // One writeQsoLine call per record on the same stream. Lines follow in record order, and a
  // skipped band adds no bytes between them.
  for (const QsoRecord& record : records) writeQsoLine(file.get(), record, profile);
  // Returns every byte the writes left, CR LF included, for a byte-for-byte comparison.
  return readAll(file.get());
}

// The same record as the column test, so the file must hold exactly that one 106-character line,
// ending in a single CR LF with no extra CR before it.
TEST(WriteQsoLine, WritesTheLineWithOneCrLf) {
  // A record, its fields in the order of the log's bytes:
  // clang-format off
  const QsoRecord record = {.call = text<16>("N0CALL"), .exchange = text<8>("14"),
                            .bandCode = 4, .modeCode = 1, .received = 599,
                            .frequency1 = 14025500, .time = kJuly21};
  // clang-format on
  const std::string expected = std::string("1994072017:00") + "          " + "N0CALL     " +
                               " 14.025" + "CW " + "599" + "599" +
                               "                            " +  // 28
                               "                " +              // 16
                               "14" + "  " + "      " + "\r\n";
  // The pieces sum to 13+10+11+7+3+3+3+28+16+2+2+6+2 = 106, the fitting length. A miscounted run
  // of blanks fails here, not as a confusing line mismatch.
  ASSERT_EQ(expected.size(), 106u);
  // writtenBytes writes the single record with the version 8 CQWW profile and returns the file's
  // bytes for comparison.
  EXPECT_SAME_LINES(writtenBytes({record}, kCqwwV8), expected);
}

// FD version 8 skips band code 12, so nothing at all may reach the file, not even a CR LF.
TEST(WriteQsoLine, SkippedBandWritesNothing) {
  // A record, its fields in the order of the log's bytes:
  // clang-format off
  const QsoRecord skipped = {.call = text<16>("W1AW"), .exchange = text<8>("2A CT"),
                             .bandCode = 12, .modeCode = 1, .received = 599,
                             .frequency1 = 7025000, .time = kJuly21};
  // clang-format on
  EXPECT_SAME_LINES(writtenBytes({skipped}, kFdV8), "");
}

// Three QSOs with the middle one skipped: the file must hold the first line directly followed by
// the last.
TEST(WriteQsoLine, LinesInTheOrderOfTheQsos) {
  // Records, their fields in the order of the log's bytes, and their lines by columns:
  // clang-format off
  const QsoRecord first = {.call = text<16>("W1AW"), .exchange = text<8>("2A CT"),
                           .bandCode = 11, .modeCode = 1, .received = 599,
                           .frequency1 = 7040000, .time = kJuly21};
  // The same band code as the skip case, so writeQsoLine must leave no trace of this record
  // between the other two.
  const QsoRecord skipped = {.call = text<16>("K1ABC"), .exchange = text<8>("3A CT"),
                             .bandCode = 12, .modeCode = 1, .received = 599,
                             .frequency1 = 7025000, .time = kJuly21};
  // A minute later than the first, so its time reads 17:01 and the two lines cannot be confused.
  // Mode 2 gives SSB with reports of 59, and the stored 3.850 MHz is kept.
  const QsoRecord last = {.call = text<16>("N1XYZ"), .exchange = text<8>("1D EMA"),
                          .bandCode = 2, .modeCode = 2, .received = 59,
                          .frequency1 = 3850000, .time = kJuly21 + 60};
  // Band code 11 is 40 m in FD version 8, so 7.040 MHz stays as stored. The two lines are joined
  // with nothing between them.
  const std::string expected =
      expectedLine("1994072017:00", "W1AW       ", "  7.040", "CW ", "599", "599",
                   "2A CT           ", kNoZone, kNoLocator) +
      expectedLine("1994072017:01", "N1XYZ      ", "  3.850", "SSB", "59 ", "59 ",
                   "1D EMA          ", kNoZone, kNoLocator);
  // clang-format on
  EXPECT_SAME_LINES(writtenBytes({first, skipped, last}, kFdV8), expected);
}

}  // namespace
