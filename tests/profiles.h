// Log profiles for the unit tests: made from a contest's row, as the header
// reader makes them, and shown in words when a test compares them.
#ifndef CT2KESTRIX_TESTS_PROFILES_H_
#define CT2KESTRIX_TESTS_PROFILES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "ctlog/code_tables.h"
#include "ctlog/records.h"

// The profile of a log of this version and mode whose contest has this
// name: the exchange column is the contest's. A name that no row has does
// not compile (it indexes past the table, which is no constant expression).
consteval LogProfile profileOf(std::uint8_t version, std::string_view contest, std::uint8_t mode) {
  return makeLogProfile(version, kContests[contestCode(contest)].code, mode);
}

// "version 8, contest 0, mode 1, zone column": a profile in words.
inline std::string describe(const LogProfile& p) {
  std::string text = "version " + std::to_string(p.version);
  text += ", contest " + std::to_string(p.contest);
  text += ", mode " + std::to_string(p.mode);
  switch (p.exchangeColumn) {
    case ExchangeColumn::kNone:
      return text + ", no exchange column";
    case ExchangeColumn::kExchange:
      return text + ", exchange column";
    case ExchangeColumn::kLocator:
      return text + ", locator column";
    case ExchangeColumn::kZone:
      return text + ", zone column";
  }
  return text + ", column " + std::to_string(static_cast<int>(p.exchangeColumn));
}

#endif  // CT2KESTRIX_TESTS_PROFILES_H_
