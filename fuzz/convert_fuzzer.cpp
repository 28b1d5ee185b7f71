// libFuzzer target: arbitrary bytes taken as a whole CT log and converted by
// convertLog, the driver's own conversion: the header reader, then the record
// reader for the version it finds, each record through the line writer.
//
// Beyond the sanitizers' own checks, every run must keep these promises, or
// it aborts as a finding:
//   - the log's bytes are the same after the conversion as before;
//   - the profile has version 7, 8 or 9;
//   - the line describing the log is one line: "Contest is " first, a line
//     feed last and no other control byte;
//   - the output is nothing but whole lines, each ending in CR LF with no
//     other control byte (0x00 to 0x1F, DEL) in it, at least as long as a
//     line of values within their widths and no longer than the line
//     writer's buffer, each starting with a date and time "yyyymmddhh:mm"
//     between 1901 and 2038;
//   - there are no more lines than whole records after the header.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ctlog/log_header.h"
#include "driver/convert_log.h"
#include "output/qso_line.h"

namespace {

std::FILE* progress = nullptr;

void check(bool condition, const char* promise) {
  if (condition) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

void checkLine(const char* line, std::size_t length) {
  check(length >= kQsoLineWidth + 2, "a line is shorter than its columns");
  check(length <= kMaxQsoLineSize, "a line is longer than the line buffer");
  check(line[length - 2] == '\r', "a line does not end in CR LF");
  for (std::size_t i = 0; i + 2 < length; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    check(c >= 0x20 && c != 0x7f, "a line holds a control byte before its CR LF");
  }
  for (std::size_t i = 0; i < 13; ++i) {
    check(i == 10 ? line[i] == ':' : isDigit(line[i]), "a line does not start with yyyymmddhh:mm");
  }
  const int year =
      (line[0] - '0') * 1000 + (line[1] - '0') * 100 + (line[2] - '0') * 10 + (line[3] - '0');
  check(year >= 1901 && year <= 2038, "a year outside the 32-bit time range");
}

std::size_t wholeRecords(std::size_t logSize, std::uint8_t version) {
  const auto header = static_cast<std::size_t>(version == 7   ? kHeaderSizeV7
                                               : version == 8 ? kHeaderSizeV8
                                                              : kHeaderSizeV9);
  const std::size_t recordSize = version == 7 ? kRecordSizeV7 : kRecordSizeV8;
  return logSize > header ? (logSize - header) / recordSize : 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  progress = std::fopen("/dev/null", "wb");
  if (progress == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The log is read from a copy, so that a stray write shows as a change.
  std::vector<unsigned char> logBytes(data, data + size);
  logBytes.push_back(0);  // fmemopen wants a buffer even for an empty log
  std::FILE* log = fmemopen(logBytes.data(), size, "rb");
  if (log == nullptr) std::abort();

  char* outputText = nullptr;
  std::size_t outputSize = 0;
  std::FILE* output = open_memstream(&outputText, &outputSize);
  if (output == nullptr) std::abort();

  char* consoleText = nullptr;
  std::size_t consoleSize = 0;
  std::FILE* console = open_memstream(&consoleText, &consoleSize);
  if (console == nullptr) std::abort();

  const LogProfile profile = convertLog(log, output, console, progress);
  check(profile.version == 7 || profile.version == 8 || profile.version == 9,
        "a version other than 7, 8 or 9");
  std::fclose(log);
  std::fclose(output);
  std::fclose(console);

  check(consoleSize > 11 && std::memcmp(consoleText, "Contest is ", 11) == 0,
        "the description does not start with \"Contest is \"");
  check(consoleText[consoleSize - 1] == '\n', "the description does not end in a line feed");
  for (std::size_t i = 0; i + 1 < consoleSize; ++i) {
    const auto c = static_cast<unsigned char>(consoleText[i]);
    check(c >= 0x20 && c != 0x7f, "the description holds a control byte");
  }
  std::free(consoleText);

  check(std::memcmp(logBytes.data(), data, size) == 0, "the log was changed");

  std::size_t lines = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < outputSize; ++i) {
    if (outputText[i] != '\n') continue;
    checkLine(outputText + start, i + 1 - start);
    ++lines;
    start = i + 1;
  }
  check(start == outputSize, "the output ends in a partial line");
  check(lines <= wholeRecords(size, profile.version), "more lines than whole records");
  std::free(outputText);
  return 0;
}
