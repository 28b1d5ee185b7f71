// Log profiles for the unit tests: made from a contest's name, as the header
// reader makes them from its code, and shown in words when a test compares
// them.
#ifndef CT2KESTRIX_TESTS_PROFILES_H_
#define CT2KESTRIX_TESTS_PROFILES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "ctlog/code_tables.h"
#include "ctlog/records.h"

// The profile of a log of this version and mode whose contest has this
// name. A name that no row has does not compile (it indexes past the table,
// which is no constant expression).
consteval LogProfile profileOf(std::uint8_t version, std::string_view contest, std::uint16_t mode) {
  return {.version = version, .contest = kContests[contestCode(contest)].code, .mode = mode};
}

// The profile of a log of this version and mode whose contest code has no
// row: the first such code.
consteval LogProfile profileWithoutContestRow(std::uint8_t version, std::uint16_t mode) {
  return {.version = version, .contest = kContestWithoutRow.code, .mode = mode};
}

// "version 8, contest 0 (CQWW), mode 1": a profile in words.
inline std::string describe(const LogProfile& p) {
  std::string text = "version " + std::to_string(p.version);
  text += ", contest " + std::to_string(p.contest);
  const std::string_view name = contestRow(p.contest).name;
  if (!name.empty()) {
    text += " (";
    text.append(name);
    text += ")";
  }
  if (p.mode == kModeNotNamed) return text + ", no mode named";
  return text + ", mode " + std::to_string(p.mode);
}

#endif  // CT2KESTRIX_TESTS_PROFILES_H_
