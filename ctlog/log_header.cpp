#include "ctlog/log_header.h"

#include <array>
#include <string_view>

#include "ctlog/code_tables.h"

namespace {

// The text at `offset` of a header block, up to its first NUL or the block's end.
std::string_view headerText(const unsigned char* block, std::size_t size, std::size_t offset) {
  return fieldText(reinterpret_cast<const char*>(block) + offset, size - offset);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The first contest, in the order of the codes, whose row says to search
// for its name and whose name the text holds.
std::uint8_t contestFromText(std::string_view text) {
  for (const ContestRow& row : kContests) {
    if (row.v7Search == V7Search::kSearched && contains(text, row.name)) return row.code;
  }
  return kV7ContestNamingNone;
}

// The first mode, in the order of the codes, whose name the text holds.
std::uint8_t modeFromText(std::string_view text) {
  for (const ModeRow& row : kModes) {
    // Mode 0's empty name is in every text; no text names it.
    if (row.code != kModeOfTheLog && contains(text, row.name)) return row.code;
  }
  return kModeNotNamed;
}

void put(std::FILE* console, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), console);
}

// Whether a byte is an ASCII control character (0x00 to 0x1F, or DEL).
// Bytes from 0x80 up are the DOS code page's letters and stay as they are.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A text of the header as the information line shows it: its control bytes
// made blanks, so that the line stays one line whatever the file holds, and
// no escape sequence or bell reaches the host's terminal or list box.
void putHeaderText(std::FILE* console, std::string_view text) {
  for (const char c : text) {
    std::fputc(isControl(static_cast<unsigned char>(c)) ? ' ' : c, console);
  }
}

// Fills the block from the log; what the log lacks stays NUL.
template <std::size_t N>
void readBlock(std::FILE* log, std::array<unsigned char, N>& block) {
  block.fill(0);
  std::fread(block.data(), 1, block.size(), log);
}

LogProfile readV7Header(std::FILE* log, std::FILE* console) {
  std::array<unsigned char, kHeaderSizeV7> block;
  // Only a log that cannot seek (a pipe) fails here; its header is then what
  // follows the bytes already read, short or odd like any other.
  (void)std::fseek(log, 0, SEEK_SET);
  readBlock(log, block);

  std::string_view version = headerText(block.data(), block.size(), 12);
  std::string_view op = headerText(block.data(), block.size(), 20);
  std::string_view contest = headerText(block.data(), block.size(), 162);
  std::string_view mode = headerText(block.data(), block.size(), 167);

  const LogProfile profile = makeLogProfile(7, contestFromText(contest), modeFromText(mode));

  put(console, "Contest is ");
  putHeaderText(console, contest);
  put(console, ", Operator is ");
  putHeaderText(console, op);
  put(console, ", Mode is ");
  putHeaderText(console, mode);
  put(console, ", CT ");
  putHeaderText(console, version);
  put(console, "\n");
  return profile;
}

}  // namespace

LogProfile readLogHeader(std::FILE* log, std::FILE* console) {
  std::array<unsigned char, kHeaderSizeV8> block;
  readBlock(log, block);
  std::string_view version = headerText(block.data(), block.size(), 32);

  std::uint8_t versionNumber = 0;
  if (contains(version, "8.")) {
    versionNumber = 8;
  } else if (contains(version, "9.")) {
    versionNumber = 9;
    std::array<unsigned char, kHeaderSizeV9 - kHeaderSizeV8> rest;
    std::fread(rest.data(), 1, rest.size(), log);
  } else {
    return readV7Header(log, console);
  }

  const LogProfile profile = makeLogProfile(versionNumber, block[256], block[257]);
  const ContestRow& contest = contestRow(profile.contest);

  put(console, "Contest is ");
  if (!contest.name.empty()) {
    put(console, contest.name);
  } else {
    std::fprintf(console, "#%u", static_cast<unsigned>(profile.contest));
  }
  put(console, ", Operator is ");
  putHeaderText(console, headerText(block.data(), block.size(), 48));
  put(console, ", ");
  putHeaderText(console, version);
  put(console, "\n");
  return profile;
}
