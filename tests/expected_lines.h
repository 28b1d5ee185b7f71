// Expected output lines for the unit tests, written field by field from the
// column rules, and the comparison that says where a line differs.
#ifndef CT2KESTRIX_TESTS_EXPECTED_LINES_H_
#define CT2KESTRIX_TESTS_EXPECTED_LINES_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

inline std::string blanks(std::size_t count) { return std::string(count, ' '); }

// The line's fields in order, each already padded by hand to its width,
// with the fixed blanks between them: 10 after the time, 28 after the
// received report, 2 before the locator column.
inline std::string expectedLine(const std::string& time, const std::string& call,
                                const std::string& frequency, const std::string& mode,
                                const std::string& sent, const std::string& received,
                                const std::string& exchange, const std::string& zone,
                                const std::string& locator) {
  return time + blanks(10) + call + frequency + mode + sent + received + blanks(28) + exchange +
         zone + blanks(2) + locator + "\r\n";
}

// Empty exchange columns.
inline const std::string kNoExchange = blanks(16);
inline const std::string kNoZone = blanks(2);
inline const std::string kNoLocator = blanks(6);

// A field of a line whose values are all within their widths: its name, its
// first column (counted from 1) and its width.
struct LineField {
  const char* name;
  std::size_t column;
  std::size_t width;
};

// The fields of such a line, 104 characters and CR LF, in order.
inline constexpr LineField kLineFields[] = {
    {"time", 1, 13},
    {"blanks after the time", 14, 10},
    {"call", 24, 11},
    {"frequency", 35, 7},
    {"mode", 42, 3},
    {"sent report", 45, 3},
    {"received report", 48, 3},
    {"blanks after the reports", 51, 28},
    {"exchange", 79, 16},
    {"zone", 95, 2},
    {"blanks before the locator", 97, 2},
    {"locator", 99, 6},
    {"line end", 105, 2},
};
inline constexpr std::size_t kFittingLineSize = 106;

// The field in which `column` falls in a line of values within their widths.
inline const LineField* lineFieldAt(std::size_t column) {
  for (const LineField& field : kLineFields) {
    if (column >= field.column && column < field.column + field.width) return &field;
  }
  return nullptr;
}

// A line as a C string literal would write it, every byte outside the
// printable ASCII as an escape, so that blanks, CR LF and control bytes show.
inline std::string escapedLine(const std::string& line) {
  std::string text;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\\' || c == '"') {
      text += '\\';
      text += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      text += escape;
    } else {
      text += c;
    }
  }
  return text;
}

// The lines of an output, each with its line end.
inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, next - start));
    start = next;
  }
  return lines;
}

// Compares output lines (one or many) with the expected ones. On a
// difference it names the first line that differs, its first differing
// column counted from 1 and the field in which that column lies, and shows
// both lines with a mark under the column. For use with
// EXPECT_PRED_FORMAT2, or EXPECT_SAME_LINES below.
inline ::testing::AssertionResult sameLines(const char* actualExpression,
                                            const char* expectedExpression,
                                            const std::string& actual,
                                            const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const std::vector<std::string> actualLines = splitLines(actual);
  const std::vector<std::string> expectedLines = splitLines(expected);
  std::size_t line = 0;
  while (line < actualLines.size() && line < expectedLines.size() &&
         actualLines[line] == expectedLines[line]) {
    ++line;
  }
  auto result = ::testing::AssertionFailure();
  result << actualExpression << " differs from " << expectedExpression << " in line " << line + 1
         << " (" << actualLines.size() << " lines, " << expectedLines.size() << " expected)";
  if (line >= expectedLines.size()) {
    return result << ": a line more than expected:\n  actual:   \""
                  << escapedLine(actualLines[line]) << "\"";
  }
  if (line >= actualLines.size()) {
    return result << ": a line missing:\n  expected: \"" << escapedLine(expectedLines[line])
                  << "\"";
  }
  const std::string& a = actualLines[line];
  const std::string& e = expectedLines[line];
  const auto differing = std::mismatch(e.begin(), e.end(), a.begin(), a.end());
  const auto at = static_cast<std::size_t>(differing.first - e.begin());
  const std::size_t column = at + 1;
  result << ", column " << column;
  const auto describeField = [](const LineField* field) {
    if (field == nullptr) return std::string("outside the line's fields");
    return "in the " + std::string(field->name) + " (columns " + std::to_string(field->column) +
           " to " + std::to_string(field->column + field->width - 1) + ")";
  };
  const LineField* fromStart = lineFieldAt(column);
  if (e.size() == kFittingLineSize) {
    result << ", " << describeField(fromStart);
  } else {
    // A value wider than its field moves what follows it: the fields before
    // the first such value stand at their columns, those after the last at
    // their columns counted from the line end.
    const std::size_t fromEnd =
        column + kFittingLineSize > e.size() ? column + kFittingLineSize - e.size() : 0;
    const LineField* fromEndField = lineFieldAt(fromEnd);
    result << ", " << describeField(fromStart) << " counted from the line's start";
    if (fromEndField != fromStart) {
      result << ", or " << describeField(fromEndField) << " counted from its end";
    }
    result << " (the expected line is " << e.size() << " characters, CR LF included, not "
           << kFittingLineSize << ": a value wider than its field moves what follows it)";
  }
  const std::size_t mark = escapedLine(e.substr(0, at)).size();
  return result << ":\n  expected: \"" << escapedLine(e) << "\"\n  actual:   \"" << escapedLine(a)
                << "\"\n             " << blanks(mark) << "^ column " << column;
}

#define EXPECT_SAME_LINES(actual, expected) EXPECT_PRED_FORMAT2(sameLines, actual, expected)

#endif  // CT2KESTRIX_TESTS_EXPECTED_LINES_H_
