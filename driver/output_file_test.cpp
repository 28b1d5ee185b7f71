#include "driver/output_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "tests/temp_files.h"

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <thread>
#endif

namespace {

class Output : public ::testing::Test {
 protected:
  FileName name(const std::string& relative) const { return folder_.name(relative); }

  // Opens the output, writes `lines` to it and returns it uncommitted.
  OutputFile openAndWrite(const std::string& relative, const std::string& lines) {
    std::optional<OutputFile> output = openOutputFile(name(relative));
    EXPECT_TRUE(output.has_value()) << relative;
    if (!output) return {};
    std::fwrite(lines.data(), 1, lines.size(), output->file);
    std::fflush(output->file);
    return *output;
  }

  // The temporary file of this process for OUT.c2k, the first one tried.
  std::string firstTemporary(const std::string& relative) const {
    return relative + "." + std::to_string(processId()) + ".tmp";
  }

  TempFolder folder_;
};

TEST_F(Output, NewFileAppearsOnlyWhenCommitted) {
  OutputFile output = openAndWrite("OUT.c2k", "lines\r\n");
  EXPECT_EQ(folder_.files(), std::set<std::string>{firstTemporary("OUT.c2k")});
  EXPECT_EQ(folder_.read(firstTemporary("OUT.c2k")), "lines\r\n");

  EXPECT_TRUE(commitOutputFile(output));
  EXPECT_EQ(output.file, nullptr);
  EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"});
  EXPECT_EQ(folder_.read("OUT.c2k"), "lines\r\n");
}

TEST_F(Output, EarlierFileStaysUntilCommitted) {
  folder_.write("OUT.c2k", "earlier\r\n");
  OutputFile output = openAndWrite("OUT.c2k", "new\r\n");
  EXPECT_EQ(folder_.read("OUT.c2k"), "earlier\r\n");
  EXPECT_TRUE(commitOutputFile(output));
  EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"});
  EXPECT_EQ(folder_.read("OUT.c2k"), "new\r\n");
}

TEST_F(Output, AbandonedOutputLeavesWhatWasThere) {
  folder_.write("OUT.c2k", "earlier\r\n");
  OutputFile replacing = openAndWrite("OUT.c2k", "new\r\n");
  abandonOutputFile(replacing);
  EXPECT_EQ(replacing.file, nullptr);
  EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"});
  EXPECT_EQ(folder_.read("OUT.c2k"), "earlier\r\n");

  OutputFile fresh = openAndWrite("NEW.c2k", "new\r\n");
  abandonOutputFile(fresh);
  EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"});
}

TEST_F(Output, FailedWriteIsNotCommitted) {
  folder_.write("OUT.c2k", "earlier\r\n");
  OutputFile output = openAndWrite("OUT.c2k", "new\r\n");
  // The temporary file open for reading only: the next write fails, as on
  // a full disk.
  std::fclose(output.file);
  output.file = openLog(output.temporary);
  ASSERT_NE(output.file, nullptr);
  std::fputs("more\r\n", output.file);
  std::fflush(output.file);
  ASSERT_NE(std::ferror(output.file), 0);
  EXPECT_FALSE(commitOutputFile(output));
  EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"});
  EXPECT_EQ(folder_.read("OUT.c2k"), "earlier\r\n");
}

TEST_F(Output, TemporaryNameOfAnotherRunIsLeftAlone) {
  // A killed run of a process with this id left its temporary file, and
  // another run's file took the next name.
  const std::string pid = std::to_string(processId());
  folder_.write("OUT.c2k." + pid + ".tmp", "killed run");
  folder_.write("OUT.c2k." + pid + "-1.tmp", "other run");
  OutputFile output = openAndWrite("OUT.c2k", "new\r\n");
  EXPECT_EQ(output.temporary, name("OUT.c2k." + pid + "-2.tmp"));
  EXPECT_TRUE(commitOutputFile(output));
  EXPECT_EQ(folder_.read("OUT.c2k"), "new\r\n");
  EXPECT_EQ(folder_.read("OUT.c2k." + pid + ".tmp"), "killed run");
  EXPECT_EQ(folder_.read("OUT.c2k." + pid + "-1.tmp"), "other run");
}

TEST_F(Output, OutputsThatCannotBeWritten) {
  std::filesystem::create_directory(folder_.path() / "folder.c2k");
  EXPECT_FALSE(openOutputFile(name("folder.c2k")).has_value());
  EXPECT_FALSE(openOutputFile(name("missing/OUT.c2k")).has_value());
  EXPECT_EQ(folder_.files(), std::set<std::string>{"folder.c2k"});
}

TEST_F(Output, DeviceIsWrittenInPlace) {
#ifdef _WIN32
  const FileName device = L"NUL";
#else
  const FileName device = "/dev/null";
#endif
  std::optional<OutputFile> output = openOutputFile(device);
  ASSERT_TRUE(output.has_value());
  EXPECT_TRUE(output->temporary.empty());
  EXPECT_EQ(output->target, device);
  std::fputs("lines\r\n", output->file);
  EXPECT_TRUE(commitOutputFile(*output));
}

#ifdef _WIN32
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Another program's hold on a file: opened with the given sharing now, and
// let go of after `time`, on a thread of its own.
class Hold {
 public:
  Hold(const FileName& name, DWORD sharing, milliseconds time)
      : file_(CreateFileW(name.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)),
        release_([this, time] {
          std::this_thread::sleep_for(time);
          CloseHandle(file_);
        }) {}
  ~Hold() { release_.join(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  bool held() const { return file_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE file_;
  std::thread release_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

TEST_F(Output, FileHeldByAnotherProgramIsRefused) {
  folder_.write("OUT.c2k", "earlier\r\n");
  // Held open without sharing, as an editor or a viewer may hold it, for
  // longer than the hold is waited out.
  HANDLE held = CreateFileW(name("OUT.c2k").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Clock::time_point started = Clock::now();
  EXPECT_FALSE(openOutputFile(name("OUT.c2k")).has_value());
  EXPECT_LT(Clock::now() - started, milliseconds{2500});
  CloseHandle(held);
  EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"});
  EXPECT_EQ(folder_.read("OUT.c2k"), "earlier\r\n");
}

TEST_F(Output, HoldsForAMomentAreWaitedOut) {
  folder_.write("OUT.c2k", "earlier\r\n");
  {
    // Checking the earlier output, read by a scanner that shares reading.
    Hold hold(name("OUT.c2k"), FILE_SHARE_READ, milliseconds{300});
    ASSERT_TRUE(hold.held());
    std::optional<OutputFile> output = openOutputFile(name("OUT.c2k"));
    EXPECT_TRUE(output.has_value()) << "checking the earlier output";
    if (output) abandonOutputFile(*output);
  }
  {
    // Replacing it, held sharing everything (Windows 7 cannot replace it).
    OutputFile output = openAndWrite("OUT.c2k", "new\r\n");
    Hold hold(name("OUT.c2k"), kShareAll, milliseconds{300});
    ASSERT_TRUE(hold.held());
    EXPECT_TRUE(commitOutputFile(output)) << "replacing it";
  }
  EXPECT_EQ(folder_.read("OUT.c2k"), "new\r\n");
  {
    // Removing the temporary file of a failed run, read by a scanner.
    OutputFile output = openAndWrite("OUT.c2k", "newer\r\n");
    Hold hold(output.temporary, FILE_SHARE_READ | FILE_SHARE_WRITE, milliseconds{300});
    ASSERT_TRUE(hold.held());
    abandonOutputFile(output);
  }
  EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"});
  EXPECT_EQ(folder_.read("OUT.c2k"), "new\r\n");
}

TEST_F(Output, WhatCannotBeWrittenIsRefusedWithoutWaiting) {
  // Windows says "access denied" for these as for a held file; they are
  // told apart and refused at once.
  std::filesystem::create_directory(folder_.path() / "folder.c2k");
  folder_.write("OUT.c2k", "earlier\r\n");
  ASSERT_TRUE(SetFileAttributesW(name("OUT.c2k").c_str(), FILE_ATTRIBUTE_READONLY));
  for (const char* refused : {"OUT.c2k", "folder.c2k"}) {
    const Clock::time_point started = Clock::now();
    EXPECT_FALSE(openOutputFile(name(refused)).has_value()) << refused;
    EXPECT_LT(Clock::now() - started, milliseconds{500}) << refused;
  }
  SetFileAttributesW(name("OUT.c2k").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(folder_.files(), (std::set<std::string>{"OUT.c2k", "folder.c2k"}));
  EXPECT_EQ(folder_.read("OUT.c2k"), "earlier\r\n");
}

TEST_F(Output, ReplacedFileKeepsItsAttributes) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  folder_.write("OUT.c2k", "earlier\r\n");
  ASSERT_TRUE(SetFileAttributesW(name("OUT.c2k").c_str(), FILE_ATTRIBUTE_HIDDEN));
  folder_.write("SYS.c2k", "earlier\r\n");
  ASSERT_TRUE(SetFileAttributesW(name("SYS.c2k").c_str(), FILE_ATTRIBUTE_SYSTEM));
  for (const char* kept : {"OUT.c2k", "SYS.c2k", "NEW.c2k"}) {
    const DWORD before = GetFileAttributesW(name(kept).c_str());
    OutputFile output = openAndWrite(kept, "new\r\n");
    EXPECT_TRUE(commitOutputFile(output)) << kept;
    EXPECT_EQ(folder_.read(kept), "new\r\n") << kept;
    const DWORD after = GetFileAttributesW(name(kept).c_str());
    EXPECT_EQ(after & kKept, before == INVALID_FILE_ATTRIBUTES ? 0 : before & kKept) << kept;
  }
  EXPECT_EQ(folder_.files(), (std::set<std::string>{"NEW.c2k", "OUT.c2k", "SYS.c2k"}));
}
#else
TEST_F(Output, LinkStaysALink) {
  std::filesystem::create_directory(folder_.path() / "sub");
  folder_.write("sub/target.c2k", "earlier\r\n");
  std::error_code error;
  std::filesystem::create_symlink("sub/target.c2k", folder_.path() / "OUT.c2k", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();

  OutputFile output = openAndWrite("OUT.c2k", "new\r\n");
  // The temporary file goes beside the file the link leads to.
  EXPECT_EQ(output.temporary, name("sub/" + firstTemporary("target.c2k")));
  EXPECT_TRUE(commitOutputFile(output));
  EXPECT_TRUE(std::filesystem::is_symlink(folder_.path() / "OUT.c2k"));
  EXPECT_EQ(std::filesystem::read_symlink(folder_.path() / "OUT.c2k"), "sub/target.c2k");
  EXPECT_EQ(folder_.read("sub/target.c2k"), "new\r\n");
  EXPECT_EQ(folder_.files(), (std::set<std::string>{"OUT.c2k", "sub", "sub/target.c2k"}));
}

TEST_F(Output, DanglingLinkGetsItsFile) {
  std::filesystem::create_directory(folder_.path() / "sub");
  std::error_code error;
  std::filesystem::create_symlink("sub/new.c2k", folder_.path() / "OUT.c2k", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  OutputFile output = openAndWrite("OUT.c2k", "new\r\n");
  EXPECT_TRUE(commitOutputFile(output));
  EXPECT_TRUE(std::filesystem::is_symlink(folder_.path() / "OUT.c2k"));
  EXPECT_EQ(folder_.read("sub/new.c2k"), "new\r\n");
}

TEST_F(Output, LinkLoopCannotBeOpened) {
  std::error_code error;
  std::filesystem::create_symlink("OUT.c2k", folder_.path() / "OUT.c2k", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  EXPECT_FALSE(openOutputFile(name("OUT.c2k")).has_value());
  EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"});
}
#endif

}  // namespace
