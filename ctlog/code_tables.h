// The codes in which a CT log names its contest and its mode, and CT's
// numberings of bands, as tables of rows. The rows stand in
// ctlog/code_tables.def, one a line; this header expands them. A row holds
// every rule that depends on its code: the header reader, the band
// resolution and the line writer ask the row and never test a code
// themselves, and tools/testdata/make_ctlog.py reads the same lines.
//
// A contest or a mode is added as one row at the end of its table in
// ctlog/code_tables.def, with the next code (docs/developing.md: "To add a
// contest", "To add a mode"). The counts follow from the rows. The compiler
// refuses a row with a field left out or a rule misspelt, a code out of
// place, and a name that is not a row's own.
#ifndef CT2KESTRIX_CTLOG_CODE_TABLES_H_
#define CT2KESTRIX_CTLOG_CODE_TABLES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "ctlog/records.h"

// ---------------------------------------------------------------------------
// Band maps

// CT's numberings of bands: the band maps of ctlog/code_tables.def, whose
// band indices output/bands.cpp reads.
enum class BandMap : std::uint8_t {
#define BAND_MAP(map, beyond, ...) map,
#include "ctlog/code_tables.def"
};

// ---------------------------------------------------------------------------
// Contests

// Whether a version 7 header's contest text is searched for the contest's
// name, in the order of the codes; or whether the contest is that of a text
// naming none of those searched.
enum class V7Search : std::uint8_t { kNotSearched, kSearched, kFallback };

// The output column that takes a QSO's exchange, if any.
enum class ExchangeColumn : std::uint8_t {
  kNone,
  kExchange,  // the 16-character exchange column
  kLocator,   // the 6-character locator column
  kZone       // the 2-character zone column, right-aligned
};

// What the line writer puts in the received-report field.
enum class ReceivedReport : std::uint8_t {
  kStored,  // the QSO's own received report or number
  kDefault  // the mode's default report, as in the sent-report field
};

// The mode name the line writer gives mode 3.
enum class RtyName : std::uint8_t { kRty, kFm };

// One contest's rules: the columns of ctlog/code_tables.def.
struct ContestRow {
  std::uint8_t code;
  std::string_view name;  // as CT writes it: the column kContestNames
  V7Search v7Search;
  BandMap bandMapV7V8;  // the band map of version 7 and 8 logs
  BandMap bandMapV9;    // the band map of version 9 logs
  ExchangeColumn exchangeColumn;
  ReceivedReport receivedReport;
  RtyName rtyName;
};

// The contests by contest code.
inline constexpr std::array kContests = {
#define CONTEST(code, name, v7Search, bandMapV7V8, bandMapV9, exchangeColumn, receivedReport, \
                rtyName)                                                                      \
  ContestRow{code,                                                                            \
             name,                                                                            \
             V7Search::v7Search,                                                              \
             BandMap::bandMapV7V8,                                                            \
             BandMap::bandMapV9,                                                              \
             ExchangeColumn::exchangeColumn,                                                  \
             ReceivedReport::receivedReport,                                                  \
             RtyName::rtyName},
#include "ctlog/code_tables.def"
};

// The number of contest rows: the first contest code without a row.
inline constexpr std::size_t kContestCount = kContests.size();

// The rules of every contest code without a row.
inline constexpr ContestRow kContestWithoutRow = {
#define CONTEST_WITHOUT_ROW(name, v7Search, bandMapV7V8, bandMapV9, exchangeColumn,         \
                            receivedReport, rtyName)                                        \
  static_cast<std::uint8_t>(kContestCount), name, V7Search::v7Search, BandMap::bandMapV7V8, \
      BandMap::bandMapV9, ExchangeColumn::exchangeColumn, ReceivedReport::receivedReport,   \
      RtyName::rtyName
#include "ctlog/code_tables.def"
};

// The row of a contest code: its own, or kContestWithoutRow.
constexpr const ContestRow& contestRow(std::uint8_t code) {
  return code < kContests.size() ? kContests[code] : kContestWithoutRow;
}

// The code of the contest with this name; kContestCount when none has it.
constexpr std::size_t contestCode(std::string_view name) {
  for (const ContestRow& row : kContests) {
    if (row.name == name) return row.code;
  }
  return kContestCount;
}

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

// The code of the one contest whose row says it is the fallback of a
// version 7 header; kContestCount when no row or more than one says so.
constexpr std::size_t v7Fallback() {
  std::size_t found = kContestCount;
  for (const ContestRow& row : kContests) {
    if (row.v7Search != V7Search::kFallback) continue;
    if (found != kContestCount) return kContestCount;
    found = row.code;
  }
  return found;
}

}  // namespace code_tables_check

