#include "driver/convert_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/ct_logs.h"
#include "tests/expected_lines.h"
#include "tests/profiles.h"
#include "tests/temp_files.h"

namespace {

// ---------------------------------------------------------------------------
// Files

struct Conversion {
  std::string output;
  std::string progress;
};

// Writes `log` to a file, opens it for binary reading, sets it at offset
// `start` and converts its records with the reader for `version`.
Conversion convert(int version, const LogProfile& profile, const std::string& log, long start) {
  Conversion result;
  const TempLog logFile(log);
  const TempFile output("output");
  const TempFile progress("progress");
  std::FILE* in = std::fopen(logFile.path().c_str(), "rb");
  EXPECT_NE(in, nullptr);
  EXPECT_NE(output.get(), nullptr);
  EXPECT_NE(progress.get(), nullptr);
  if (in != nullptr && output.get() != nullptr && progress.get() != nullptr) {
    std::fseek(in, start, SEEK_SET);
    if (version == 7) {
      convertV7Records(in, output.get(), profile, progress.get());
    } else {
      convertV8Records(in, output.get(), profile, progress.get());
    }
    result.output = readAll(output.get());
    result.progress = readAll(progress.get());
  }
  if (in != nullptr) std::fclose(in);
  return result;
}

// ---------------------------------------------------------------------------
// Records

// These logs keep 0 in the bytes of a version 8/9 record that no field uses.
constexpr char kUnusedZero = '\0';

// A CQWW QSO on 20 m in CW at 1994-07-21 00:00:00 UTC, exchange (zone) 14.
Qso cqwwQso(const std::string& call) {
  // A record, its fields in the order of the log's bytes:
  // clang-format off
  return {.call = call, .exchange = "14", .band = 4, .mode = 1, .received = 599,
          .frequency1 = 14025500, .time = 774748800};
  // clang-format on
}

// Its line. Version 8/9 times are seven hours earlier than stored.
//   date and time, 10 blanks, call in 11, " 14.025", "CW ", "599", "599",
//   28 blanks, empty exchange column of 16, "14" in the zone column,
//   2 blanks, empty locator column of 6, CR LF.
std::string cqwwLine(int version, const std::string& call) {
  const std::string time = version == 7 ? "1994072100:00" : "1994072017:00";
  return time + std::string(10, ' ') + call + std::string(11 - call.size(), ' ') +
         " 14.025CW 599599" + std::string(28 + 16, ' ') + "14" + std::string(2 + 6, ' ') + "\r\n";
}

std::string callNumber(int i) {
  char call[8];
  std::snprintf(call, sizeof call, "Q%05d", i);
  return call;
}

// `count` CQWW records with the calls Q00001, Q00002, ..., in that order.
std::string cqwwRecords(int version, int count) {
  std::string log;
  for (int i = 1; i <= count; ++i) {
    const Qso q = cqwwQso(callNumber(i));
    log += version == 7 ? v7Record(q) : v8Record(q, kUnusedZero);
  }
  return log;
}

std::string cqwwLines(int version, int count) {
  std::string lines;
  for (int i = 1; i <= count; ++i) lines += cqwwLine(version, callNumber(i));
  return lines;
}

// The progress messages for `count` records: one per kProgressInterval,
// then the total.
std::string progressFor(int count) {
  constexpr int kInterval = static_cast<int>(kProgressInterval);
  std::string text;
  char message[32];
  for (int i = kInterval; i <= count; i += kInterval) {
    std::snprintf(message, sizeof message, "\r%4d QSOs converted", i);
    text += message;
  }
  std::snprintf(message, sizeof message, "\r%4d QSOs converted\n", count);
  return text + message;
}

constexpr LogProfile kCqwwV8 = profileOf(8, "CQWW", 1);
constexpr LogProfile kCqwwV9 = profileOf(9, "CQWW", 1);
constexpr LogProfile kCqwwV7 = profileOf(7, "CQWW", 1);
constexpr LogProfile kDxpnV8 = profileOf(8, "DXPN", 1);

// Three DXPN QSOs; the second is on band code 10, which is not written.
std::string dxpnWithSkippedBand() {
  // Records, their fields in the order of the log's bytes:
  // clang-format off
  return v8Record({.call = "K1ABC", .exchange = "14", .band = 5, .mode = 1, .received = 599,
                   .frequency1 = 14025500, .time = 774748800},
                  kUnusedZero) +
         v8Record({.call = "K2SKIP", .exchange = "14", .band = 10, .mode = 1, .received = 599,
                   .frequency1 = 14025500, .time = 774748800},
                  kUnusedZero) +
         v8Record({.call = "K3XYZ", .exchange = "14", .band = 5, .mode = 1, .received = 599,
                   .frequency1 = 14025500, .time = 774748800},
                  kUnusedZero);
  // clang-format on
}

// The lines of the first and third: no exchange column at all.
std::string dxpnLines() {
  const std::string tail = " 14.025CW 599599" + std::string(28 + 16 + 2 + 2 + 6, ' ') + "\r\n";
  return "1994072017:00          K1ABC      " + tail + "1994072017:00          K3XYZ      " + tail;
}

// ---------------------------------------------------------------------------
// Whole logs

// The cases below spell out the messages of a log's counts, and the reads
// its records take, for a message every 100 records and reads of 4096.
static_assert(kProgressInterval == 100 && kRecordsPerRead == 4096,
              "the cases below are written for a message every 100 records and reads of 4096");

struct ReaderCase {
  const char* name;
  int version;  // 7 or 8 picks the reader
  LogProfile profile;
  std::string log;
  long start;  // offset of the first record
  std::string output;
  std::string progress;
};

TEST(RecordReaders, Logs) {
  const std::string fragment(20, 'F');
  // Laid out by hand, a case to a line or two, each field where the eye looks for it:
  // clang-format off
  const ReaderCase kCases[] = {
      // Version 8/9.
      {"v8 no records", 8, kCqwwV8, "", 0, "", "\r   0 QSOs converted\n"},
      {"v8 one record", 8, kCqwwV8, v8Record(cqwwQso("N0CALL"), kUnusedZero), 0,
       "1994072017:00          N0CALL      14.025CW 599599" + std::string(44, ' ') + "14" +
           std::string(8, ' ') + "\r\n",
       "\r   1 QSOs converted\n"},
      {"v9 records in file order", 8, kCqwwV9,
       v8Record(cqwwQso("K3LR"), kUnusedZero) + v8Record(cqwwQso("N0CALL"), kUnusedZero) +
           v8Record(cqwwQso("W1AW"), kUnusedZero),
       0, cqwwLine(9, "K3LR") + cqwwLine(9, "N0CALL") + cqwwLine(9, "W1AW"),
       "\r   3 QSOs converted\n"},
      {"v8 after the header", 8, kCqwwV8, std::string(1024, 'H') + cqwwRecords(8, 3), 1024,
       cqwwLines(8, 3), "\r   3 QSOs converted\n"},
      {"v8 200 records", 8, kCqwwV8, cqwwRecords(8, 200), 0, cqwwLines(8, 200),
       "\r 100 QSOs converted\r 200 QSOs converted\r 200 QSOs converted\n"},
      {"v8 250 records", 8, kCqwwV8, cqwwRecords(8, 250), 0, cqwwLines(8, 250),
       "\r 100 QSOs converted\r 200 QSOs converted\r 250 QSOs converted\n"},
      {"v8 99 records", 8, kCqwwV8, cqwwRecords(8, 99), 0, cqwwLines(8, 99),
       "\r  99 QSOs converted\n"},
      // A partial record at the end is dropped.
      {"v8 trailing 20-byte fragment", 8, kCqwwV8, cqwwRecords(8, 2) + fragment, 0,
       cqwwLines(8, 2), "\r   2 QSOs converted\n"},
      {"v8 only a 49-byte fragment", 8, kCqwwV8, std::string(49, 'F'), 0, "",
       "\r   0 QSOs converted\n"},
      // A record whose band is not written still counts.
      {"v8 band skipped but counted", 8, kDxpnV8, dxpnWithSkippedBand(), 0, dxpnLines(),
       "\r   3 QSOs converted\n"},
      // Around the reader's buffer of 4096 records.
      {"v8 4096 records", 8, kCqwwV8, cqwwRecords(8, 4096), 0, cqwwLines(8, 4096),
       progressFor(4096)},
      {"v8 4097 records", 8, kCqwwV8, cqwwRecords(8, 4097), 0, cqwwLines(8, 4097),
       progressFor(4097)},
      {"v8 8195 records and a fragment", 8, kCqwwV8, cqwwRecords(8, 4096 * 2 + 3) + fragment, 0,
       cqwwLines(8, 4096 * 2 + 3), progressFor(4096 * 2 + 3)},

      // Version 7.
      {"v7 no records", 7, kCqwwV7, "", 0, "", "\r   0 QSOs converted\n"},
      {"v7 five records after the header", 7, kCqwwV7,
       std::string(398, 'H') + cqwwRecords(7, 5), 398, cqwwLines(7, 5),
       "\r   5 QSOs converted\n"},
      {"v7 trailing 36-byte fragment", 7, kCqwwV7, cqwwRecords(7, 5) + std::string(36, 'F'), 0,
       cqwwLines(7, 5), "\r   5 QSOs converted\n"},
      {"v7 250 records", 7, kCqwwV7, cqwwRecords(7, 250), 0, cqwwLines(7, 250),
       "\r 100 QSOs converted\r 200 QSOs converted\r 250 QSOs converted\n"},
      {"v7 8195 records", 7, kCqwwV7, cqwwRecords(7, 4096 * 2 + 3), 0,
       cqwwLines(7, 4096 * 2 + 3), progressFor(4096 * 2 + 3)},
  };
  // clang-format on
  for (const ReaderCase& c : kCases) {
    const Conversion r = convert(c.version, c.profile, c.log, c.start);
    EXPECT_SAME_LINES(r.output, c.output) << c.name;
    EXPECT_EQ(r.progress, c.progress) << c.name;
  }
}

TEST(RecordReaders, V7LogOfFiveRecords) {
  // The 398-byte header and five 37-byte records: 583 bytes.
  const std::string log = std::string(398, '\0') + v7Record(cqwwQso("N0CALL")) +
                          v7Record(cqwwQso("K1ABC")) + v7Record(cqwwQso("W1AW")) +
                          v7Record(cqwwQso("DL1ABC")) + v7Record(cqwwQso("OH2BH"));
  ASSERT_EQ(log.size(), 583u);

  const Conversion r = convert(7, kCqwwV7, log, 398);

  std::size_t lines = 0;
  for (std::size_t at = r.output.find("\r\n"); at != std::string::npos;
       at = r.output.find("\r\n", at + 2)) {
    ++lines;
  }
  EXPECT_EQ(lines, 5u);
  // Version 7 times are not shifted.
  EXPECT_SAME_LINES(r.output.substr(0, 106), "1994072100:00          N0CALL      14.025CW 599599" +
                                                 std::string(44, ' ') + "14" + std::string(8, ' ') +
                                                 "\r\n");
  EXPECT_SAME_LINES(r.output.substr(std::size_t{4} * 106, 106), cqwwLine(7, "OH2BH"));
  EXPECT_EQ(r.progress, "\r   5 QSOs converted\n");
}

TEST(RecordReaders, LongLogEveryRecordOnce) {
  // More records than one buffer holds, with a record of its own at each
  // buffer's edges.
  const int count = 4096 * 2 + 3;
  const Conversion r = convert(8, kCqwwV8, cqwwRecords(8, count), 0);

  ASSERT_EQ(r.output.size(), static_cast<std::size_t>(count) * 106);
  for (int i : {1, 4095, 4096, 4097, 8192, 8193, count}) {
    EXPECT_SAME_LINES(r.output.substr(static_cast<std::size_t>(i - 1) * 106, 106),
                      cqwwLine(8, callNumber(i)))
        << "record " << i;
  }
  EXPECT_EQ(r.progress.substr(r.progress.size() - 41),
            "\r8100 QSOs converted\r8195 QSOs converted\n");
}

// A failed write ends the conversion: nothing more of the log is read, and
// the count says what was read up to then (the first read's records), not
// the whole log. The output is a file open for reading only, whose every
// write fails.
TEST(RecordReaders, StopReadingAfterAFailedWrite) {
  const int count = 10000;  // two reads and more
  for (const int version : {7, 8}) {
    const std::size_t recordSize = version == 7 ? kRecordSizeV7 : kRecordSizeV8;
    const TempLog logFile(cqwwRecords(version, count));
    const TempLog outputFile("");
    const TempFile progress("progress");
    std::FILE* in = std::fopen(logFile.path().c_str(), "rb");
    std::FILE* output = std::fopen(outputFile.path().c_str(), "rb");
    ASSERT_TRUE(in != nullptr && output != nullptr && progress.get() != nullptr);
    const char probe = 'x';
    if (std::fwrite(&probe, 1, 1, output) == 1 && std::fflush(output) == 0 &&
        std::ferror(output) == 0) {
      std::fclose(in);
      std::fclose(output);
      GTEST_SKIP() << "a write to a file open for reading does not fail here";
    }
    std::clearerr(output);

    if (version == 7) {
      convertV7Records(in, output, kCqwwV7, progress.get());
    } else {
      convertV8Records(in, output, kCqwwV8, progress.get());
    }
    const bool writeFailed = std::ferror(output) != 0;
    const long readUpTo = std::ftell(in);
    std::fclose(output);
    std::fclose(in);

    EXPECT_TRUE(writeFailed) << "version " << version;
    EXPECT_EQ(readUpTo, static_cast<long>(kRecordsPerRead * recordSize)) << "version " << version;
    const std::string messages = readAll(progress.get());
    EXPECT_EQ(messages.substr(messages.rfind('\r')), "\r4096 QSOs converted\n")
        << "version " << version;
  }
}

#ifdef __GLIBC__
// The bytes of each write to a stream that counts them.
std::vector<std::string> writesOf(const std::function<void(std::FILE*)>& writer) {
  std::vector<std::string> writes;
  cookie_io_functions_t functions = {};
  functions.write = [](void* cookie, const char* bytes, std::size_t size) -> ssize_t {
    static_cast<std::vector<std::string>*>(cookie)->emplace_back(bytes, size);
    return static_cast<ssize_t>(size);
  };
  std::FILE* stream = fopencookie(&writes, "w", functions);
  EXPECT_NE(stream, nullptr);
  if (stream == nullptr) return writes;
  // Buffered as the program buffers standard error (driver/main.cpp).
  std::setvbuf(stream, nullptr, _IOFBF, kMaxProgressBytesPerRead);
  writer(stream);
  std::fclose(stream);
  return writes;
}

// "\r%4d QSOs converted" for `first`, `first` + kProgressInterval, ... up to
// `last`.
std::string progressFrom(int first, int last) {
  std::string text;
  char message[32];
  for (int i = first; i <= last; i += static_cast<int>(kProgressInterval)) {
    std::snprintf(message, sizeof message, "\r%4d QSOs converted", i);
    text += message;
  }
  return text;
}
#endif

TEST(RecordReaders, ProgressGoesOutInOneWritePerBlock) {
#ifdef __GLIBC__
  // 12,000 records: two blocks of 4096 and one of 3808. The count goes out
  // after each block, whole, in one write, even to a buffered stream; then
  // the total.
  const TempLog logFile(cqwwRecords(8, 12000));
  const TempFile output("output");
  std::FILE* in = std::fopen(logFile.path().c_str(), "rb");
  ASSERT_NE(in, nullptr);
  ASSERT_NE(output.get(), nullptr);
  const std::vector<std::string> writes =
      writesOf([&](std::FILE* progress) { convertV8Records(in, output.get(), kCqwwV8, progress); });
  std::fclose(in);
  const std::vector<std::string> expected = {
      progressFrom(100, 4000),
      progressFrom(4100, 8100),
      progressFrom(8200, 12000),
      "\r12000 QSOs converted\n",
  };
  EXPECT_EQ(writes, expected);
#else
  GTEST_SKIP() << "no stream here that counts its writes (glibc's fopencookie)";
#endif
}

// ---------------------------------------------------------------------------
// The whole log

// A log whose every read fails: a file open for appending only, so that the
// header reader meets a read error at once.
TEST(ConvertLog, ReadsNoRecordAfterAReadErrorInTheHeader) {
  const TempLog logFile(std::string(2000, 'x'));
  const TempFile output("output");
  const TempFile console("console");
  const TempFile progress("progress");
  std::FILE* log = std::fopen(logFile.path().c_str(), "ab");
  ASSERT_NE(log, nullptr) << logFile.path();
  // Windows' C runtime comes back short with no error: a read error cannot
  // be made this way there. The code under test is the same on every host.
  char probe;
  if (std::fread(&probe, 1, 1, log) == 0 && std::ferror(log) == 0) {
    std::fclose(log);
    GTEST_SKIP() << "no read error from a file opened for appending";
  }
  std::clearerr(log);
  ASSERT_TRUE(output.get() != nullptr && console.get() != nullptr && progress.get() != nullptr);

  const LogProfile profile = convertLog(log, output.get(), console.get(), progress.get());
  const bool readError = std::ferror(log) != 0;
  std::fclose(log);

  EXPECT_TRUE(readError);
  // Nothing was read, so the header is taken for an empty version 7 one.
  EXPECT_EQ(profile.version, 7);
  EXPECT_EQ(readAll(console.get()), "Contest is , Operator is , Mode is , CT \n");
  // No record reader ran: no lines and no count, not even "0 QSOs converted".
  EXPECT_EQ(readAll(output.get()), "");
  EXPECT_EQ(readAll(progress.get()), "");
  EXPECT_EQ(logFile.bytes(), std::string(2000, 'x'));
}

}  // namespace
