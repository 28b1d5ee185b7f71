// The codes in which a CT log names its contest and its mode, one row a
// code. A row holds every rule that depends on its code: the header reader,
// the band resolution and the line writer ask the row and never test a code
// themselves.
//
// Adding a contest is one row at the end of kContests (its code is the
// next number, kContestCount one more) and a test case of its own in
// ctlog/code_tables_test.cpp. The compiler refuses a row with a field left
// out (row() takes every field), a code without its row or out of place,
// and a band map that output/bands.cpp has no table for.
#ifndef CT2KESTRIX_CTLOG_CODE_TABLES_H_
#define CT2KESTRIX_CTLOG_CODE_TABLES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ctlog/records.h"

// ---------------------------------------------------------------------------
// Contests

// Whether a version 7 header's contest text is searched for the contest's
// name. Names are searched in the order of their codes.
enum class V7Search : std::uint8_t { kNotSearched, kSearched };

// CT's numberings of bands, each a band map (band index by CT band code) in
// output/bands.h, whose name stands beside it here.
enum class BandMap : std::uint8_t {
  kHf,            // kHfBandMap
  kFieldDayV7V8,  // kFieldDayBandMapV7V8
  kFieldDayV9,    // kFieldDayBandMapV9
  kDxpedition,    // kDxpeditionBandMap
  kVhf,           // kVhfBandMap
  kTenMetresOnly  // no map: every band code is the 10 m band
};
// One more than the last of BandMap's values: a value added after it takes
// its place here.
inline constexpr std::size_t kBandMapCount = static_cast<std::size_t>(BandMap::kTenMetresOnly) + 1;

// What the line writer puts in the received-report field.
enum class ReceivedReport : std::uint8_t {
  kStored,  // the QSO's own received report or number
  kDefault  // the mode's default report, as in the sent-report field
};

// The mode name the line writer gives mode 3.
enum class RtyName : std::uint8_t { kRty, kFm };

// One contest's rules.
struct ContestRow {
  std::uint8_t code;
  std::string_view name;          // as CT writes it: the column kContestNames
  V7Search v7Search;              // searched for in a version 7 header's contest text
  BandMap bandMapV7V8;            // the band map of version 7 and 8 logs
  BandMap bandMapV9;              // the band map of version 9 logs
  ExchangeColumn exchangeColumn;  // the output column that takes the exchange
  ReceivedReport receivedReport;
  RtyName rtyName;
};

inline constexpr std::size_t kContestCount = 18;

// The contests by contest code.
inline constexpr std::array<ContestRow, kContestCount> kContests = [] {
  using enum V7Search;
  using enum BandMap;
  using enum ExchangeColumn;
  using enum ReceivedReport;
  using enum RtyName;
  // Takes every field, so that no row can leave one out.
  const auto row = [](int code, std::string_view name, V7Search v7Search, BandMap bandMapV7V8,
                      BandMap bandMapV9, ExchangeColumn exchangeColumn,
                      ReceivedReport receivedReport, RtyName rtyName) {
    return ContestRow{static_cast<std::uint8_t>(code),
                      name,
                      v7Search,
                      bandMapV7V8,
                      bandMapV9,
                      exchangeColumn,
                      receivedReport,
                      rtyName};
  };
  // A contest to a line, its rules in columns, so that a rule reads down
  // the table (tools/testdata/make_ctlog.py reads these lines too):
  // clang-format off
  return std::array<ContestRow, kContestCount>{
      //  code name    version 7     band map, versions              exchange   received  mode 3
      //               search        7 and 8         9               column     report    named
      row( 0, "CQWW", kSearched,    kHf,            kHf,            kZone,     kStored,  kRty),
      row( 1, "C160", kSearched,    kHf,            kHf,            kExchange, kStored,  kRty),
      row( 2, "WPX",  kSearched,    kHf,            kHf,            kNone,     kStored,  kRty),
      row( 3, "ARRL", kSearched,    kHf,            kHf,            kNone,     kStored,  kRty),
      row( 4, "ARDX", kSearched,    kHf,            kHf,            kExchange, kStored,  kRty),
      row( 5, "AR10", kSearched,    kTenMetresOnly, kTenMetresOnly, kExchange, kStored,  kRty),
      row( 6, "A160", kSearched,    kHf,            kHf,            kExchange, kStored,  kRty),
      row( 7, "SS",   kSearched,    kHf,            kHf,            kExchange, kDefault, kRty),
      row( 8, "VHF",  kSearched,    kVhf,           kVhf,           kLocator,  kStored,  kFm),
      row( 9, "FD",   kSearched,    kFieldDayV7V8,  kFieldDayV9,    kExchange, kDefault, kRty),
      row(10, "WAE",  kSearched,    kHf,            kHf,            kNone,     kStored,  kRty),
      row(11, "DXPN", kSearched,    kDxpedition,    kDxpedition,    kNone,     kStored,  kRty),
      row(12, "CQP",  kNotSearched, kHf,            kHf,            kNone,     kDefault, kRty),
      row(13, "IARU", kNotSearched, kHf,            kHf,            kNone,     kStored,  kRty),
      row(14, "AA",   kNotSearched, kHf,            kHf,            kNone,     kStored,  kRty),
      row(15, "VHFS", kNotSearched, kVhf,           kVhf,           kLocator,  kStored,  kFm),
      row(16, "WAEE", kNotSearched, kHf,            kHf,            kNone,     kStored,  kRty),
      row(17, "AAA",  kNotSearched, kHf,            kHf,            kNone,     kStored,  kRty),
  };
  // clang-format on
}();

