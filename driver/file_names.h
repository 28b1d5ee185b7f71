// The names of the log and the output file, completed from the command line.
// The rules look only at ASCII characters (".", "/", "\", ".bin"), so they
// act on the same characters in a name of any script, on every platform.
#ifndef CT2KESTRIX_DRIVER_FILE_NAMES_H_
#define CT2KESTRIX_DRIVER_FILE_NAMES_H_

#include "driver/platform_files.h"

// The log argument, with ".bin" appended when it holds no "." anywhere.
FileName completeLogName(const FileName& argument);

// The output argument, with ".c2k" appended when it holds no "." anywhere.
FileName completeOutputName(const FileName& argument);

// The output name for a completed log name when none is given: everything
// from the first ".bin" on becomes ".c2k". A name without ".bin" has the
// extension of its last path component replaced by ".c2k", or ".c2k"
// appended when that component has none.
FileName outputNameForLog(const FileName& logName);

#endif  // CT2KESTRIX_DRIVER_FILE_NAMES_H_
