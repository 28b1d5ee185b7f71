// ct2kestrix: converts a CT contest log (versions 7, 8 and 9) into the
// fixed-column file that Kestrix! imports. Kestrix! starts it as
//
//   ct2kestrix MARKER log[.bin] [output[.c2k]]
//
// Exit status: 0 when the log was converted; 1 when not started properly
// (no arguments, no marker, no log name); 2 when a file could not be opened
// or the output would be the log itself; 3 when reading the log or writing
// the output failed, in which case no output file is left behind.
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "ctlog/convert_log.h"
#include "driver/file_names.h"
#include "launch_marker.h"

namespace {

constexpr double kProgramVersion = 2.0;

constexpr int kExitConverted = 0;
constexpr int kExitNotLaunched = 1;
constexpr int kExitNoFile = 2;
constexpr int kExitInputOutput = 3;

void printBanner() {
  std::printf("Convert CT logs to Kestrix! - Version %1.2f\n", kProgramVersion);
  std::printf("ct2kestrix - %s %s\n\n", __DATE__, __TIME__);
}

void printUsage(const char* program) {
  std::printf("Usage:  %s log[.bin] [output[.c2k]]\n", program);
}

// The type bits of an open file's mode (S_IFREG, S_IFCHR, ...); 0 when unknown.
unsigned fileType(std::FILE* file) {
  struct stat info;
  return fstat(fileno(file), &info) == 0 ? static_cast<unsigned>(info.st_mode & S_IFMT) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  printBanner();
  const char* program = argc > 0 && argv[0] ? argv[0] : "ct2kestrix";
  if (argc < 2) {
    printUsage(program);
    return kExitNotLaunched;
  }
  if (std::strstr(argv[1], kLaunchMarker) == nullptr) {
    std::printf("Program can not be run except from Kestrix!\n");
    return kExitNotLaunched;
  }
  if (argc < 3) {
    printUsage(program);
    return kExitNotLaunched;
  }

  const std::string logName = completeLogName(argv[2]);
  const std::string outputName = argc > 3 ? completeOutputName(argv[3]) : outputNameForLog(logName);

  std::FILE* log = std::fopen(logName.c_str(), "rb");
  // A character device (/dev/zero, the console) could be read for ever.
  if (log != nullptr && fileType(log) == S_IFCHR) {
    std::fclose(log);
    log = nullptr;
  }
  if (log == nullptr) {
    std::printf("Could not open file: %s\n", logName.c_str());
    return kExitNoFile;
  }
  if (sameFile(logName, outputName)) {
    std::printf("Output file is the log itself: %s\n", outputName.c_str());
    std::fclose(log);
    return kExitNoFile;
  }
  // Binary mode: lines end in an explicit CR LF on every platform.
  std::FILE* output = std::fopen(outputName.c_str(), "wb");
  if (output == nullptr) {
    std::printf("Could not open file: %s\n", outputName.c_str());
    std::fclose(log);
    return kExitNoFile;
  }
  // A device given as the output is written to, but never removed.
  const bool outputIsRegularFile = fileType(output) == S_IFREG;

  convertLog(log, output, stdout, stderr);

  const bool readFailed = std::ferror(log) != 0;
  const bool writeFailed = std::ferror(output) != 0;
  const bool closeFailed = std::fclose(output) != 0;
  std::fclose(log);
  if (!readFailed && !writeFailed && !closeFailed) return kExitConverted;

  // Never leave a partial import that looks complete.
  if (outputIsRegularFile) std::remove(outputName.c_str());
  if (readFailed) {
    std::printf("Could not read file: %s\n", logName.c_str());
  } else {
    std::printf("Could not write file: %s\n", outputName.c_str());
  }
  return kExitInputOutput;
}