static_assert(kContestCount <= std::numeric_limits<std::uint8_t>::max(),
              "a contest code is one byte, and one code at least stays without a row");
static_assert(code_tables_check::everyContestInItsPlace(),
              "each contest code from 0 up has its row, in the order of the codes, with a name "
              "of its own: the header reader indexes the rows by code and finds them by name");
static_assert(kContestWithoutRow.name.empty(),
              "a code without a row has no name: the information line shows its number");
static_assert(kContestWithoutRow.v7Search == V7Search::kNotSearched,
              "a code without a row has no name to search a version 7 header for");
static_assert(code_tables_check::v7Fallback() < kContestCount,
              "one contest row, and one only, is a version 7 header's when its text names none");

// The contest of a version 7 header whose contest text names none of the
// contests searched for.
inline constexpr auto kV7ContestNamingNone =
    static_cast<std::uint8_t>(code_tables_check::v7Fallback());

// ---------------------------------------------------------------------------
// Modes

// The column of a band's default frequencies (output/bands.def) that
// serves a mode.
enum class FrequencyColumn : std::uint8_t { kNone, kCw, kSsb, kRtyFm };

// One mode's rules: the columns of ctlog/code_tables.def.
struct ModeRow {
  std::uint8_t code;
  std::string_view name;       // written in the line's 3-character mode field: kModeNames
  std::int16_t defaultReport;  // kDefaultReports
  FrequencyColumn frequencyColumn;
};

// The modes by mode code.
inline constexpr std::array kModes = {
#define MODE(code, name, defaultReport, frequencyColumn) \
  ModeRow{code, name, defaultReport, FrequencyColumn::frequencyColumn},
#include "ctlog/code_tables.def"
};

// The number of mode rows: the first mode code without a row.
inline constexpr std::size_t kModeCount = kModes.size();

// The rules of every mode code without a row, and of kModeNotNamed.
inline constexpr ModeRow kModeWithoutRow = {
#define MODE_WITHOUT_ROW(name, defaultReport, frequencyColumn) \
  static_cast<std::uint8_t>(kModeCount), name, defaultReport, FrequencyColumn::frequencyColumn
#include "ctlog/code_tables.def"
};

// The mode of a log whose version 7 header's mode text names none of the
// modes. A mode code is one byte; this is no byte's value, so that no row
// can ever take it. It is no number the output shows: such a log's QSOs of
// mode 0 take kModeWithoutRow.
inline constexpr std::uint16_t kModeNotNamed = std::numeric_limits<std::uint8_t>::max() + 1;

// The row of a mode code, or of kModeNotNamed: its own, or kModeWithoutRow.
constexpr const ModeRow& modeRow(std::uint16_t code) {
  return code < kModes.size() ? kModes[code] : kModeWithoutRow;
}

// The code of the mode with this name; kModeCount when none has it.
constexpr std::size_t modeCode(std::string_view name) {
  for (const ModeRow& row : kModes) {
    if (row.name == name) return row.code;
  }
  return kModeCount;
}

// Mode codes with a meaning of their own.
inline constexpr std::uint8_t kModeOfTheLog = 0;  // a QSO's mode code 0: the log's mode
inline constexpr auto kModeRty = static_cast<std::uint8_t>(modeCode("RTY"));
inline constexpr auto kModeFm = static_cast<std::uint8_t>(modeCode("FM"));

namespace code_tables_check {

constexpr bool everyModeInItsPlace() {
  for (std::size_t code = 0; code < kModes.size(); ++code) {
    const ModeRow& row = kModes[code];
    if (row.code != code || (code != kModeOfTheLog && row.name.empty())) return false;
    for (std::size_t other = 0; other < code; ++other) {
      if (kModes[other].name == row.name) return false;
    }
  }
  return true;
}

}  // namespace code_tables_check

static_assert(kModeCount <= std::numeric_limits<std::uint8_t>::max(),
              "a mode code is one byte, and one code at least stays without a row");
static_assert(code_tables_check::everyModeInItsPlace(),
              "each mode code from 0 up has its row, in the order of the codes, and each but "
              "mode 0 a name of its own: a version 7 header's mode text is searched for them");
static_assert(kModes[kModeOfTheLog].name.empty(),
              "mode 0 stands for the log's mode: no text names it");
static_assert(kModeWithoutRow.name.empty(), "a code without a row has no name to write");
static_assert(kModeRty < kModeCount && kModeFm < kModeCount,
              "a contest may write mode RTY as FM: both have their rows");
static_assert(kModeNotNamed > std::numeric_limits<std::uint8_t>::max(),
              "the mode of a header naming none is no code that a row could take");

#endif  // CT2KESTRIX_CTLOG_CODE_TABLES_H_
