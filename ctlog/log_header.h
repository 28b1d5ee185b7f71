// Identifies a CT log from its header: version, contest and mode.
//
// Versions 8 and 9 open with a 1024-byte header; version 9 follows it with
// 3072 more bytes that are skipped. QSO records start at 1024 (version 8) or
// 4096 (version 9).
//
//   offset  width  field
//       32   text  CT version text, "8." or "9." somewhere in it
//       48   text  operator's call sign
//      256      1  contest code
//      257      1  mode code of the log
//
// Version 7 opens with a 398-byte header; QSO records start at 398.
//
//   offset  width  field
//       12   text  CT version text
//       20   text  operator's call sign
//      162   text  contest name, searched for the contest names
//      167   text  mode text, searched for the mode names
//
// A text runs to its first NUL, across the start of the next field if need
// be, and at the latest to the end of the header. Bytes beyond the end of a
// short log count as NUL; a log too short for its header is not an error.
#ifndef CT2KESTRIX_CTLOG_LOG_HEADER_H_
#define CT2KESTRIX_CTLOG_LOG_HEADER_H_

#include <cstdio>
#include <string>

#include "ctlog/records.h"

constexpr long kHeaderSizeV7 = 398;
constexpr long kHeaderSizeV8 = 1024;
constexpr long kHeaderSizeV9 = 4096;

// What a header says of its log: the profile, and the texts that describe
// the log, each as the header holds it (control bytes and all).
struct LogHeader {
  LogProfile profile;
  std::string versionText;
  std::string operatorText;
  std::string contestText;  // version 7 only: the text searched for the contest names
  std::string modeText;     // version 7 only: the text searched for the mode names
};

// Reads the header of `log`, positioned at its start, and leaves `log` at the
// first QSO record. Reads only: describing the log is the caller's. A read
// error leaves ferror(log) set for the caller to report.
LogHeader readLogHeader(std::FILE* log);

#endif  // CT2KESTRIX_CTLOG_LOG_HEADER_H_
