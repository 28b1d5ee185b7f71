#include "ctlog/record_readers.h"

#include <cstdint>
#include <vector>

#include "output/qso_line.h"

namespace {

// Records are read this many at a time, so memory does not grow with the log.
constexpr std::size_t kRecordsPerRead = 4096;

void reportProgress(std::FILE* progress, std::uint64_t count, const char* end) {
  std::fprintf(progress, "\r%4llu QSOs converted%s", static_cast<unsigned long long>(count), end);
}

template <QsoRecord (*decode)(const unsigned char*)>
void convertRecords(std::FILE* log, std::FILE* output, LogProfile profile, std::FILE* progress,
                    std::size_t recordSize) {
  std::vector<unsigned char> buffer(kRecordsPerRead * recordSize);
  std::uint64_t count = 0;
  for (;;) {
    // fread comes back short only at the end of the log or on an error; a
    // partial record then left in the buffer is dropped.
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), log);
    const std::size_t records = got / recordSize;
    for (std::size_t i = 0; i < records; ++i) {
      writeQsoLine(output, decode(buffer.data() + i * recordSize), profile);
      if (++count % 100 == 0) reportProgress(progress, count, "");
    }
    if (got < buffer.size() || std::ferror(output)) break;
  }
  reportProgress(progress, count, "\n");
}

}  // namespace

void convertV7Records(std::FILE* log, std::FILE* output, LogProfile profile, std::FILE* progress) {
  convertRecords<decodeV7Record>(log, output, profile, progress, kRecordSizeV7);
}

void convertV8Records(std::FILE* log, std::FILE* output, LogProfile profile, std::FILE* progress) {
  convertRecords<decodeV8Record>(log, output, profile, progress, kRecordSizeV8);
}
