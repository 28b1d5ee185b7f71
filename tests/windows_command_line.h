// Builds a Windows command line from separate arguments, for the test
// programs that start another program (hold_file, start_converter).
#ifndef CT2KESTRIX_TESTS_WINDOWS_COMMAND_LINE_H_
#define CT2KESTRIX_TESTS_WINDOWS_COMMAND_LINE_H_

#include <string>

// Appends one argument as CommandLineToArgvW reads it back: quoted when it
// holds a blank or a quote, backslashes doubled before a quote.
inline void appendArgument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

#endif  // CT2KESTRIX_TESTS_WINDOWS_COMMAND_LINE_H_
