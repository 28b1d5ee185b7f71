// The names of the log and the output file, completed from the command line,
// and the check that keeps the output from ever being the log.
#ifndef CT2KESTRIX_DRIVER_FILE_NAMES_H_
#define CT2KESTRIX_DRIVER_FILE_NAMES_H_

#include <string>

// The log argument, with ".bin" appended when it holds no "." anywhere.
std::string completeLogName(const std::string& argument);

// The output argument, with ".c2k" appended when it holds no "." anywhere.
std::string completeOutputName(const std::string& argument);

// The output name for a completed log name when none is given: everything
// from the first ".bin" on becomes ".c2k". A name without ".bin" has the
// extension of its last path component replaced by ".c2k", or ".c2k"
// appended when that component has none.
std::string outputNameForLog(const std::string& logName);

// Whether both names lead to one existing file, however spelled or linked.
bool sameFile(const std::string& a, const std::string& b);

#endif  // CT2KESTRIX_DRIVER_FILE_NAMES_H_
