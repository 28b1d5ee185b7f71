// Expected output lines for the unit tests, written field by field from the
// column rules.
#ifndef CT2KESTRIX_TESTS_EXPECTED_LINES_H_
#define CT2KESTRIX_TESTS_EXPECTED_LINES_H_

#include <cstddef>
#include <string>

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

#endif  // CT2KESTRIX_TESTS_EXPECTED_LINES_H_
