/*
 * Checks the three name rules of file_names.h against tables of cases. Each test walks its table,
 * converts argument and expected text with fileNameOf, compares the result of the rule under test
 * with the expected name, and tags any mismatch with the row's name, so one run reports every
 * failing row.
 */
#include "driver/file_names.h"

#include <gtest/gtest.h>

namespace {

// One table row: a label used only in failure messages, the argument given to the rule, and the
// name it must return.
struct NameCase {
  const char* name;
  const char* argument;
  const char* expected;
};

TEST(CompleteLogName, AppendsBinWhenNoDot) {
  // The empty argument holds no dot, so the rule returns ".bin" alone.
  static const NameCase kCases[] = {
      {"bare name", "CQWW", "CQWW.bin"},
      {"with extension", "CQWW.bin", "CQWW.bin"},
      {"other extension", "CQWW.DAT", "CQWW.DAT"},
      // A dot anywhere counts, also in a directory part.
      {"dot in directory", "..\\LOGS\\CQWW", "..\\LOGS\\CQWW"},
      {"dot in directory, slash", "a.b/c", "a.b/c"},
      {"trailing dot", "LOG.", "LOG."},
      {"path without dot", "logs/CQWW", "logs/CQWW.bin"},
      {"empty", "", ".bin"},
  };
  for (const NameCase& c : kCases) {
    EXPECT_EQ(completeLogName(fileNameOf(c.argument)), fileNameOf(c.expected)) << c.name;
  }
}

TEST(CompleteOutputName, AppendsC2kWhenNoDot) {
  static const NameCase kCases[] = {
      {"bare name", "OUT", "OUT.c2k"},
      {"with extension", "OUT.TXT", "OUT.TXT"},
      {"own extension", "OUT.c2k", "OUT.c2k"},
      {"dot in directory", "out.d/OUT", "out.d/OUT"},
      {"path without dot", "out/OUT", "out/OUT.c2k"},
  };
  for (const NameCase& c : kCases) {
    EXPECT_EQ(completeOutputName(fileNameOf(c.argument)), fileNameOf(c.expected)) << c.name;
  }
}

TEST(OutputNameForLog, Rules) {
  // Traced through outputNameForLog: "dir.bin/x.bin" has its first ".bin" at 3, so everything from
  // there is cut and "dir.c2k" results. ".hidden" has its only dot at 0, the start of its
  // component, so ".c2k" is appended instead.
  static const NameCase kCases[] = {
      // Everything from the first ".bin" on becomes ".c2k".
      {"bin extension", "CQWW.bin", "CQWW.c2k"},
      {"bin in a path", "..\\LOGS\\CQWW.bin", "..\\LOGS\\CQWW.c2k"},
      {"first bin in a directory part", "dir.bin/x.bin", "dir.c2k"},
      {"bin inside a longer extension", "log.binary", "log.c2k"},
      {"bin before another extension", "CQWW.bin.bak", "CQWW.c2k"},
      // No ".bin" (case-sensitive): the last component's extension is
      // replaced, or ".c2k" added when it has none.
      {"capital BIN", "LOG.BIN", "LOG.c2k"},
      {"other extension", "log.dat", "log.c2k"},
      {"other extension in a path", "..\\LOGS\\log.dat", "..\\LOGS\\log.c2k"},
      {"last extension only", "log.tar.gz", "log.tar.c2k"},
      {"dot only in a directory", "logs.d/log", "logs.d/log.c2k"},
      {"dot only in a backslash directory", "..\\LOGS\\CQWW", "..\\LOGS\\CQWW.c2k"},
      {"hidden file", "dir/.hidden", "dir/.hidden.c2k"},
      {"hidden file, no directory", ".hidden", ".hidden.c2k"},
      {"trailing dot", "LOG.", "LOG.c2k"},
  };
  for (const NameCase& c : kCases) {
    EXPECT_EQ(outputNameForLog(fileNameOf(c.argument)), fileNameOf(c.expected)) << c.name;
  }
}

}  // namespace
