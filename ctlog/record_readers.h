// Walks a CT log's QSO records, from where the header reader left the log to
// its end, and writes each QSO's line. Version 7 records are 37 bytes,
// version 8 and 9 records 50 (layouts in ctlog/records.h); a partial record
// at the end of the log is ignored.
//
// Progress goes to `progress` as "\r%4d QSOs converted" after every 100
// records read, and once more with a line end after the last.
#ifndef CT2KESTRIX_CTLOG_RECORD_READERS_H_
#define CT2KESTRIX_CTLOG_RECORD_READERS_H_

#include <cstdio>

#include "ctlog/records.h"

// Both stop at the end of the log or at a read error, which leaves
// ferror(log) set for the caller to report.
void convertV7Records(std::FILE* log, std::FILE* output, LogProfile profile, std::FILE* progress);
void convertV8Records(std::FILE* log, std::FILE* output, LogProfile profile, std::FILE* progress);

#endif  // CT2KESTRIX_CTLOG_RECORD_READERS_H_
