#include "ctlog/code_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// ---------------------------------------------------------------------------
// Contests

// A contest's rules in words, so that a failure names the rule that differs.
std::string describe(const ContestRow& row) {
  const auto map = [](BandMap m) -> std::string {
    switch (m) {
      case BandMap::kHf:
        return "HF";
      case BandMap::kFieldDayV7V8:
        return "FD 7/8";
      case BandMap::kFieldDayV9:
        return "FD 9";
      case BandMap::kDxpedition:
        return "DXPN";
      case BandMap::kVhf:
        return "VHF";
      case BandMap::kTenMetresOnly:
        return "10 m only";
    }
    return "map " + std::to_string(static_cast<int>(m));
  };
  const auto column = [](ExchangeColumn c) -> std::string {
    switch (c) {
      case ExchangeColumn::kNone:
        return "no column";
      case ExchangeColumn::kExchange:
        return "exchange column";
      case ExchangeColumn::kLocator:
        return "locator column";
      case ExchangeColumn::kZone:
        return "zone column";
    }
    return "column " + std::to_string(static_cast<int>(c));
  };
  // Appended piece by piece: GCC 12 takes a chain of + for an overlapping
  // memcpy (-Wrestrict).
  std::string text = "\"";
  text.append(row.name);
  text += "\", ";
  const auto search = [](V7Search s) -> std::string {
    switch (s) {
      case V7Search::kNotSearched:
        return "not searched";
      case V7Search::kSearched:
        return "searched";
      case V7Search::kFallback:
        return "the fallback";
    }
    return "search " + std::to_string(static_cast<int>(s));
  };
  text += search(row.v7Search);
  text += " in version 7, band maps " + map(row.bandMapV7V8);
  text += " and " + map(row.bandMapV9);
  text += ", " + column(row.exchangeColumn);
  text += row.receivedReport == ReceivedReport::kDefault ? ", default" : ", stored";
  text += " received report, mode 3 ";
  text += row.rtyName == RtyName::kFm ? "FM" : "RTY";
  return text;
}

struct ContestCase {
  std::size_t code;
  ContestRow expected;  // its code aside
};

// Every contest's rules, as CT's contests have them, written out by hand,
// and those of the codes without a row. A new contest's row gets its line
// here: this test asks every row for one.
TEST(CodeTables, EveryContestsRules) {
  using enum V7Search;
  using enum BandMap;
  using enum ExchangeColumn;
  using enum ReceivedReport;
  using enum RtyName;
  // A contest to a line, its rules in columns, as in the table under test:
  // clang-format off
  static const ContestCase kCases[] = {
      {0,  {0, "CQWW", kSearched,    kHf,            kHf,            kZone,     kStored,  kRty}},
      {1,  {0, "C160", kSearched,    kHf,            kHf,            kExchange, kStored,  kRty}},
      {2,  {0, "WPX",  kSearched,    kHf,            kHf,            kNone,     kStored,  kRty}},
      {3,  {0, "ARRL", kSearched,    kHf,            kHf,            kNone,     kStored,  kRty}},
      {4,  {0, "ARDX", kSearched,    kHf,            kHf,            kExchange, kStored,  kRty}},
      {5,  {0, "AR10", kSearched,    kTenMetresOnly, kTenMetresOnly, kExchange, kStored,  kRty}},
      {6,  {0, "A160", kSearched,    kHf,            kHf,            kExchange, kStored,  kRty}},
      {7,  {0, "SS",   kSearched,    kHf,            kHf,            kExchange, kDefault, kRty}},
      {8,  {0, "VHF",  kSearched,    kVhf,           kVhf,           kLocator,  kStored,  kFm}},
      {9,  {0, "FD",   kSearched,    kFieldDayV7V8,  kFieldDayV9,    kExchange, kDefault, kRty}},
      {10, {0, "WAE",  kSearched,    kHf,            kHf,            kNone,     kStored,  kRty}},
      {11, {0, "DXPN", kSearched,    kDxpedition,    kDxpedition,    kNone,     kStored,  kRty}},
      {12, {0, "CQP",  kFallback,    kHf,            kHf,            kNone,     kDefault, kRty}},
      {13, {0, "IARU", kNotSearched, kHf,            kHf,            kNone,     kStored,  kRty}},
      {14, {0, "AA",   kNotSearched, kHf,            kHf,            kNone,     kStored,  kRty}},
      {15, {0, "VHFS", kNotSearched, kVhf,           kVhf,           kLocator,  kStored,  kFm}},
      {16, {0, "WAEE", kNotSearched, kHf,            kHf,            kNone,     kStored,  kRty}},
      {17, {0, "AAA",  kNotSearched, kHf,            kHf,            kNone,     kStored,  kRty}},
      // Codes without a row, the first of them and the last a byte holds:
      // no name, the rules of a contest without any.
      {kContestCount, {0, "", kNotSearched, kHf,     kHf,            kNone,     kStored,  kRty}},
      {255,           {0, "", kNotSearched, kHf,     kHf,            kNone,     kStored,  kRty}},
  };
  // clang-format on
  for (std::size_t code = 0; code < kContestCount; ++code) {
    const bool hasCase = std::any_of(std::begin(kCases), std::end(kCases),
                                     [&](const ContestCase& c) { return c.code == code; });
    EXPECT_TRUE(hasCase) << "contest " << code << " (\"" << kContests[code].name
                         << "\") has a row but no case here: write its rules out in a case";
  }
  for (const ContestCase& c : kCases) {
    const auto code = static_cast<std::uint8_t>(c.code);
    EXPECT_EQ(describe(contestRow(code)), describe(c.expected)) << "contest " << c.code;
    if (code < kContestCount) {
      EXPECT_EQ(contestRow(code).code, code);
      EXPECT_EQ(contestCode(c.expected.name), code) << c.expected.name;
    }
  }
}

