// The whole conversion of one CT log: the loop that joins the reading of the
// log (ctlog/) to the writing of its lines (output/). The header reader
// identifies the log and describes it; then every QSO record of the log's
// version is decoded, its line formatted and written, and the records are
// counted. Version 7 records are 37 bytes, version 8 and 9 records 50
// (layouts in ctlog/records.h); a partial record at the end of the log is
// ignored.
//
// Progress goes to `progress` as "\r%4d QSOs converted" after every 100
// records read, and once more with a line end after the last. A record whose
// band is not written is counted all the same.
#ifndef CT2KESTRIX_DRIVER_CONVERT_LOG_H_
#define CT2KESTRIX_DRIVER_CONVERT_LOG_H_

#include <cstdio>

#include "ctlog/records.h"

// Converts `log`, open for binary reading at its start, into `output`, open
// for binary writing. The line describing the log goes to `console`, which
// is flushed before the first progress message goes to `progress`. Returns
// the log's profile. A read error leaves ferror(log) set and a write error
// ferror(output), for the caller to report; no record is read after a read
// error in the header.
LogProfile convertLog(std::FILE* log, std::FILE* output, std::FILE* console, std::FILE* progress);

// The record readers: from where the header reader left `log` to its end,
// each record's line to `output`, the count to `progress`. Both stop at the
// end of the log or at a read error, which leaves ferror(log) set for the
// caller to report.
void convertV7Records(std::FILE* log, std::FILE* output, LogProfile profile, std::FILE* progress);
void convertV8Records(std::FILE* log, std::FILE* output, LogProfile profile, std::FILE* progress);

#endif  // CT2KESTRIX_DRIVER_CONVERT_LOG_H_
