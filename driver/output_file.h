// The output file Kestrix! imports appears whole or not at all.
//
// The lines go to a temporary file beside the output, "NAME.<process id>.tmp"
// (or, when a killed run left that name, "NAME.<process id>-<n>.tmp"), made
// for this run alone; where that name would pass the 255 bytes that a file
// system takes, NAME is shortened and ends in a hash of the whole name. Only
// when the last line is written and the file closed without error does it
// take the output's name, replacing any earlier file in one step: until
// then the output name holds what it held before the run, whether the run
// fails, crashes or is killed. A temporary file left by a killed run is
// never read or reused: the next run for the same output removes it, and
// never a file that a running conversion is still writing, nor a link of
// such a name or what it leads to (platform_files.h, removeUnlessHeld).
//
// A device given as the output (/dev/null, NUL, CON) is written in place and
// never renamed over or removed. A symbolic link stays a link: the file it
// leads to is replaced, and its temporary file goes beside that file. On
// Windows, and under Wine, a link that leads nowhere is refused, and so is
// an existing output whose final path cannot be learned (followLinks).
#ifndef CT2KESTRIX_DRIVER_OUTPUT_FILE_H_
#define CT2KESTRIX_DRIVER_OUTPUT_FILE_H_

#include <cstdio>
#include <optional>

#include "driver/platform_files.h"

struct OutputFile {
  std::FILE* file = nullptr;  // where the lines go, in binary mode
  FileName target;            // the file that receives the conversion, links followed
  FileName temporary;         // written until committed; empty when written in place
  FileHold hold;              // on the temporary file, until committed or abandoned
};

// Opens the output for the given name. Nothing, and nothing created, when it
// cannot be written: a read-only file, a folder, a missing folder. Before it
// makes its temporary file, it removes those that killed runs left beside
// the output: every "NAME.<digits>.tmp" and "NAME.<digits>-<digits>.tmp",
// NAME being the output's file name (or shortened, as this run's would be),
// that no running conversion holds.
// A file that cannot be removed is left as it is.
std::optional<OutputFile> openOutputFile(const FileName& name);

// Closes the output and gives the temporary file the output's name. False
// when a write, the close or the rename failed; the temporary file is then
// removed and the output name keeps what it held.
bool commitOutputFile(OutputFile& output);

// Closes the output and removes the temporary file, after a failure elsewhere.
void abandonOutputFile(OutputFile& output);

#endif  // CT2KESTRIX_DRIVER_OUTPUT_FILE_H_
