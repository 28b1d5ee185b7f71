#include "driver/file_names.h"

namespace {

FileName withExtensionIfNone(const FileName& name, const char* extension) {
  return name.find('.') == FileName::npos ? name + fileNameOf(extension) : name;
}

}  // namespace

FileName completeLogName(const FileName& argument) { return withExtensionIfNone(argument, ".bin"); }

FileName completeOutputName(const FileName& argument) {
  return withExtensionIfNone(argument, ".c2k");
}

FileName outputNameForLog(const FileName& logName) {
  const FileName c2k = fileNameOf(".c2k");
  const std::size_t bin = logName.find(fileNameOf(".bin"));
  if (bin != FileName::npos) return logName.substr(0, bin) + c2k;

  // Both separators count, so that a Windows path means the same everywhere.
  const std::size_t separator = logName.find_last_of(fileNameOf("/\\"));
  const std::size_t component = separator == FileName::npos ? 0 : separator + 1;
  const std::size_t dot = logName.rfind('.');
  // A leading dot names a hidden file; it starts no extension.
  if (dot == FileName::npos || dot <= component) return logName + c2k;
  return logName.substr(0, dot) + c2k;
}
