// The line Kestrix! imports for one QSO, fixed columns, CR LF at the end:
//
//   column  width  content
//        1     13  UTC date and time, "yyyymmddhh:mm"
//       14     10  blanks
//       24     11  call sign, left-aligned
//       35      7  frequency in MHz: 3 decimals below 1000, 2 below 10000, else 1
//       42      3  mode name, left-aligned
//       45      3  sent report, left-aligned
//       48      3  received report, left-aligned
//       51     28  blanks
//       79     16  exchange, when the contest has the exchange column
//       95      2  exchange right-aligned, when the contest has the zone column
//       97      2  blanks
//       99      6  exchange, when the contest has the locator column
//
// Widths are minimums: a longer value is written whole and moves the rest of
// the line to the right. In the call sign and the exchange, every control
// byte (0x01 to 0x1F, DEL) is written as a blank; bytes from 0x80 up as they
// are.
#ifndef CT2KESTRIX_OUTPUT_QSO_LINE_H_
#define CT2KESTRIX_OUTPUT_QSO_LINE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ctlog/records.h"

// Seconds subtracted from the times of version 8 and 9 logs.
constexpr std::int32_t kCtTimeShift = 25200;

// Characters of a line before its CR LF when every value is within its
// field's width.
constexpr std::size_t kQsoLineWidth = 104;

// Room for the longest line formatQsoLine can make, with some to spare.
constexpr std::size_t kMaxQsoLineSize = 160;

// Formats the QSO's line, CR LF included, into `line` and returns its
// length; 0 when the QSO's band is not written. `line` has room for
// kMaxQsoLineSize characters, all of which may be overwritten. The
// conversion loop (driver/convert_log.cpp) formats a block of records'
// lines this way and writes them together; the tests and the benchmark
// format single lines with it.
std::size_t formatQsoLine(char* line, const QsoRecord& record, const LogProfile& profile);

// Writes the QSO's line to `output`, opened in binary mode; nothing when its
// band is not written. A failed write leaves ferror(output) set. The line
// writer for one QSO at a time: the tests use it to see what a line leaves
// in a file; the conversion loop writes blocks (formatQsoLine).
void writeQsoLine(std::FILE* output, QsoRecord record, LogProfile profile);

#endif  // CT2KESTRIX_OUTPUT_QSO_LINE_H_
