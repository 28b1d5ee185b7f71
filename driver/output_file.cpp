#include "driver/output_file.h"

#include <filesystem>
#include <string>
#include <vector>

#include "driver/output_file_testing.h"

namespace {

// Names tried for the temporary file while earlier ones are taken, by files
// of other runs or of a killed run of this process's id.
constexpr int kTemporaryNames = 100;

// "NAME.<process id>.tmp", then "NAME.<process id>-<attempt>.tmp".
FileName temporaryName(const FileName& target, int attempt) {
  std::string suffix = std::to_string(processId());
  if (attempt > 0) suffix.append("-").append(std::to_string(attempt));
  suffix.append(".tmp");
  return target + fileNameOf(".") + fileNameOf(suffix);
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
// "OUTPUT.<digits>-<digits>.tmp", as temporaryName() makes them.
bool isTemporaryOf(const FileName& file, const FileName& output) {
  const FileName head = output + fileNameOf(".");
  const FileName tail = fileNameOf(".tmp");
  if (file.size() <= head.size() + tail.size() || file.compare(0, head.size(), head) != 0 ||
      file.compare(file.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const FileName number = file.substr(head.size(), file.size() - head.size() - tail.size());
  const std::size_t dash = number.find('-');
  if (dash == FileName::npos) return isDigits(number);
  return isDigits(number.substr(0, dash)) && isDigits(number.substr(dash + 1));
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
