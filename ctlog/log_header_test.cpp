#include "ctlog/log_header.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/convert_log.h"
#include "tests/ct_logs.h"
#include "tests/profiles.h"
#include "tests/temp_files.h"

namespace {

// ---------------------------------------------------------------------------
// Logs on disk

struct HeaderResult {
  LogHeader header;
  LogProfile profile;
  std::string line;  // the line the driver prints from the header's texts
  long position;     // of the log afterwards
};

// Writes `log` to a file, opens it for binary reading as the driver does and
// reads its header. The line describing the log is the driver's
// (logDescription), made from what the reader gives: the cases below check
// the texts the reader picks through it.
HeaderResult readHeaderOf(const std::string& log) {
  HeaderResult result{};
  const TempLog logFile(log);
  std::FILE* in = std::fopen(logFile.path().c_str(), "rb");
  EXPECT_NE(in, nullptr) << logFile.path();
  if (in != nullptr) {
    result.header = readLogHeader(in);
    result.profile = result.header.profile;
    result.position = std::ftell(in);
    result.line = logDescription(result.header);
    std::fclose(in);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Log builders

std::string bytes(std::size_t count, char value) { return std::string(count, value); }

// The first contest code without a row.
constexpr auto kFirstContestWithoutRow = static_cast<std::uint8_t>(kContestCount);

// Records of `count` bytes holding no NUL and no "8." or "9.".
std::string recordBytes(std::size_t count) { return bytes(count, 'R'); }

// Bytes 12 to 31 hold "8." and "9." but offset 32 is past the end.
std::string versionBeforeOffset32() {
  std::string log(32, '\0');
  put(log, 12, "8.8.9.9.8.8.9.9.8.8.");
  return log;
}

// Nothing but the version text "8.05" at offsets 32 to 35, where the file ends.
std::string versionAtEndOfFile() {
  std::string log(32, '\0');
  return log + "8.05";
}

// A version 8 header without a single NUL byte, followed by a record.
std::string v8HeaderWithoutNul() {
  std::string block = bytes(1024, 'x');
  put(block, 32, "8.");
  block[256] = 1;  // C160
  block[257] = 2;
  return block + bytes(50, 'y');
}

// A version 7 header without a single NUL byte, followed by a record.
std::string v7HeaderWithoutNul() { return bytes(398, 'x') + bytes(37, 'y'); }

// A version 7 header whose contest text fills its five bytes, so that it runs
// on into the mode text.
std::string v7ContestRunningIntoMode(const std::string& contest5, const std::string& mode) {
  std::string block = v7Header("7.10", "N0CALL", "", mode);
  put(block, 162, contest5);
  return block;
}

// ---------------------------------------------------------------------------
// Whole headers

struct HeaderCase {
  const char* name;
  std::string log;
  LogProfile expected;
  std::string line;
  long position;
};

TEST(ReadLogHeader, Logs) {
  // Laid out by hand, a case to a line or two, each field where the eye looks for it:
  // clang-format off
  const HeaderCase kCases[] = {
      // Version 8.
      {"v8 CQWW", v8Header("CT 8.05", "N0CALL", 0, 1) + recordBytes(100),
       {.version = 8, .contest = 0, .mode = 1},
       "Contest is CQWW, Operator is N0CALL, CT 8.05\n", 1024},
      {"v8 exactly 1024 bytes", v8Header("8.00", "K1AR", 7, 2),
       {.version = 8, .contest = 7, .mode = 2},
       "Contest is SS, Operator is K1AR, 8.00\n", 1024},
      {"v8 version text as it stands", v8Header("Version 8.15b", "OH2BH", 13, 1),
       {.version = 8, .contest = 13, .mode = 1},
       "Contest is IARU, Operator is OH2BH, Version 8.15b\n", 1024},
      {"v8 contest without a row has no name",
       v8Header("8.00", "N0CALL", kFirstContestWithoutRow, 1) + recordBytes(50),
       {.version = 8, .contest = kFirstContestWithoutRow, .mode = 1},
       "Contest is #" + std::to_string(kContestCount) + ", Operator is N0CALL, 8.00\n", 1024},
      {"v8 contest 255", v8Header("8.00", "N0CALL", 255, 2),
       {.version = 8, .contest = 255, .mode = 2},
       "Contest is #255, Operator is N0CALL, 8.00\n", 1024},
      {"v8 mode 255 kept", v8Header("8.00", "N0CALL", 2, 255),
       {.version = 8, .contest = 2, .mode = 255},
       "Contest is WPX, Operator is N0CALL, 8.00\n", 1024},
      {"v8 mode 0 kept", v8Header("8.00", "N0CALL", 2, 0),
       {.version = 8, .contest = 2, .mode = 0},
       "Contest is WPX, Operator is N0CALL, 8.00\n", 1024},
      // 8-bit bytes are written as they are.
      {"v8 8-bit operator", v8Header("8.00", "F\xe9" "5\xff" "AB", 10, 1),
       {.version = 8, .contest = 10, .mode = 1},
       "Contest is WAE, Operator is F\xe9" "5\xff" "AB, 8.00\n", 1024},
      // The operator text runs on to the next NUL, past offset 63.
      {"v8 long operator",
       v8Header("8.00", "VERY/LONG/OPERATOR/TEXT/WITHOUT/A/NUL/UNTIL/HERE", 0, 1),
       {.version = 8, .contest = 0, .mode = 1},
       "Contest is CQWW, Operator is VERY/LONG/OPERATOR/TEXT/WITHOUT/A/NUL/UNTIL/HERE, 8.00\n",
       1024},
      // The version text runs into the operator text when it fills 16 bytes.
      {"v8 version text runs into operator", v8Header("CT 8.00 RELEASE ", "N0CALL", 0, 1),
       {.version = 8, .contest = 0, .mode = 1},
       "Contest is CQWW, Operator is N0CALL, CT 8.00 RELEASE N0CALL\n", 1024},
      // Line ends in the texts are shown as blanks: the line stays one line.
      {"v8 line ends in the texts", v8Header("CT\r\n8.22\n", "N0\rCALL\n\n", 0, 1),
       {.version = 8, .contest = 0, .mode = 1},
       "Contest is CQWW, Operator is N0 CALL  , CT  8.22 \n", 1024},
      // Every other control byte too: an escape sequence, a bell, a
      // backspace or an end-of-file mark never reaches the host's screen.
      // DEL is a control byte; 0x80 and up are the code page's letters.
      {"v8 control bytes in the texts",
       v8Header("CT 8.22\x1b[2J\x07", "\x1b]0;X\x07N0\x08\x08\x1a\x7f\x1f\x01" "CALL", 0, 1),
       {.version = 8, .contest = 0, .mode = 1},
       "Contest is CQWW, Operator is  ]0;X N0      CALL, CT 8.22 [2J \n", 1024},
      {"v8 bytes from 0x80 up as they stand", v8Header("8.00\x80", "\x9b" "2J\xb0\xff", 0, 1),
       {.version = 8, .contest = 0, .mode = 1},
       "Contest is CQWW, Operator is \x9b" "2J\xb0\xff, 8.00\x80\n", 1024},
      // Texts without a NUL end at the end of the 1024-byte block, not in the
      // record that follows it; the contest and mode bytes are part of them.
      {"v8 no nul anywhere", v8HeaderWithoutNul(),
       {.version = 8, .contest = 1, .mode = 2},
       "Contest is C160, Operator is " + bytes(208, 'x') + "  " + bytes(766, 'x') + ", 8." +
           bytes(222, 'x') + "  " + bytes(766, 'x') + "\n",
       1024},

      // Version 9: 3072 more bytes skipped.
      {"v9 FD", v8Header("CT 9.10", "W1AW", 9, 2) + bytes(3072, '\xa5') + recordBytes(50),
       {.version = 9, .contest = 9, .mode = 2},
       "Contest is FD, Operator is W1AW, CT 9.10\n", 4096},
      {"v9 VHFS", v8Header("9.00", "DL1ABC", 15, 3) + bytes(3072, '\x01'),
       {.version = 9, .contest = 15, .mode = 3},
       "Contest is VHFS, Operator is DL1ABC, 9.00\n", 4096},
      {"v9 contest without a row",
       v8Header("9.00", "DL1ABC", kFirstContestWithoutRow, 1) + bytes(3072, '\x01'),
       {.version = 9, .contest = kFirstContestWithoutRow, .mode = 1},
       "Contest is #" + std::to_string(kContestCount) + ", Operator is DL1ABC, 9.00\n", 4096},
      // "8." is looked for first.
      {"8. and 9. gives 8", v8Header("9.28.", "K1AR", 3, 1) + bytes(3072, '\xa5') + recordBytes(50),
       {.version = 8, .contest = 3, .mode = 1},
       "Contest is ARRL, Operator is K1AR, 9.28.\n", 1024},
      {"9. before 8. gives 8", v8Header("9.1 8.1", "K1AR", 3, 1) + bytes(3072, '\xa5'),
       {.version = 8, .contest = 3, .mode = 1},
       "Contest is ARRL, Operator is K1AR, 9.1 8.1\n", 1024},

      // Logs shorter than their header: bytes past the end count as NUL and
      // the log is left at its end.
      {"v8 of 300 bytes", v8Header("8.00", "G3XYZ", 10, 2).substr(0, 300),
       {.version = 8, .contest = 10, .mode = 2},
       "Contest is WAE, Operator is G3XYZ, 8.00\n", 300},
      {"v8 ending before the mode byte", v8Header("8.00", "G3XYZ", 4, 3).substr(0, 257),
       {.version = 8, .contest = 4, .mode = 0},
       "Contest is ARDX, Operator is G3XYZ, 8.00\n", 257},
      {"v8 ending in the version text", versionAtEndOfFile(),
       {.version = 8, .contest = 0, .mode = 0},
       "Contest is CQWW, Operator is , 8.05\n", 36},
      {"v9 header only", v8Header("9.00", "DL1ABC", 11, 1),
       {.version = 9, .contest = 11, .mode = 1},
       "Contest is DXPN, Operator is DL1ABC, 9.00\n", 1024},
      {"v9 ending in the skipped bytes", v8Header("9.00", "DL1ABC", 11, 1) + bytes(976, '\x01'),
       {.version = 9, .contest = 11, .mode = 1},
       "Contest is DXPN, Operator is DL1ABC, 9.00\n", 2000},

      // Version 7: neither "8." nor "9." at offset 32, the header read again
      // from offset 0.
      {"v7 CQWW", v7Header("7.10", "N0CALL", "CQWW", "CW") + recordBytes(5 * kRecordSizeV7),
       {.version = 7, .contest = 0, .mode = 1},
       "Contest is CQWW, Operator is N0CALL, Mode is CW, CT 7.10\n", 398},
      {"v7 longer than 1024 bytes",
       v7Header("7.10", "N0CALL", "SS", "SSB") + recordBytes(30 * kRecordSizeV7),
       {.version = 7, .contest = 7, .mode = 2},
       "Contest is SS, Operator is N0CALL, Mode is SSB, CT 7.10\n", 398},
      // The operator text covers offset 32, where it holds "8" and "9" but
      // neither "8." nor "9.".
      {"v7 operator across offset 32",
       v7Header("7.10", "OE8XYZ/OE9ABC-8-9", "WPX", "SSB") + recordBytes(37),
       {.version = 7, .contest = 2, .mode = 2},
       "Contest is WPX, Operator is OE8XYZ/OE9ABC-8-9, Mode is SSB, CT 7.10\n", 398},
      // The contest text fills its 5 bytes and runs on into the mode text;
      // the contest is searched for in all of it.
      {"v7 contest text runs into mode", v7ContestRunningIntoMode("---WA", "E CW"),
       {.version = 7, .contest = 10, .mode = 1},
       "Contest is ---WAE CW, Operator is N0CALL, Mode is E CW, CT 7.10\n",
       398},
      {"v7 contest name across the mode offset", v7ContestRunningIntoMode("AB CS", "SB"),
       {.version = 7, .contest = 7, .mode = kModeNotNamed},
       "Contest is AB CSSB, Operator is N0CALL, Mode is SB, CT 7.10\n", 398},
      {"v7 8-bit operator", v7Header("7.10", "\xe9" "A1B", "ARRL", "CW"),
       {.version = 7, .contest = 3, .mode = 1},
       "Contest is ARRL, Operator is \xe9" "A1B, Mode is CW, CT 7.10\n", 398},
      // Line ends in the texts are shown as blanks; the names are still
      // found in the texts as they stand.
      {"v7 line ends in the texts", v7Header("7.\r10", "\nN0CALL", "\rSS\n", "\nCW\r\n"),
       {.version = 7, .contest = 7, .mode = 1},
       "Contest is  SS , Operator is  N0CALL, Mode is  CW  , CT 7. 10\n", 398},
      {"v7 control bytes in the texts",
       v7Header("7.10\x7f", "\x1b[31mN0CALL", "\x07SS\x1a", "\x08" "CW\t\x1b"),
       {.version = 7, .contest = 7, .mode = 1},
       "Contest is  SS , Operator is  [31mN0CALL, Mode is  CW  , CT 7.10 \n", 398},
      // Texts without a NUL end at the end of the 398-byte header.
      {"v7 no nul anywhere", v7HeaderWithoutNul(),
       {.version = 7, .contest = 12, .mode = kModeNotNamed},
       "Contest is " + bytes(236, 'x') + ", Operator is " + bytes(378, 'x') + ", Mode is " +
           bytes(231, 'x') + ", CT " + bytes(386, 'x') + "\n",
       398},
      {"v7 of 170 bytes", v7Header("7.10", "N0CALL", "VHF", "CW").substr(0, 170),
       {.version = 7, .contest = 8, .mode = 1},
       "Contest is VHF, Operator is N0CALL, Mode is CW, CT 7.10\n", 170},
      {"v7 ending inside the mode text", v7Header("7.10", "N0CALL", "VHF", "CW").substr(0, 168),
       {.version = 7, .contest = 8, .mode = kModeNotNamed},
       "Contest is VHF, Operator is N0CALL, Mode is C, CT 7.10\n", 168},

      // Shorter than 33 bytes: no version text at offset 32, so version 7.
      {"empty file", "",
       {.version = 7, .contest = 12, .mode = kModeNotNamed},
       "Contest is , Operator is , Mode is , CT \n", 0},
      {"32 zero bytes", bytes(32, '\0'),
       {.version = 7, .contest = 12, .mode = kModeNotNamed},
       "Contest is , Operator is , Mode is , CT \n", 32},
      {"8. only before offset 32", versionBeforeOffset32(),
       {.version = 7, .contest = 12, .mode = kModeNotNamed},
       "Contest is , Operator is 8.8.9.9.8.8., Mode is , CT 8.8.9.9.8.8.9.9.8.8.\n", 32},
      {"30 bytes with version and operator",
       std::string(12, '\0') + "7.00" + std::string(4, '\0') + "N0CALLXXXX",
       {.version = 7, .contest = 12, .mode = kModeNotNamed},
       "Contest is , Operator is N0CALLXXXX, Mode is , CT 7.00\n", 30},
  };
  // clang-format on
  for (const HeaderCase& c : kCases) {
    const HeaderResult r = readHeaderOf(c.log);
    EXPECT_EQ(describe(r.profile), describe(c.expected)) << c.name;
    EXPECT_EQ(r.line, c.line) << c.name;
    EXPECT_EQ(r.position, c.position) << c.name;
  }
}

// The reader gives the texts as the header holds them, control bytes and
// all; only the line the driver prints shows them as blanks. A version 8 or
// 9 header has no contest or mode text: its codes are in the profile.
TEST(ReadLogHeader, TextsAsTheHeaderHoldsThem) {
  struct Case {
    const char* name;
    std::string log;
    std::string version;
    std::string op;
    std::string contest;
    std::string mode;
  };
  // Laid out by hand, a case to a line or two, each field where the eye looks for it:
  // clang-format off
  const Case kCases[] = {
      {"v8", v8Header("CT\r8.22\x1b", "N0\x07" "CALL\x7f", 0, 1), "CT\r8.22\x1b", "N0\x07" "CALL\x7f",
       "", ""},
      {"v9", v9Header("9.10\x80", "\x1a" "W1AW", 9, 2), "9.10\x80", "\x1a" "W1AW", "", ""},
      {"v7", v7Header("7.10\n", "\x1b[31mN0", "\aSS", "CW\t"), "7.10\n", "\x1b[31mN0", "\aSS",
       "CW\t"},
  };
  // clang-format on
  for (const Case& c : kCases) {
    const LogHeader h = readHeaderOf(c.log).header;
    EXPECT_EQ(h.versionText, c.version) << c.name;
    EXPECT_EQ(h.operatorText, c.op) << c.name;
    EXPECT_EQ(h.contestText, c.contest) << c.name;
    EXPECT_EQ(h.modeText, c.mode) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Contest and mode

// A version 8 header's contest byte, whatever it is, is the profile's
// contest, shown by its row's name (each row's name is written out in
// ctlog/code_tables_test.cpp), or by its number when it has no row.
TEST(ReadLogHeader, V8ContestCode) {
  for (int code = 0; code <= 255; ++code) {
    const auto contest = static_cast<std::uint8_t>(code);
    const HeaderResult r = readHeaderOf(v8Header("8.00", "N0CALL", contest, 2));
    const LogProfile expected = {.version = 8, .contest = contest, .mode = 2};
    const std::string shown = static_cast<std::size_t>(code) < kContestCount
                                  ? std::string(kContests[contest].name)
                                  : "#" + std::to_string(code);
    EXPECT_EQ(describe(r.profile), describe(expected)) << "contest " << code;
    EXPECT_EQ(r.line, "Contest is " + shown + ", Operator is N0CALL, 8.00\n") << "contest " << code;
  }
}

TEST(ReadLogHeader, V7ContestByName) {
  struct Case {
    const char* text;  // at most 4 bytes, ending before the mode text
    std::uint8_t contest;
  };
  static const Case kCases[] = {
      // Each of the first twelve names.
      {"CQWW", 0},
      {"C160", 1},
      {"WPX", 2},
      {"ARRL", 3},
      {"ARDX", 4},
      {"AR10", 5},
      {"A160", 6},
      {"SS", 7},
      {"VHF", 8},
      {"FD", 9},
      {"WAE", 10},
      {"DXPN", 11},
      // Names of the later codes are never searched for: those that hold an
      // earlier name give it, the others CQP.
      {"VHFS", 8},
      {"WAEE", 10},
      {"CQP", 12},
      {"IARU", 12},
      {"AA", 12},
      {"AAA", 12},
      {"NAQP", 12},
      {"", 12},
      // Substring tests, in ascending code order, case-sensitive.
      {"xSSx", 7},
      {"FDSS", 7},
      {"cqww", 12},
  };
  for (const Case& c : kCases) {
    const HeaderResult r = readHeaderOf(v7Header("7.10", "N0CALL", c.text, "CW"));
    const LogProfile expected = {.version = 7, .contest = c.contest, .mode = 1};
    EXPECT_EQ(describe(r.profile), describe(expected)) << "contest text \"" << c.text << "\"";
    EXPECT_EQ(r.line,
              std::string("Contest is ") + c.text + ", Operator is N0CALL, Mode is CW, CT 7.10\n")
        << "contest text \"" << c.text << "\"";
    EXPECT_EQ(r.position, 398) << "contest text \"" << c.text << "\"";
  }
}

TEST(ReadLogHeader, V7ModeByName) {
  struct Case {
    const char* text;
    std::uint16_t mode;
  };
  static const Case kCases[] = {
      {"CW", 1},
      {"SSB", 2},
      {"RTY", 3},
      {"FM", 4},
      // None of the names: a mode no code stands for.
      {"PH", kModeNotNamed},
      {"RTTY", kModeNotNamed},  // R-T-T-Y holds no R-T-Y
      {"", kModeNotNamed},
      {"cw", kModeNotNamed},
      // The first name in ascending code order, wherever it stands.
      {"CW/SSB", 1},
      {"SSB/CW", 1},
      {"SSB/FM", 2},
      {"FM RTY", 3},
      {"MIXED: SSB", 2},
  };
  for (const Case& c : kCases) {
    const HeaderResult r = readHeaderOf(v7Header("7.10", "N0CALL", "WPX", c.text));
    const LogProfile expected = {.version = 7, .contest = 2, .mode = c.mode};
    EXPECT_EQ(describe(r.profile), describe(expected)) << "mode text \"" << c.text << "\"";
    EXPECT_EQ(r.line,
              std::string("Contest is WPX, Operator is N0CALL, Mode is ") + c.text + ", CT 7.10\n")
        << "mode text \"" << c.text << "\"";
  }
}

}  // namespace