TEST(CodeTables, ContestCodeOfANameWithoutRow) {
  EXPECT_EQ(contestCode("XYZ"), kContestCount);
  EXPECT_EQ(contestCode(""), kContestCount);
  EXPECT_EQ(contestCode("cqww"), kContestCount);  // names are case-sensitive
  EXPECT_EQ(kV7ContestNamingNone, 12);            // CQP
}

// ---------------------------------------------------------------------------
// Modes

// Every mode's rules, written out by hand, and those of the codes without a
// row. A new mode's row gets its line here: this test asks every row for one.
TEST(CodeTables, EveryModesRules) {
  struct Case {
    std::uint16_t code;
    std::string_view name;
    std::int16_t report;
    FrequencyColumn column;
  };
  // Laid out by hand, a case to a line or two, each field where the eye looks for it:
  // clang-format off
  static const Case kCases[] = {
      {0, "", 0, FrequencyColumn::kNone},        // the log's mode: no name, no report
      {1, "CW", 599, FrequencyColumn::kCw},
      {2, "SSB", 59, FrequencyColumn::kSsb},
      {3, "RTY", 59, FrequencyColumn::kRtyFm},    // 3 and 4 share the phone report
      {4, "FM", 59, FrequencyColumn::kRtyFm},     // and a default frequency
      // Codes without a row, the first of them and the last a byte holds,
      // and the mode of a version 7 header naming none: as mode 0.
      {kModeCount, "", 0, FrequencyColumn::kNone},
      {255, "", 0, FrequencyColumn::kNone},
      {kModeNotNamed, "", 0, FrequencyColumn::kNone},
  };
  // clang-format on
  for (std::size_t code = 0; code < kModeCount; ++code) {
    const bool hasCase = std::any_of(std::begin(kCases), std::end(kCases),
                                     [&](const Case& c) { return c.code == code; });
    EXPECT_TRUE(hasCase) << "mode " << code << " (\"" << kModes[code].name
                         << "\") has a row but no case here: write its rules out in a case";
  }
  for (const Case& c : kCases) {
    const ModeRow& row = modeRow(c.code);
    EXPECT_EQ(row.name, c.name) << "mode " << c.code;
    EXPECT_EQ(row.defaultReport, c.report) << "mode " << c.code;
    EXPECT_EQ(static_cast<int>(row.frequencyColumn), static_cast<int>(c.column))
        << "mode " << c.code;
    if (c.code < kModeCount) {
      EXPECT_EQ(row.code, c.code);
      EXPECT_EQ(modeCode(c.name), c.code) << c.name;
    }
  }
}

}  // namespace
