#include "ctlog/convert_log.h"

#include "ctlog/log_header.h"
#include "ctlog/record_readers.h"

LogProfile convertLog(std::FILE* log, std::FILE* output, std::FILE* console, std::FILE* progress) {
  const LogProfile profile = readLogHeader(log, console);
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
