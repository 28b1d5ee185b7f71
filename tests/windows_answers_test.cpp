/*
 * Checks that a StandIn puts its function in the import slot only while it lives, and that a name
 * absent from the imports leaves nothing replaced and no real call to pass on.
 */
#include "tests/windows_answers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "driver/platform_files.h"
#include "tests/temp_files.h"

namespace {

int deletesAnswered = 0;

// Refuses every delete as a write-protected disk would.
BOOL WINAPI deleteWriteProtected(LPCWSTR) {
  ++deletesAnswered;
  SetLastError(ERROR_WRITE_PROTECT);
  return FALSE;
}

TEST(StandIn, AnswersTheDriversCallsWhileItLives) {
  TempFolder folder;
  folder.write("out.c2k", "earlier");
  const FileName name = folder.name("out.c2k");
  deletesAnswered = 0;
  {
    const StandIn<decltype(DeleteFileW)> standIn("KERNEL32.dll", "DeleteFileW",
                                                 &deleteWriteProtected);
    ASSERT_TRUE(standIn.inPlace()) << "DeleteFileW is not among the imports";
    EXPECT_FALSE(removeFile(name));
    EXPECT_EQ(deletesAnswered, 1) << "a write-protected disk is not waited out";
    EXPECT_TRUE(std::filesystem::exists(name));
  }
  EXPECT_TRUE(removeFile(name)) << "the call itself is back once the stand-in is gone";
  EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_EQ(deletesAnswered, 1);
}

TEST(StandIn, CallNotImportedIsNotInPlace) {
  const StandIn<decltype(DeleteFileW)> standIn("kernel32.dll", "NoSuchFunction",
                                               &deleteWriteProtected);
  EXPECT_FALSE(standIn.inPlace());
  EXPECT_EQ(standIn.real(), nullptr);
}

}  // namespace
