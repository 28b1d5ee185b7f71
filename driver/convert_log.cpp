#include "driver/convert_log.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "ctlog/code_tables.h"
#include "ctlog/log_header.h"
#include "output/qso_line.h"

namespace {

// "\r%4llu QSOs converted" and `end`, as printf would write them.
void appendProgress(std::string& messages, std::uint64_t count, const char* end) {
  char digits[std::numeric_limits<std::uint64_t>::digits10 + 1];
  const std::size_t length =
      static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, count).ptr - digits);
  messages += '\r';
  if (length < 4) messages.append(4 - length, ' ');
  messages.append(digits, length);
  messages += " QSOs converted";
  messages += end;
}

template <QsoRecord (*decode)(const unsigned char*)>
void convertRecords(std::FILE* log, std::FILE* output, LogProfile profile, std::FILE* progress,
                    std::size_t recordSize) {
  // Left uninitialised: only what was read or formatted is used.
  const std::size_t readSize = kRecordsPerRead * recordSize;
  const auto records = std::make_unique_for_overwrite<unsigned char[]>(readSize);
  const auto lines = std::make_unique_for_overwrite<char[]>(kRecordsPerRead * kMaxQsoLineSize);
  std::string messages;
  std::uint64_t count = 0;
  for (;;) {
    // fread comes back short only at the end of the log or on an error; a
    // partial record then left in the buffer is dropped.
    const std::size_t got = std::fread(records.get(), 1, readSize, log);
    std::size_t used = 0;
    messages.clear();
    for (std::size_t i = 0; i < got / recordSize; ++i) {
      used += formatQsoLine(lines.get() + used, decode(records.get() + i * recordSize), profile);
      if (++count % kProgressInterval == 0) appendProgress(messages, count, "");
    }
    std::fwrite(lines.get(), 1, used, output);
    std::fwrite(messages.data(), 1, messages.size(), progress);
    std::fflush(progress);  // shown as each block is done, when buffered
    if (got < readSize || std::ferror(output)) break;
  }
  messages.clear();
  appendProgress(messages, count, "\n");
  std::fwrite(messages.data(), 1, messages.size(), progress);
  std::fflush(progress);
}

// A text of the header as the information line shows it.
void appendShown(std::string& line, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    line += byte < 0x20 || byte == 0x7f ? ' ' : c;
  }
}

}  // namespace

std::string logDescription(const LogHeader& header) {
  std::string line = "Contest is ";
  if (header.profile.version == 7) {
    appendShown(line, header.contestText);
    line += ", Operator is ";
    appendShown(line, header.operatorText);
    line += ", Mode is ";
    appendShown(line, header.modeText);
    line += ", CT ";
  } else {
    // A code without a row has no name: the code stands for it.
    const std::string_view name = contestRow(header.profile.contest).name;
    if (name.empty()) {
      line += '#';
      line += std::to_string(header.profile.contest);
    } else {
      line += name;
    }
    line += ", Operator is ";
    appendShown(line, header.operatorText);
    line += ", ";
  }
  appendShown(line, header.versionText);
  line += '\n';
  return line;
}

LogProfile convertLog(std::FILE* log, std::FILE* output, std::FILE* console, std::FILE* progress) {
  const LogHeader header = readLogHeader(log);
  const LogProfile profile = header.profile;
  const std::string description = logDescription(header);
  std::fwrite(description.data(), 1, description.size(), console);
  // The log's description before the progress count, when both go to one
  // terminal or pipe.
  std::fflush(console);
  if (std::ferror(log)) return profile;
  if (profile.version == 7) {
    convertV7Records(log, output, profile, progress);
  } else {
    convertV8Records(log, output, profile, progress);
  }
  return profile;
}

void convertV7Records(std::FILE* log, std::FILE* output, LogProfile profile, std::FILE* progress) {
  convertRecords<decodeV7Record>(log, output, profile, progress, kRecordSizeV7);
}

void convertV8Records(std::FILE* log, std::FILE* output, LogProfile profile, std::FILE* progress) {
  convertRecords<decodeV8Record>(log, output, profile, progress, kRecordSizeV8);
}
