#include "driver/output_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "driver/output_file_testing.h"

namespace {

// Names tried for the temporary file while earlier ones are taken, by files
// of other runs or of a killed run of this process's id.
constexpr int kTemporaryNames = 100;

// The longest last part of a file name, in bytes of UTF-8. Linux's file
// systems take 255 bytes, Windows' (NTFS, FAT32, exFAT) 255 UTF-16 units. A
// name's UTF-8 has at least as many bytes as its UTF-16 has units, so a name
// within 255 bytes of UTF-8 fits both: a Windows run under Wine in a Linux
// folder, or on a share that a Linux server keeps, too.
constexpr std::size_t kLongestName = 255;

// The digits of `number`.
constexpr std::size_t digitsOf(std::uint64_t number) {
  std::size_t digits = 1;
  for (; number >= 10; number /= 10) ++digits;
  return digits;
}

// The longest ".<process id>-<attempt>.tmp": a process id has 32 bits on
// Windows (a DWORD) and on Linux (a pid_t, at most 2^22 there).
constexpr std::size_t kLongestSuffix =
    1 + digitsOf(std::numeric_limits<std::uint32_t>::max()) + 1 + digitsOf(kTemporaryNames - 1) + 4;

// A shortened output name (shortenedName) keeps this many bytes of its
// start, then "~" and 16 hexadecimal digits of a hash of the whole name.
constexpr std::size_t kHashDigits = 16;
constexpr std::size_t kKeptBytes = kLongestName - kLongestSuffix - 1 - kHashDigits;
static_assert(kKeptBytes >= 200, "a shortened name keeps most of the output's name to show");

// The name in UTF-8: on POSIX its bytes as they are, on Windows its UTF-16
// made UTF-8. Empty for a Windows name that is no UTF-16 (a surrogate
// alone), which no file step takes (probeOutput refuses it first).
std::u8string utf8Of(const FileName& name) {
  try {
    return std::filesystem::path(name).u8string();
  } catch (const std::exception&) {
    return std::u8string();
  }
}

// FNV-1a, 64 bits (Fowler, Noll and Vo; IETF draft-eastlake-fnv): bytes in
// order, each XORed in and then multiplied by the FNV prime, modulo 2^64.
// The same on every platform and word size.
std::uint64_t fnv1a64(std::u8string_view bytes) {
  constexpr std::uint64_t kOffsetBasis = 14695981039346656037u;
  constexpr std::uint64_t kPrime = 1099511628211u;
  std::uint64_t hash = kOffsetBasis;
  for (const char8_t byte : bytes) {
    hash ^= byte;
    hash *= kPrime;
  }
  return hash;
}

// The output's name (its last part), shortened for a temporary name that
// would pass kLongestName: its first kKeptBytes bytes of UTF-8 or fewer,
// never a character cut in two (a UTF-8 sequence, a UTF-16 surrogate pair),
// then "~" and the FNV-1a hash of the whole name in 16 lowercase hexadecimal
// digits. Two outputs whose names begin alike keep their own temporary
// names. "CQWW...c2k" of 255 characters is "CQWW...~0123456789abcdef".
FileName shortenedName(const FileName& output) {
  const std::u8string whole = utf8Of(output);
  std::size_t cut = std::min(whole.size(), kKeptBytes);
  // Not within a UTF-8 sequence: a byte 10xxxxxx continues one, and one
  // has at most three of them (on POSIX a name need not be UTF-8).
  constexpr std::size_t kLongestContinuation = 3;
  for (std::size_t back = 0;
       back < kLongestContinuation && cut > 0 && cut < whole.size() && (whole[cut] & 0xc0) == 0x80;
       ++back) {
    --cut;
  }
  // The hash in 16 hexadecimal digits, zeros first.
  std::array<char, kHashDigits> digits;
  const char* const begin = digits.data();
  const char* const end =
      std::to_chars(digits.data(), digits.data() + digits.size(), fnv1a64(whole), 16).ptr;
  std::u8string shortened = whole.substr(0, cut) + u8"~";
  shortened.append(kHashDigits - static_cast<std::size_t>(end - begin), u8'0');
  shortened.append(begin, end);
  return std::filesystem::path(shortened).native();
}

// The temporary file's name (its last part) of the output named `output`
// for `number` ("<process id>" or "<process id>-<attempt>"):
// "OUTPUT.<number>.tmp", or, where that would pass kLongestName bytes,
// "SHORTENED.<number>.tmp" with the output's name shortened.
FileName temporaryFileName(const FileName& output, const FileName& number) {
  const FileName suffix = fileNameOf(".") + number + fileNameOf(".tmp");
  const std::size_t bytes = utf8Of(output).size() + suffix.size();  // the suffix is ASCII
  return (bytes <= kLongestName ? output : shortenedName(output)) + suffix;
}

// "NAME.<process id>.tmp", then "NAME.<process id>-<attempt>.tmp", NAME
// perhaps shortened (temporaryFileName), beside the output `target`.
FileName temporaryName(const FileName& target, int attempt) {
  std::string number = std::to_string(processId());
  if (attempt > 0) number.append("-").append(std::to_string(attempt));
  const FileName output = std::filesystem::path(target).filename().native();
  return target.substr(0, target.size() - output.size()) +
         temporaryFileName(output, fileNameOf(number));
}

// Whether `text` is one or more of the digits 0 to 9.
bool isDigits(const FileName& text) {
  if (text.empty()) return false;
  for (const FileChar c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether `file` is a temporary file name of the output file `output` (both
// without their folder): "OUTPUT.<digits>.tmp" or
// "OUTPUT.<digits>-<digits>.tmp", as temporaryFileName() makes them, OUTPUT
// shortened where it makes it so. With OUTPUT whole, whatever its length:
// such a name is there only where the file system took it, made by a run
// whose process id was shorter, or by a version that shortened no name
// (Windows' file systems take 255 UTF-16 units, which may be more bytes).
bool isTemporaryOf(const FileName& file, const FileName& output) {
  const FileName tail = fileNameOf(".tmp");
  if (file.size() <= tail.size() ||
      file.compare(file.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const std::size_t dot = file.rfind('.', file.size() - tail.size() - 1);
  if (dot == FileName::npos) return false;
  const FileName number = file.substr(dot + 1, file.size() - tail.size() - dot - 1);
  const std::size_t dash = number.find('-');
  const bool numbered = dash == FileName::npos
                            ? isDigits(number)
                            : isDigits(number.substr(0, dash)) && isDigits(number.substr(dash + 1));
  return numbered &&
         (file.compare(0, dot, output) == 0 || file == temporaryFileName(output, number));
}

// Removes the temporary files of `target` that killed runs left in its
// folder, and none that a running conversion holds.
void removeLeftTemporaries(const FileName& target) {
  const std::filesystem::path output(target);
  const FileName outputName = output.filename().native();
  const std::filesystem::path folder = output.has_parent_path() ? output.parent_path() : ".";
  for (const FileName& name : namesInFolder(folder.native())) {
    if (isTemporaryOf(name, outputName)) removeUnlessHeld((folder / name).native());
  }
}

}  // namespace

std::optional<OutputFile> openOutputFile(const FileName& name) { return openOutputFile(name, {}); }

std::optional<OutputFile> openOutputFile(const FileName& name, const OutputFileSteps& steps) {
  const std::optional<FileName> target = followLinks(name);
  if (!target) return std::nullopt;

  OutputFile output;
  output.target = *target;
  switch (probeOutput(output.target)) {
    case OutputKind::kUnwritable:
      return std::nullopt;
    case OutputKind::kDevice:
      output.file = openInPlace(output.target);
      if (output.file == nullptr) return std::nullopt;
      return output;
    case OutputKind::kMissing:
    case OutputKind::kRegular:
      break;
  }
  removeLeftTemporaries(output.target);
  // The next name when something has this one: another run's file, a killed
  // run's that could not be removed, a link, one that leads nowhere too.
  // When the name could not be made for another reason, it is tried again,
  // a few times (a file being deleted gives it up in a moment): a folder
  // where nothing can be made is not tried a hundred times.
  constexpr int kTriesOfAFreeName = 3;
  int triesOfThisName = 0;
  for (int attempt = 0; attempt < kTemporaryNames && triesOfThisName < kTriesOfAFreeName;) {
    output.temporary = temporaryName(output.target, attempt);
    NotMade why = NotMade::kFailed;
    output.file = createNew(output.temporary, output.target, output.hold, why);
    if (output.file != nullptr) return output;
    if (steps.nameNotMade) steps.nameNotMade(output.temporary);
    switch (why) {
      case NotMade::kTaken:
        ++attempt;
        triesOfThisName = 0;
        break;
      case NotMade::kFailed:
        ++triesOfThisName;
        break;
    }
  }
  return std::nullopt;
}

bool commitOutputFile(OutputFile& output) { return commitOutputFile(output, {}); }

bool commitOutputFile(OutputFile& output, const OutputFileSteps& steps) {
  bool written = std::fflush(output.file) == 0 && std::ferror(output.file) == 0;
  written = std::fclose(output.file) == 0 && written;
  output.file = nullptr;
  if (output.temporary.empty()) return written;
  // Held until it has the output's name or is gone: closed, it must not be
  // taken for a killed run's file.
  if (steps.beforeRename) steps.beforeRename(output.temporary);
  const bool committed = written && replaceFile(output.temporary, output.target, output.hold);
  if (!committed) removeFile(output.temporary);
  letGo(output.hold);
  return committed;
}

void abandonOutputFile(OutputFile& output) {
  std::fclose(output.file);
  output.file = nullptr;
  if (!output.temporary.empty()) removeFile(output.temporary);
  letGo(output.hold);
}
