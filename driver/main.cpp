// ct2kestrix: converts a CT contest log (versions 7, 8 and 9) into the
// fixed-column file that Kestrix! imports. Kestrix! starts it as
//
//   ct2kestrix MARKER log[.bin] [output[.c2k]]
//
// Exit status: 0 when the log was converted; 1 when not started properly
// (no arguments, no marker, no log name); 2 when a file could not be opened
// or the output would be the log itself; 3 when reading the log or writing
// the output failed, in which case the output name keeps what it held.
//
// On Windows the arguments come as UTF-16 (wmain), so that file names in any
// script reach the files they name.
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <optional>

#include "driver/convert_log.h"
#include "driver/file_names.h"
#include "driver/output_file.h"
#include "driver/platform_files.h"
#include "launch_marker.h"
#include "program_version.h"

namespace {

constexpr int kExitConverted = 0;
constexpr int kExitNotLaunched = 1;
constexpr int kExitNoFile = 2;
constexpr int kExitInputOutput = 3;

// Holds the progress messages of one read of records, so that they go out
// in one write.
constexpr std::size_t kProgressBufferSize = kMaxProgressBytesPerRead;

// The date and time are the build's, or, when the compiler finds
// SOURCE_DATE_EPOCH set, that time in UTC (a release sets the commit's:
// tools/release.sh).
void printBanner() {
  std::printf("Convert CT logs to Kestrix! - Version %1.2f\n", kProgramVersion);
  std::printf("ct2kestrix - %s %s\n\n", __DATE__, __TIME__);
}

int usage(const FileChar* program) {
  const FileName name = program != nullptr ? program : fileNameOf("ct2kestrix");
  std::printf("Usage:  %s log[.bin] [output[.c2k]]\n", displayName(name).c_str());
  return kExitNotLaunched;
}

// The run's one failure line, naming the file.
int fail(int status, const char* message, const FileName& name) {
  std::printf("%s: %s\n", message, displayName(name).c_str());
  return status;
}

int run(int argc, const FileChar* const* argv) {
  // Standard error is unbuffered, and some C runtimes then write it a byte
  // at a time: Wine's, to NUL, took 9 s for the count of a million QSOs
  // instead of 0.2 s. Buffered, each block of progress messages goes out in
  // one write, and the record readers flush it after each block.
  // When it fails, standard error stays unbuffered: slower, the same bytes.
  (void)std::setvbuf(stderr, nullptr, _IOFBF, kProgressBufferSize);
  printBanner();
  if (argc < 2) return usage(argc > 0 ? argv[0] : nullptr);
  if (FileName(argv[1]).find(fileNameOf(kLaunchMarker)) == FileName::npos) {
    std::printf("Program can not be run except from Kestrix!\n");
    return kExitNotLaunched;
  }
  if (argc < 3) return usage(argv[0]);

  const FileName logName = completeLogName(argv[2]);
  const FileName outputName = argc > 3 ? completeOutputName(argv[3]) : outputNameForLog(logName);
  // The files are reached by their long names (a folder of any length on
  // Windows); the messages name them as given.
  const FileName logFile = longName(logName);
  const FileName outputFile = longName(outputName);

  std::FILE* log = openLog(logFile);
  if (log == nullptr) return fail(kExitNoFile, "Could not open file", logName);
  if (sameFile(logFile, outputFile)) {
    std::fclose(log);
    return fail(kExitNoFile, "Output file is the log itself", outputName);
  }
  std::optional<OutputFile> output = openOutputFile(outputFile);
  if (!output) {
    std::fclose(log);
    return fail(kExitNoFile, "Could not open file", outputName);
  }

  convertLog(log, output->file, stdout, stderr);

  // The output is closed first, then the log.
  const bool readFailed = std::ferror(log) != 0;
  bool written = false;
  if (readFailed) {
    abandonOutputFile(*output);
  } else {
    written = commitOutputFile(*output);
  }
  std::fclose(log);
  if (readFailed) return fail(kExitInputOutput, "Could not read file", logName);
  if (!written) return fail(kExitInputOutput, "Could not write file", outputName);
  return kExitConverted;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // A child inherits its parent's error mode, and with mode 0 a log or
  // output on an empty card reader or CD drive raises "There is no disk in
  // the drive", and a crash Windows Error Reporting's box: each waits for a
  // click while the host's time-out runs. Without them the file step fails
  // as any other, and a crash ends the run with its exception code. The
  // parent's other flags are kept.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  return run(argc, argv);
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
