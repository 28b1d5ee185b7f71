// Logs a user may pick whatever their bytes: every prefix of valid logs, and
// headers and records built to break the reader. Each log is converted as the
// driver converts it (a file opened for binary reading, then convertLog) and
// must give the expected profile, information line, output lines and record
// count, with the log's bytes unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "driver/convert_log.h"
#include "tests/ct_logs.h"
#include "tests/expected_lines.h"
#include "tests/profiles.h"
#include "tests/temp_files.h"

namespace {

// ---------------------------------------------------------------------------
// Files and conversion

// The files a conversion writes to, opened once and shared by all the
// conversions of a test: each reads back only what it added.
struct Sinks {
  TempFile output{"output"};
  TempFile console{"console"};
  TempFile progress{"progress"};

  bool open() const {
    return output.get() != nullptr && console.get() != nullptr && progress.get() != nullptr;
  }
};

long endOf(std::FILE* file) {
  std::fseek(file, 0, SEEK_END);
  return std::ftell(file);
}

// What was written to `file` from `start` on; leaves the file at its end.
std::string writtenSince(std::FILE* file, long start) {
  std::string bytes;
  std::fflush(file);
  std::fseek(file, start, SEEK_SET);
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  std::fseek(file, 0, SEEK_END);
  return bytes;
}

struct Conversion {
  LogProfile profile;
  std::string console;   // the information line
  std::string output;    // the lines
  std::string progress;  // the record count
  bool readError = false;
};

// Converts the log at `path` as the driver does.
Conversion convert(const std::string& path, const Sinks& sinks) {
  Conversion result;
  std::FILE* log = std::fopen(path.c_str(), "rb");
  if (log == nullptr || !sinks.open()) {
    ADD_FAILURE() << "could not open the log or a temporary file";
    if (log != nullptr) std::fclose(log);
    return result;
  }
  const long output = endOf(sinks.output.get());
  const long console = endOf(sinks.console.get());
  const long progress = endOf(sinks.progress.get());

  result.profile = convertLog(log, sinks.output.get(), sinks.console.get(), sinks.progress.get());
  result.readError = std::ferror(log) != 0;
  std::fclose(log);

  result.output = writtenSince(sinks.output.get(), output);
  result.console = writtenSince(sinks.console.get(), console);
  result.progress = writtenSince(sinks.progress.get(), progress);
  return result;
}

int failures() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// The closing progress message for `records` records read.
std::string finalCount(int records) {
  char text[64];
  std::snprintf(text, sizeof text, "\r%4d QSOs converted\n", records);
  return text;
}

// ---------------------------------------------------------------------------
// Field values

// 1994-07-21 00:00:00 UTC; versions 8 and 9 write it seven hours earlier.
constexpr std::int32_t kJuly21 = 774748800;
constexpr std::int32_t kMinTime = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMaxTime = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kMaxHertz = std::numeric_limits<std::uint32_t>::max();

// ---------------------------------------------------------------------------
// Every prefix of a valid log

// From `length` bytes on (until the next entry), a prefix of the log gets
// `profile`.
struct ProfileFrom {
  std::size_t length;
  LogProfile profile;
};

struct TruncationCase {
  const char* name;
  std::string log;
  std::size_t firstRecord;  // offset of the first QSO record
  std::size_t recordSize;
  std::vector<ProfileFrom> profiles;
  std::vector<std::string> lines;  // by record; empty for a record that writes nothing
};

// Before the version text's "8." or "9." is whole, a log is read as version 7:
// the header it then reads is all NUL past the end of the file, so no contest
// or mode name is found, and a file that short holds no version 7 record.
const LogProfile kShortLog = {.version = 7, .contest = 12, .mode = kModeNotNamed};

std::vector<TruncationCase> truncationCases() {
  // Laid out by hand, a case to a line or two, each field where the eye looks for it:
  // clang-format off
  return {
      // Version 7 "SS" in SSB: default reports, the exchange column.
      {"version 7 SS",
       v7Header("7.26", "N0OP", "SS", "SSB") +
           v7Record({.call = "K1AR", .exchange = "A 72", .band = 4, .mode = 0, .received = 123,
                     .frequency1 = 14250000, .time = kJuly21}) +
           v7Record({.call = "W1AW", .exchange = "Q 99 CT", .band = 1, .mode = 1, .received = 5,
                     .frequency1 = 1830500, .time = kJuly21 + 3600}) +
           v7Record({.call = "VE3XYZ", .exchange = "B 01", .band = 6, .mode = 2, .flags = 2,
                     .frequency1 = 14000000, .frequency2 = 28450000, .time = kJuly21 + 86399}) +
           v7Record({.call = "N6TR", .exchange = "M 12", .band = 3, .mode = 1, .frequency1 = 0,
                     .time = 0}),
       398,
       37,
       {{0, kShortLog},
        // "SS" whole at 162 and 163; the mode text "SSB" whole at 167 to 169.
        {164, {.version = 7, .contest = 7, .mode = kModeNotNamed}},
        {170, {.version = 7, .contest = 7, .mode = 2}}},
       {expectedLine("1994072100:00", "K1AR       ", " 14.250", "SSB", "59 ", "59 ",
                     "A 72            ", kNoZone, kNoLocator),
        expectedLine("1994072101:00", "W1AW       ", "  1.830", "CW ", "599", "599",
                     "Q 99 CT         ", kNoZone, kNoLocator),
        expectedLine("1994072123:59", "VE3XYZ     ", " 28.450", "SSB", "59 ", "59 ",
                     "B 01            ", kNoZone, kNoLocator),
        expectedLine("1970010100:00", "N6TR       ", "  7.025", "CW ", "599", "599",
                     "M 12            ", kNoZone, kNoLocator)}},

      // Version 8 "VHF" in RTY: the locator column, mode 3 written FM.
      {"version 8 VHF",
       v8Header("8.05", "K2XYZ", 8, 3) +
           v8Record({.call = "W2SZ", .exchange = "FN32ll", .band = 2, .mode = 0, .received = 59,
                     .frequency1 = 144200000, .time = kJuly21}) +
           v8Record({.call = "K1TEO", .exchange = "FN31", .band = 12, .mode = 2, .received = 57,
                     .frequency1 = 0, .time = kJuly21 + 60}) +
           v8Record({.call = "VE1SMU/R", .exchange = "FN74", .band = 6, .mode = 1,
                     .received = 599, .frequency1 = 1296125000, .time = kJuly21 + 120}) +
           v8Record({.call = "N2NT", .exchange = "FN20xr", .band = 0, .mode = 0, .received = 59,
                     .frequency1 = 0, .time = kJuly21 + 180}),
       1024,
       50,
       {{0, kShortLog},
        // "8." whole at 32 and 33. The contest byte 256 and mode byte 257
        // lie beyond shorter prefixes and count as 0: CQWW, the zone column.
        {34, {.version = 8, .contest = 0, .mode = 0}},
        {257, {.version = 8, .contest = 8, .mode = 0}},
        {258, {.version = 8, .contest = 8, .mode = 3}}},
       {expectedLine("1994072017:00", "W2SZ       ", "144.200", "FM ", "59 ", "59 ", kNoExchange,
                     kNoZone, "FN32ll"),
        expectedLine("1994072017:01", "K1TEO      ", "300000.0", "SSB", "59 ", "57 ", kNoExchange,
                     kNoZone, "FN31  "),
        expectedLine("1994072017:02", "VE1SMU/R   ", "1296.12", "CW ", "599", "599", kNoExchange,
                     kNoZone, "FN74  "),
        expectedLine("1994072017:03", "N2NT       ", "  0.000", "FM ", "59 ", "59 ", kNoExchange,
                     kNoZone, "FN20xr")}},

      // Version 9 "FD" in CW: the exchange column, default reports, band
      // code 16 skipped.
      {"version 9 FD",
       v9Header("CT 9.10", "W1AW", 9, 1) +
           v8Record({.call = "K1KI", .exchange = "3A", .band = 6, .mode = 0, .received = 3,
                     .frequency1 = 14030000, .time = kJuly21}) +
           v8Record({.call = "W3LPL", .exchange = "2B", .band = 16, .mode = 1,
                     .frequency1 = 14030000, .time = kJuly21 + 3600}) +
           v8Record({.call = "AA1ZZ", .exchange = "1D", .band = 3, .mode = 2,
                     .frequency1 = 3800000, .time = kJuly21 + 7200}) +
           v8Record({.call = "KB1XYZ", .exchange = "12F", .band = 12, .mode = 0,
                     .frequency1 = 0, .time = kJuly21 + 10800}),
       4096,
       50,
       {{0, kShortLog},
        // "9." whole at 35 and 36.
        {37, {.version = 9, .contest = 0, .mode = 0}},
        {257, {.version = 9, .contest = 9, .mode = 0}},
        {258, {.version = 9, .contest = 9, .mode = 1}}},
       {expectedLine("1994072017:00", "K1KI       ", " 14.030", "CW ", "599", "599",
                     "3A              ", kNoZone, kNoLocator),
        "",
        expectedLine("1994072019:00", "AA1ZZ      ", "  3.800", "SSB", "59 ", "59 ",
                     "1D              ", kNoZone, kNoLocator),
        expectedLine("1994072020:00", "KB1XYZ     ", "144.100", "CW ", "599", "599",
                     "12F             ", kNoZone, kNoLocator)}},
  };
  // clang-format on
}

TEST(HostileLogs, EveryPrefixOfAValidLog) {
  for (const TruncationCase& c : truncationCases()) {
    ASSERT_EQ(c.log.size(), c.firstRecord + c.lines.size() * c.recordSize) << c.name;
    TempLog file(c.log);
    Sinks sinks;
    const int failuresBefore = failures();
    // One file, cut shorter and shorter.
    for (std::size_t length = c.log.size() + 1; length-- > 0;) {
      std::filesystem::resize_file(file.path(), length);
      const Conversion result = convert(file.path(), sinks);

      LogProfile expectedProfile{};
      for (const ProfileFrom& p : c.profiles) {
        if (p.length <= length) expectedProfile = p.profile;
      }
      const std::size_t records =
          length >= c.firstRecord ? (length - c.firstRecord) / c.recordSize : 0;
      std::string expectedOutput;
      for (std::size_t i = 0; i < records; ++i) expectedOutput += c.lines[i];

      EXPECT_EQ(describe(result.profile), describe(expectedProfile))
          << c.name << ", cut at " << length;
      EXPECT_SAME_LINES(result.output, expectedOutput) << c.name << ", cut at " << length;
      EXPECT_EQ(result.progress, finalCount(static_cast<int>(records)))
          << c.name << ", cut at " << length;
      EXPECT_EQ(result.console.rfind("Contest is ", 0), 0u) << c.name << ", cut at " << length;
      EXPECT_EQ(result.console.find('\n'), result.console.size() - 1)
          << c.name << ", cut at " << length;
      EXPECT_FALSE(result.readError) << c.name << ", cut at " << length;
      EXPECT_EQ(file.bytes(), c.log.substr(0, length)) << c.name << ", cut at " << length;
      if (failures() != failuresBefore) break;  // one length tells the story
    }
  }
}

// ---------------------------------------------------------------------------
// Hostile headers and records

struct HostileCase {
  const char* name;
  std::string log;
  LogProfile profile;
  std::string console;
  std::string output;
  int records;  // in the closing count
};

// A log without a single NUL: 1024 bytes of 0xFF. No "8." or "9." at 32, so
// version 7; every version 7 text runs to the end of its 398-byte header and
// names nothing. The 626 bytes after it are 16 records of 0xFF and 34 bytes
// more: received -1, both frequencies 4294967295 Hz, time -1, band code 15
// (beyond the HF map: band 0, no default frequency), mode 15 (no name, report
// 0), a call of 14 bytes 0xFF.
std::string allFfLine() {
  return expectedLine("1969123123:59", std::string(14, '\xff'), "4294.97", "   ", "0  ", "0  ",
                      kNoExchange, kNoZone, kNoLocator);
}
std::string sixteenAllFfLines() {
  std::string lines;
  for (int i = 0; i < 16; ++i) lines += allFfLine();
  return lines;
}

// A version 8 header without a single NUL: 'Z' everywhere but "8." at 32, so
// contest and mode are 'Z' (90), and both texts run to the end of the block.
std::string zHeader() {
  std::string block(1024, 'Z');
  put(block, 32, "8.");
  return block;
}

// An ordinary 20 m CW QSO for headers under test.
// A record, its fields in the order of the log's bytes:
// clang-format off
const Qso kK1ar = {.call = "K1AR", .exchange = "5", .band = 4, .mode = 0, .received = 599,
                   .frequency1 = 14025000, .time = kJuly21};
// clang-format on

Qso withBand(Qso q, std::uint8_t band) {
  q.band = band;
  q.frequency1 = 0;
  return q;
}

Qso withTime(Qso q, std::int32_t time) {
  q.time = time;
  return q;
}

std::vector<HostileCase> hostileCases() {
  const std::string cqwwV8 = v8Header("8.05", "N0OP", 0, 1);
  const std::string cqwwConsole = "Contest is CQWW, Operator is N0OP, 8.05\n";
  const std::string cqwwV7 = v7Header("7.26", "N0OP", "CQWW", "CW");
  const std::string cqwwV7Console = "Contest is CQWW, Operator is N0OP, Mode is CW, CT 7.26\n";
  // A QSO on band 0 with 0 Hz: no default frequency, 0 written.
  auto band0Cqww = [](const char* time) {
    return expectedLine(time, "K1AR       ", "  0.000", "CW ", "599", "599", kNoExchange, " 5",
                        kNoLocator);
  };
  std::string pairs32;
  while (pairs32.size() < 32) pairs32 += "8.";

  // Laid out by hand, a case to a line or two, each field where the eye looks for it:
  // clang-format off
  return {
      // Shorter than 33 bytes: no version text at 32, so version 7.
      {"empty log", "", kShortLog, "Contest is , Operator is , Mode is , CT \n", "", 0},
      {"32 bytes of 8.", pairs32, kShortLog,
       "Contest is , Operator is 8.8.8.8.8.8., Mode is , CT 8.8.8.8.8.8.8.8.8.8.\n", "", 0},

      // No NUL anywhere.
      {"1024 bytes of 0xFF", std::string(1024, '\xff'), kShortLog,
       "Contest is " + std::string(236, '\xff') + ", Operator is " + std::string(378, '\xff') +
           ", Mode is " + std::string(231, '\xff') + ", CT " + std::string(386, '\xff') + "\n",
       sixteenAllFfLines(), 16},
      {"version 8 header of Z", zHeader() + v8Record(kK1ar),
       {.version = 8, .contest = 90, .mode = 90},
       "Contest is #90, Operator is " + std::string(976, 'Z') + ", 8." + std::string(990, 'Z') +
           "\n",
       expectedLine("1994072017:00", "K1AR       ", " 14.025", "   ", "0  ", "599", kNoExchange,
                    kNoZone, kNoLocator),
       1},

      // "8." before "9." in the text decides, wherever they stand: the record
      // at 1024 is read, not skipped with a version 9 block.
      {"9. and 8. in the version text", v8Header("CT 9.8.", "N0OP", 0, 1) + v8Record(kK1ar),
       {.version = 8, .contest = 0, .mode = 1},
       "Contest is CQWW, Operator is N0OP, CT 9.8.\n",
       expectedLine("1994072017:00", "K1AR       ", " 14.025", "CW ", "599", "599", kNoExchange,
                    " 5", kNoLocator),
       1},

      // Codes of 255 in the header: no contest name, no mode name, report 0,
      // no default frequency (0 Hz on 20 m stays 0), the stored report.
      {"contest and mode 255",
       v8Header("8.05", "N0OP", 255, 255) + v8Record(withBand(kK1ar, 4)) +
           v8Record({.call = "K1AR", .exchange = "5", .band = 255, .mode = 255, .received = 599,
                     .frequency1 = 14025000, .time = kJuly21}),
       {.version = 8, .contest = 255, .mode = 255},
       "Contest is #255, Operator is N0OP, 8.05\n",
       expectedLine("1994072017:00", "K1AR       ", "  0.000", "   ", "0  ", "599", kNoExchange,
                    kNoZone, kNoLocator) +
           expectedLine("1994072017:00", "K1AR       ", " 14.025", "   ", "0  ", "599", kNoExchange,
                        kNoZone, kNoLocator),
       2},
      {"version 9 contest and mode 255",
       v9Header("9.05", "N0OP", 255, 255) + v8Record(withBand(kK1ar, 4)),
       {.version = 9, .contest = 255, .mode = 255},
       "Contest is #255, Operator is N0OP, 9.05\n",
       expectedLine("1994072017:00", "K1AR       ", "  0.000", "   ", "0  ", "599", kNoExchange,
                    kNoZone, kNoLocator),
       1},

      // Version 7 mode texts that name no mode: mode 5, written like mode 0,
      // and "SS" receives its default report, 0 too. "RTTY" does not hold
      // "RTY".
      {"version 7 mode PH",
       v7Header("7.26", "N0OP", "SS", "PH") +
           v7Record({.call = "K1AR", .exchange = "A 72", .band = 4, .received = 59,
                     .frequency1 = 14250000, .time = kJuly21}) +
           v7Record({.call = "K1AR", .exchange = "A 72", .band = 4, .received = 59,
                     .frequency1 = 0, .time = kJuly21}),
       {.version = 7, .contest = 7, .mode = kModeNotNamed},
       "Contest is SS, Operator is N0OP, Mode is PH, CT 7.26\n",
       expectedLine("1994072100:00", "K1AR       ", " 14.250", "   ", "0  ", "0  ",
                    "A 72            ", kNoZone, kNoLocator) +
           expectedLine("1994072100:00", "K1AR       ", "  0.000", "   ", "0  ", "0  ",
                        "A 72            ", kNoZone, kNoLocator),
       2},
      {"version 7 mode RTTY", v7Header("7.26", "N0OP", "WAE", "RTTY"),
       {.version = 7, .contest = 10, .mode = kModeNotNamed},
       "Contest is WAE, Operator is N0OP, Mode is RTTY, CT 7.26\n",
       "", 0},
      // A contest text filling its 5 bytes runs on into the mode text.
      {"version 7 contest text into the mode text", v7Header("7.26", "N0OP", "XXXXX", "SSB"),
       {.version = 7, .contest = 7, .mode = 2},
       "Contest is XXXXXSSB, Operator is N0OP, Mode is SSB, CT 7.26\n", "", 0},

      // Texts that fill their fields without a NUL end with the field.
      {"version 8 call of 16 bytes, exchange of 8",
       cqwwV8 + v8Record({.call = "ABCDEFGHIJKLMNOP", .exchange = "12345678", .band = 4,
                          .mode = 1, .received = 599, .frequency1 = 14025000, .time = kJuly21}),
       {.version = 8, .contest = 0, .mode = 1}, cqwwConsole,
       expectedLine("1994072017:00", "ABCDEFGHIJKLMNOP", " 14.025", "CW ", "599", "599",
                    kNoExchange, "12345678", kNoLocator),
       1},
      {"version 7 call of 14 bytes, exchange of 7",
       v7Header("7.26", "N0OP", "A160", "CW") +
           v7Record({.call = "ABCDEFGHIJKLMN", .exchange = "1234567", .band = 1, .received = 599,
                     .frequency1 = 1830000, .time = kJuly21}),
       {.version = 7, .contest = 6, .mode = 1},
       "Contest is A160, Operator is N0OP, Mode is CW, CT 7.26\n",
       expectedLine("1994072100:00", "ABCDEFGHIJKLMN", "  1.830", "CW ", "599", "599",
                    "1234567         ", kNoZone, kNoLocator),
       1},
      // CR and LF are written as blanks: one QSO, one line.
      {"CR and LF in call and exchange",
       cqwwV8 + v8Record({.call = "AB\rCD\nEF", .exchange = "1\r\n", .band = 4, .mode = 1,
                          .received = 599, .frequency1 = 14025000, .time = kJuly21}),
       {.version = 8, .contest = 0, .mode = 1}, cqwwConsole,
       expectedLine("1994072017:00", "AB CD EF   ", " 14.025", "CW ", "599", "599", kNoExchange,
                    "1  ", kNoLocator),
       1},
      {"received report -32768",
       cqwwV8 + v8Record({.call = "K1AR", .exchange = "5", .band = 4, .mode = 1,
                          .received = std::numeric_limits<std::int16_t>::min(),
                          .frequency1 = 14025000, .time = kJuly21}),
       {.version = 8, .contest = 0, .mode = 1}, cqwwConsole,
       expectedLine("1994072017:00", "K1AR       ", " 14.025", "CW ", "599", "-32768", kNoExchange,
                    " 5", kNoLocator),
       1},

      // Times at the ends of the signed 32-bit range. Versions 8 and 9
      // subtract 25200 s with wrap-around: the earliest time becomes one of
      // 2038, and INT32_MIN + 25199 the latest.
      {"version 8 times at the ends of the range",
       cqwwV8 + v8Record(withTime(kK1ar, kMinTime)) + v8Record(withTime(kK1ar, kMaxTime)) +
           v8Record(withTime(kK1ar, kMinTime + 25199)) +
           v8Record(withTime(kK1ar, kMinTime + 25200)),
       {.version = 8, .contest = 0, .mode = 1}, cqwwConsole,
       expectedLine("2038011820:14", "K1AR       ", " 14.025", "CW ", "599", "599", kNoExchange,
                    " 5", kNoLocator) +
           expectedLine("2038011820:14", "K1AR       ", " 14.025", "CW ", "599", "599", kNoExchange,
                        " 5", kNoLocator) +
           expectedLine("2038011903:14", "K1AR       ", " 14.025", "CW ", "599", "599", kNoExchange,
                        " 5", kNoLocator) +
           expectedLine("1901121320:45", "K1AR       ", " 14.025", "CW ", "599", "599", kNoExchange,
                        " 5", kNoLocator),
       4},
      {"version 7 times at the ends of the range",
       cqwwV7 + v7Record(withTime(kK1ar, kMinTime)) + v7Record(withTime(kK1ar, kMaxTime)) +
           v7Record(withTime(kK1ar, -1)),
       {.version = 7, .contest = 0, .mode = 1}, cqwwV7Console,
       expectedLine("1901121320:45", "K1AR       ", " 14.025", "CW ", "599", "599", kNoExchange,
                    " 5", kNoLocator) +
           expectedLine("2038011903:14", "K1AR       ", " 14.025", "CW ", "599", "599", kNoExchange,
                        " 5", kNoLocator) +
           expectedLine("1969123123:59", "K1AR       ", " 14.025", "CW ", "599", "599", kNoExchange,
                        " 5", kNoLocator),
       3},

      // Frequencies of 0 and 4294967295 Hz: outside every band but 0, so the
      // default for band and mode; on band 0 there is none, the stored
      // frequency stays.
      {"frequencies 0 and 4294967295 Hz",
       cqwwV8 +
           v8Record({.call = "K1AR", .exchange = "5", .band = 4, .mode = 1, .received = 599,
                     .frequency1 = 0, .time = kJuly21}) +
           v8Record({.call = "K1AR", .exchange = "5", .band = 4, .mode = 2, .flags = 2,
                     .received = 59, .frequency1 = 14025000, .frequency2 = kMaxHertz,
                     .time = kJuly21}) +
           v8Record({.call = "K1AR", .exchange = "5", .band = 0, .mode = 1, .received = 599,
                     .frequency1 = 0, .time = kJuly21}) +
           v8Record({.call = "K1AR", .exchange = "5", .band = 0, .mode = 1, .received = 599,
                     .frequency1 = kMaxHertz, .time = kJuly21}),
       {.version = 8, .contest = 0, .mode = 1}, cqwwConsole,
       expectedLine("1994072017:00", "K1AR       ", " 14.025", "CW ", "599", "599", kNoExchange,
                    " 5", kNoLocator) +
           expectedLine("1994072017:00", "K1AR       ", " 14.200", "SSB", "59 ", "59 ", kNoExchange,
                        " 5", kNoLocator) +
           band0Cqww("1994072017:00") +
           expectedLine("1994072017:00", "K1AR       ", "4294.97", "CW ", "599", "599", kNoExchange,
                        " 5", kNoLocator),
       4},
      {"4294967295 Hz on the light band",
       v8Header("8.05", "N0OP", 8, 3) +
           v8Record({.call = "W2SZ", .exchange = "FN32ll", .band = 12, .mode = 0, .received = 59,
                     .frequency1 = kMaxHertz, .time = kJuly21}),
       {.version = 8, .contest = 8, .mode = 3},
       "Contest is VHF, Operator is N0OP, 8.05\n",
       expectedLine("1994072017:00", "W2SZ       ", "300000.0", "FM ", "59 ", "59 ", kNoExchange,
                    kNoZone, "FN32ll"),
       1},

      // Band codes at and far beyond the end of each map give band 0: with 0
      // Hz stored, 0 is written. A code read from outside the map would be
      // some band with a default frequency.
      {"HF map, codes 7 and 255",
       cqwwV8 + v8Record(withBand(kK1ar, 7)) + v8Record(withBand(kK1ar, 255)),
       {.version = 8, .contest = 0, .mode = 1}, cqwwConsole,
       band0Cqww("1994072017:00") + band0Cqww("1994072017:00"), 2},
      {"HF map, version 7 code 15",
       cqwwV7 + v7Record(withBand(kK1ar, 15)),
       {.version = 7, .contest = 0, .mode = 1},
       cqwwV7Console,
       band0Cqww("1994072100:00"), 1},
      {"FD map of versions 7 and 8, codes 14 and 255",
       v8Header("8.05", "N0OP", 9, 1) + v8Record(withBand(kK1ar, 14)) +
           v8Record(withBand(kK1ar, 255)),
       {.version = 8, .contest = 9, .mode = 1},
       "Contest is FD, Operator is N0OP, 8.05\n",
       expectedLine("1994072017:00", "K1AR       ", "  0.000", "CW ", "599", "599",
                    "5               ", kNoZone, kNoLocator) +
           expectedLine("1994072017:00", "K1AR       ", "  0.000", "CW ", "599", "599",
                        "5               ", kNoZone, kNoLocator),
       2},
      {"FD map of versions 7 and 8, version 7 code 15",
       v7Header("7.26", "N0OP", "FD", "CW") + v7Record(withBand(kK1ar, 15)),
       {.version = 7, .contest = 9, .mode = 1},
       "Contest is FD, Operator is N0OP, Mode is CW, CT 7.26\n",
       expectedLine("1994072100:00", "K1AR       ", "  0.000", "CW ", "599", "599",
                    "5               ", kNoZone, kNoLocator),
       1},
      {"FD map of version 9, codes 18 and 255",
       v9Header("9.05", "N0OP", 9, 1) + v8Record(withBand(kK1ar, 18)) +
           v8Record(withBand(kK1ar, 255)),
       {.version = 9, .contest = 9, .mode = 1},
       "Contest is FD, Operator is N0OP, 9.05\n",
       expectedLine("1994072017:00", "K1AR       ", "  0.000", "CW ", "599", "599",
                    "5               ", kNoZone, kNoLocator) +
           expectedLine("1994072017:00", "K1AR       ", "  0.000", "CW ", "599", "599",
                        "5               ", kNoZone, kNoLocator),
       2},
      {"DXPN map, codes 11 and 255",
       v8Header("8.05", "N0OP", 11, 1) + v8Record(withBand(kK1ar, 11)) +
           v8Record(withBand(kK1ar, 255)),
       {.version = 8, .contest = 11, .mode = 1},
       "Contest is DXPN, Operator is N0OP, 8.05\n",
       expectedLine("1994072017:00", "K1AR       ", "  0.000", "CW ", "599", "599", kNoExchange,
                    kNoZone, kNoLocator) +
           expectedLine("1994072017:00", "K1AR       ", "  0.000", "CW ", "599", "599", kNoExchange,
                        kNoZone, kNoLocator),
       2},
      {"VHF map, codes 13 and 255",
       v8Header("8.05", "N0OP", 15, 1) + v8Record(withBand(kK1ar, 13)) +
           v8Record(withBand(kK1ar, 255)),
       {.version = 8, .contest = 15, .mode = 1},
       "Contest is VHFS, Operator is N0OP, 8.05\n",
       expectedLine("1994072017:00", "K1AR       ", "  0.000", "CW ", "599", "599", kNoExchange,
                    kNoZone, "5     ") +
           expectedLine("1994072017:00", "K1AR       ", "  0.000", "CW ", "599", "599", kNoExchange,
                        kNoZone, "5     "),
       2},
      {"VHF map, version 7 code 13",
       v7Header("7.26", "N0OP", "VHF", "CW") + v7Record(withBand(kK1ar, 13)),
       {.version = 7, .contest = 8, .mode = 1},
       "Contest is VHF, Operator is N0OP, Mode is CW, CT 7.26\n",
       expectedLine("1994072100:00", "K1AR       ", "  0.000", "CW ", "599", "599", kNoExchange,
                    kNoZone, "5     "),
       1},
      // "AR10" has no map: band 10 m whatever the code, and its default.
      {"AR10 code 255",
       v8Header("8.05", "N0OP", 5, 1) + v8Record(withBand(kK1ar, 255)),
       {.version = 8, .contest = 5, .mode = 1},
       "Contest is AR10, Operator is N0OP, 8.05\n",
       expectedLine("1994072017:00", "K1AR       ", " 28.025", "CW ", "599", "599",
                    "5               ", kNoZone, kNoLocator),
       1},
  };
  // clang-format on
}

TEST(HostileLogs, HeadersAndRecords) {
  Sinks sinks;
  for (const HostileCase& c : hostileCases()) {
    TempLog file(c.log);
    const Conversion result = convert(file.path(), sinks);
    EXPECT_EQ(describe(result.profile), describe(c.profile)) << c.name;
    EXPECT_EQ(result.console, c.console) << c.name;
    EXPECT_SAME_LINES(result.output, c.output) << c.name;
    EXPECT_EQ(result.progress, finalCount(c.records)) << c.name;
    EXPECT_FALSE(result.readError) << c.name;
    EXPECT_EQ(file.bytes(), c.log) << c.name;
  }
}

}  // namespace
