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
std::uint16_t modeFromText(std::string_view text) {
  for (const ModeRow& row : kModes) {
    // Mode 0's empty name is in every text; no text names it.
    if (row.code != kModeOfTheLog && contains(text, row.name)) return row.code;
  }
  return kModeNotNamed;
}

// Fills the block from the log; what the log lacks stays NUL.
template <std::size_t N>
void readBlock(std::FILE* log, std::array<unsigned char, N>& block) {
  block.fill(0);
  std::fread(block.data(), 1, block.size(), log);
}

LogHeader readV7Header(std::FILE* log) {
  std::array<unsigned char, kHeaderSizeV7> block;
  // Only a log that cannot seek (a pipe) fails here; its header is then what
  // follows the bytes already read, short or odd like any other.
  (void)std::fseek(log, 0, SEEK_SET);
  readBlock(log, block);

  LogHeader header;
  header.versionText = headerText(block.data(), block.size(), 12);
  header.operatorText = headerText(block.data(), block.size(), 20);
  header.contestText = headerText(block.data(), block.size(), 162);
  header.modeText = headerText(block.data(), block.size(), 167);
  header.profile = {.version = 7,
                    .contest = contestFromText(header.contestText),
                    .mode = modeFromText(header.modeText)};
  return header;
}

}  // namespace

LogHeader readLogHeader(std::FILE* log) {
  std::array<unsigned char, kHeaderSizeV8> block;
  readBlock(log, block);
  const std::string_view version = headerText(block.data(), block.size(), 32);

  std::uint8_t versionNumber = 0;
  if (contains(version, "8.")) {
    versionNumber = 8;
  } else if (contains(version, "9.")) {
    versionNumber = 9;
    std::array<unsigned char, kHeaderSizeV9 - kHeaderSizeV8> rest;
    std::fread(rest.data(), 1, rest.size(), log);
  } else {
    return readV7Header(log);
  }

  LogHeader header;
  header.profile = {.version = versionNumber, .contest = block[256], .mode = block[257]};
  header.versionText = version;
  header.operatorText = headerText(block.data(), block.size(), 48);
  return header;
}
