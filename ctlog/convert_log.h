// The whole conversion of one CT log, in the order every caller needs: the
// header, the line describing the log, then every QSO record of the log's
// version, each through the line writer, with the progress count.
#ifndef CT2KESTRIX_CTLOG_CONVERT_LOG_H_
#define CT2KESTRIX_CTLOG_CONVERT_LOG_H_

#include <cstdio>

#include "ctlog/records.h"

// Converts `log`, open for binary reading at its start, into `output`, open
// for binary writing. The line describing the log goes to `console`, which
// is flushed before the first progress message goes to `progress`. Returns
// the log's profile. A read error leaves ferror(log) set and a write error
// ferror(output), for the caller to report; no record is read after a read
// error in the header.
LogProfile convertLog(std::FILE* log, std::FILE* output, std::FILE* console, std::FILE* progress);

#endif  // CT2KESTRIX_CTLOG_CONVERT_LOG_H_
