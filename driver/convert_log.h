// The whole conversion of one CT log: the loop that joins the reading of the
// log (ctlog/) to the writing of its lines (output/). The header reader
// identifies the log, and the line that describes it is printed; then every
// QSO record of the log's version is decoded, its line formatted and
// written, and the records are counted. Version 7 records are 37 bytes,
// version 8 and 9 records 50 (layouts in ctlog/records.h); a partial record
// at the end of the log is ignored.
//
// Progress goes to `progress` as "\r%4llu QSOs converted" after every
// kProgressInterval records read, and once more with a line end after the
// last. A record whose band is not written is counted all the same.
#ifndef CT2KESTRIX_DRIVER_CONVERT_LOG_H_
#define CT2KESTRIX_DRIVER_CONVERT_LOG_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "ctlog/log_header.h"
#include "ctlog/records.h"

// Records read between two progress messages.
inline constexpr std::uint64_t kProgressInterval = 100;

// Records read at a time, so that memory does not grow with the log. The
// lines of one read are written to the output together, and so are its
// progress messages: a few large writes instead of one per line.
inline constexpr std::size_t kRecordsPerRead = 4096;

// The longest progress message: a carriage return, the count (at most the
// digits of a 64-bit count), " QSOs converted" and, for the last, a line end.
inline constexpr std::size_t kMaxProgressMessageSize =
    1 + std::numeric_limits<std::uint64_t>::digits10 + 1 +
    std::string_view(" QSOs converted\n").size();

// The most bytes of progress messages that one read of records gives: a
// message for each multiple of kProgressInterval among its counts.
inline constexpr std::size_t kMaxProgressBytesPerRead =
    (kRecordsPerRead / kProgressInterval + 1) * kMaxProgressMessageSize;

// Converts `log`, open for binary reading at its start, into `output`, open
// for binary writing. The line describing the log goes to `console`, which
// is flushed before the first progress message goes to `progress`. A read
// error leaves ferror(log) set and a write error ferror(output), for the
// caller to report; no record is read after a read error in the header.
//
// Returns the log's profile. The program has no use for it; the tests and
// the fuzz target check that the header reader's profile came through.
LogProfile convertLog(std::FILE* log, std::FILE* output, std::FILE* console, std::FILE* progress);

// The line describing a log, as convertLog prints it: "Contest is %s,
// Operator is %s, Mode is %s, CT %s\n" with the texts of a version 7 header;
// "Contest is %s, Operator is %s, %s\n" with the contest's name ("#20" for
// a code without a row), the operator and the version text of a version 8
// or 9 header. Each control byte of the texts (0x01 to 0x1F, DEL) is shown
// as a blank, so that the line stays one line whatever the file holds and
// no escape sequence or bell reaches the host's terminal or list box; bytes
// from 0x80 up, the DOS code page's letters, stay as they are.
std::string logDescription(const LogHeader& header);

// The record readers: from where the header reader left `log` to its end,
// each record's line to `output`, the count to `progress`. Both stop at the
// end of the log or at a read error, which leaves ferror(log) set for the
// caller to report, and after a write error, which leaves ferror(output).
// convertLog calls the one for the log's version; the record-reader tests
// and the benchmark call them with a profile of their own.
void convertV7Records(std::FILE* log, std::FILE* output, LogProfile profile, std::FILE* progress);
void convertV8Records(std::FILE* log, std::FILE* output, LogProfile profile, std::FILE* progress);

#endif  // CT2KESTRIX_DRIVER_CONVERT_LOG_H_
