#include "driver/output_file.h"

#include <filesystem>
#include <string>
#include <system_error>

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

}  // namespace

std::optional<OutputFile> openOutputFile(const FileName& name) {
  const std::optional<FileName> target = followLinks(name);
  if (!target) return std::nullopt;

  OutputFile output;
  output.target = *target;
  switch (probeOutput(output.target)) {
    case OutputKind::unwritable:
      return std::nullopt;
    case OutputKind::device:
      output.file = openInPlace(output.target);
      if (output.file == nullptr) return std::nullopt;
      return output;
    case OutputKind::missing:
    case OutputKind::regular:
      break;
  }
  for (int attempt = 0; attempt < kTemporaryNames; ++attempt) {
    output.temporary = temporaryName(output.target, attempt);
    output.file = createNew(output.temporary, output.target);
    if (output.file != nullptr) return output;
    // The next name only when a file took this one: a folder where nothing
    // can be made is not tried a hundred times.
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(output.temporary, error))) break;
  }
  return std::nullopt;
}

bool commitOutputFile(OutputFile& output) {
  bool written = std::fflush(output.file) == 0 && std::ferror(output.file) == 0;
  written = std::fclose(output.file) == 0 && written;
  output.file = nullptr;
  if (output.temporary.empty()) return written;
  if (written && replaceFile(output.temporary, output.target)) return true;
  removeFile(output.temporary);
  return false;
}

void abandonOutputFile(OutputFile& output) {
  std::fclose(output.file);
  output.file = nullptr;
  if (!output.temporary.empty()) removeFile(output.temporary);
}
