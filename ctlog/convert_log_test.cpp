#include "ctlog/convert_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/temp_files.h"

namespace {

// A log whose every read fails: a file open for appending only, so that the
// header reader meets a read error at once.
TEST(ConvertLog, ReadsNoRecordAfterAReadErrorInTheHeader) {
  const TempLog logFile(std::string(2000, 'x'));
  const TempFile output("output");
  const TempFile console("console");
  const TempFile progress("progress");
  std::FILE* log = std::fopen(logFile.path().c_str(), "ab");
  ASSERT_NE(log, nullptr) << logFile.path();
  // Windows' C runtime comes back short with no error: a read error cannot
  // be made this way there. The code under test is the same on every host.
  char probe;
  if (std::fread(&probe, 1, 1, log) == 0 && std::ferror(log) == 0) {
    std::fclose(log);
    GTEST_SKIP() << "no read error from a file opened for appending";
  }
  std::clearerr(log);
  ASSERT_TRUE(output.get() != nullptr && console.get() != nullptr && progress.get() != nullptr);

  const LogProfile profile = convertLog(log, output.get(), console.get(), progress.get());
  const bool readError = std::ferror(log) != 0;
  std::fclose(log);

  EXPECT_TRUE(readError);
  // Nothing was read, so the header is taken for an empty version 7 one.
  EXPECT_EQ(profile.version, 7);
  EXPECT_EQ(readAll(console.get()), "Contest is , Operator is , Mode is , CT \n");
  // No record reader ran: no lines and no count, not even "0 QSOs converted".
  EXPECT_EQ(readAll(output.get()), "");
  EXPECT_EQ(readAll(progress.get()), "");
  EXPECT_EQ(logFile.bytes(), std::string(2000, 'x'));
}

}  // namespace