// The rules of every contest code without a row (18 and up): those of a
// contest without a rule of its own, and no name, so that the information
// line shows the code instead ("#18").
inline constexpr ContestRow kContestWithoutRow = {kContestCount,
                                                  "",
                                                  V7Search::kNotSearched,
                                                  BandMap::kHf,
                                                  BandMap::kHf,
                                                  ExchangeColumn::kNone,
                                                  ReceivedReport::kStored,
                                                  RtyName::kRty};

// The row of a contest code: its own, or kContestWithoutRow.
constexpr const ContestRow& contestRow(std::uint8_t code) {
  return code < kContests.size() ? kContests[code] : kContestWithoutRow;
}

// The code of the contest with this name; kContestCount when none has it.
constexpr std::uint8_t contestCode(std::string_view name) {
  for (const ContestRow& row : kContests) {
    if (row.name == name) return row.code;
  }
  return kContestCount;
}

// The contest of a version 7 header whose contest text names none of the
// contests searched for.
inline constexpr std::uint8_t kV7ContestNamingNone = contestCode("CQP");

namespace code_tables_check {

constexpr bool everyContestInItsPlace() {
  for (std::size_t code = 0; code < kContests.size(); ++code) {
    const ContestRow& row = kContests[code];
    if (row.code != code || row.name.empty()) return false;
    for (std::size_t other = 0; other < code; ++other) {
      if (kContests[other].name == row.name) return false;
    }
  }
  return true;
}

}  // namespace code_tables_check

// Each code from 0 to kContestCount - 1 has its row, at its place, with a
// name of its own: a row left out leaves one empty.
static_assert(code_tables_check::everyContestInItsPlace());
static_assert(kContestWithoutRow.name.empty());
static_assert(kV7ContestNamingNone < kContestCount);

// ---------------------------------------------------------------------------
// Modes

// The column of a band's row of default frequencies (kDefaultFrequencies in
// output/bands.h) that serves a mode.
enum class FrequencyColumn : std::uint8_t { kNone, kCw, kSsb, kRtyFm };

// One mode's rules.
struct ModeRow {
  std::uint8_t code;
  std::string_view name;            // written in the line's 3-character mode field: kModeNames
  std::int16_t defaultReport;       // the sent report: kDefaultReports
  FrequencyColumn frequencyColumn;  // the column of the band's default frequency
};

inline constexpr std::size_t kModeCount = 5;

// The modes by mode code.
inline constexpr std::array<ModeRow, kModeCount> kModes = [] {
  using enum FrequencyColumn;
  // Takes every field, so that no row can leave one out.
  const auto row = [](int code, std::string_view name, int defaultReport,
                      FrequencyColumn frequencyColumn) {
    return ModeRow{static_cast<std::uint8_t>(code), name, static_cast<std::int16_t>(defaultReport),
                   frequencyColumn};
  };
  // A mode to a line, its rules in columns:
  // clang-format off
  return std::array<ModeRow, kModeCount>{
      //  code  name   report  default frequency
      row(0,    "",    0,      kNone),   // a QSO's 0: the log's mode
      row(1,    "CW",  599,    kCw),
      row(2,    "SSB", 59,     kSsb),
      row(3,    "RTY", 59,     kRtyFm),
      row(4,    "FM",  59,     kRtyFm),
  };
  // clang-format on
}();

// Mode codes with a meaning of their own.
inline constexpr std::uint8_t kModeOfTheLog = 0;  // a QSO's mode code 0: the log's mode
inline constexpr std::uint8_t kModeRty = 3;
inline constexpr std::uint8_t kModeFm = 4;
// The mode of a version 7 header whose mode text names none of the modes.
inline constexpr std::uint8_t kModeNotNamed = 5;

// The rules of every mode code without a row (5 and up): no name, report 0
// and no default frequency, as mode 0.
inline constexpr ModeRow kModeWithoutRow = {kModeCount, "", 0, FrequencyColumn::kNone};

// The row of a mode code: its own, or kModeWithoutRow.
constexpr const ModeRow& modeRow(std::uint8_t code) {
  return code < kModes.size() ? kModes[code] : kModeWithoutRow;
}

namespace code_tables_check {

constexpr bool everyModeInItsPlace() {
  for (std::size_t code = 0; code < kModes.size(); ++code) {
    if (kModes[code].code != code) return false;
  }
  return true;
}

}  // namespace code_tables_check

static_assert(code_tables_check::everyModeInItsPlace());
static_assert(kModes[kModeOfTheLog].name.empty());
static_assert(kModes[kModeRty].name == "RTY" && kModes[kModeFm].name == "FM");
static_assert(kModeNotNamed >= kModeCount, "a mode no text names has no row");

// ---------------------------------------------------------------------------
// Profiles

// The profile the header reader gives a log of this version, contest and
// mode: the column that takes the exchange is the contest's.
constexpr LogProfile makeLogProfile(std::uint8_t version, std::uint8_t contest, std::uint8_t mode) {
  return {.version = version,
          .contest = contest,
          .mode = mode,
          .exchangeColumn = contestRow(contest).exchangeColumn};
}

#endif  // CT2KESTRIX_CTLOG_CODE_TABLES_H_
