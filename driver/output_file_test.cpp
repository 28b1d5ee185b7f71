#include "driver/output_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "driver/output_file_testing.h"
#include "tests/temp_files.h"

#ifdef _WIN32
#include <aclapi.h>
#include <io.h>
#include <windows.h>

#include <chrono>

#include "tests/windows_answers.h"
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif
#ifdef __linux__
#include <sys/inotify.h>
#endif

namespace {

// Closes the descriptor under a FILE whose buffer is empty, so that its
// fclose() fails as a close that reports a lost write does.
void closeUnderneath(std::FILE* file) {
#ifdef _WIN32
  CloseHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
#else
  close(fileno(file));
#endif
}

// Declares `output`, the output `relative` opened with `lines` written to
// it, uncommitted; when it cannot be opened, the test fails there and goes
// no further (a FILE that is not there would be closed).
#define OPEN_AND_WRITE(output, relative, lines)      \
  OutputFile output;                                 \
  ASSERT_TRUE(openAndWrite(relative, lines, output)) \
      << "the output " << (relative) << " could not be opened"

class Output : public ::testing::Test {
 protected:
  FileName name(const std::string& relative) const { return folder_.name(relative); }

  // Opens the output, writes `lines` to it and leaves it uncommitted in
  // `output`; false when it could not be opened (OPEN_AND_WRITE).
  bool openAndWrite(const std::string& relative, const std::string& lines, OutputFile& output) {
    std::optional<OutputFile> opened = openOutputFile(name(relative));
    if (!opened) return false;
    output = *opened;
    std::fwrite(lines.data(), 1, lines.size(), output.file);
    std::fflush(output.file);
    return true;
  }

  // The temporary file of this process for OUT.c2k, the first one tried.
  std::string firstTemporary(const std::string& relative) const {
    return relative + "." + std::to_string(processId()) + ".tmp";
  }

  TempFolder folder_;
};

TEST_F(Output, NewFileAppearsOnlyWhenCommitted) {
  OPEN_AND_WRITE(output, "OUT.c2k", "lines\r\n");
  EXPECT_EQ(folder_.files(), std::set<std::string>{firstTemporary("OUT.c2k")});
  EXPECT_EQ(folder_.read(firstTemporary("OUT.c2k")), "lines\r\n");

  EXPECT_TRUE(commitOutputFile(output));
  EXPECT_EQ(output.file, nullptr);
  EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"});
  EXPECT_EQ(folder_.read("OUT.c2k"), "lines\r\n");
}

TEST_F(Output, EarlierFileStaysUntilCommitted) {
  folder_.write("OUT.c2k", "earlier\r\n");
  OPEN_AND_WRITE(output, "OUT.c2k", "new\r\n");
  EXPECT_EQ(folder_.read("OUT.c2k"), "earlier\r\n");
  EXPECT_TRUE(commitOutputFile(output));
  EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"});
  EXPECT_EQ(folder_.read("OUT.c2k"), "new\r\n");
}

TEST_F(Output, AbandonedOutputLeavesWhatWasThere) {
  folder_.write("OUT.c2k", "earlier\r\n");
  OPEN_AND_WRITE(replacing, "OUT.c2k", "new\r\n");
  abandonOutputFile(replacing);
  EXPECT_EQ(replacing.file, nullptr);
  EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"});
  EXPECT_EQ(folder_.read("OUT.c2k"), "earlier\r\n");

  OPEN_AND_WRITE(fresh, "NEW.c2k", "new\r\n");
  abandonOutputFile(fresh);
  EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"});
}

TEST_F(Output, FailedWriteIsNotCommitted) {
  folder_.write("OUT.c2k", "earlier\r\n");
  OPEN_AND_WRITE(output, "OUT.c2k", "new\r\n");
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

TEST_F(Output, FailedCloseIsNotCommitted) {
  // On a network drive, under a disk quota or with a delayed write, the
  // close is what reports that the lines did not reach the file.
  folder_.write("OUT.c2k", "earlier\r\n");
  OPEN_AND_WRITE(output, "OUT.c2k", "new\r\n");  // flushed: the close writes nothing
  closeUnderneath(output.file);
  EXPECT_FALSE(commitOutputFile(output));
  EXPECT_EQ(output.file, nullptr);
  EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"});
  EXPECT_EQ(folder_.read("OUT.c2k"), "earlier\r\n");
}

TEST_F(Output, FilesLeftByKilledRunsAreRemoved) {
  const std::string pid = std::to_string(processId());
  // One name to a line:
  // clang-format off
  const std::string kRemoved[] = {
      "OUT.c2k.123.tmp",
      "OUT.c2k.0.tmp",
      "OUT.c2k.123-4.tmp",
      "OUT.c2k.0012-099.tmp",
      "OUT.c2k." + pid + ".tmp",  // a killed run of this process's id
      "OUT.c2k." + pid + "-1.tmp",
  };
  // clang-format on
  const std::string kKept[] = {
      // Not a number, or not only one
      "OUT.c2k.abc.tmp",
      "OUT.c2k..tmp",
      "OUT.c2k.12-.tmp",
      "OUT.c2k.-12.tmp",
      "OUT.c2k.+12.tmp",
      "OUT.c2k.1 2.tmp",
      "OUT.c2k.12a.tmp",
      "OUT.c2k.1-2-3.tmp",
      "OUT.c2k.1--2.tmp",
      // Not ".tmp" at the end, or nothing before it
      "OUT.c2k.2024.bak",
      "OUT.c2k.1.txt",
      "OUT.c2k.12.tmp.keep",
      "OUT.c2k.12.tmpx",
      "OUT.c2k.12",
      "OUT.c2k.tmp",
      "OUT.c2k12.tmp",
      // Another output's
      "XOUT.c2k.12.tmp",
      "OUT.c2.12.tmp",
      "OUT.c2kx.12.tmp",
      "OTHER.c2k.12.tmp",
      "OUT.c2k.c2k.12.tmp",
      // Shortened as a long name's would be: this one's never is
      "OUT.c2k~0e4d2d4b3c728b67.12.tmp",
      // Not in the output's folder
      "sub/OUT.c2k.12.tmp",
      // The earlier output
      "OUT.c2k",
  };
  std::filesystem::create_directory(folder_.path() / "sub");
  std::filesystem::create_directory(folder_.path() / "OUT.c2k.77.tmp");  // a folder: no file
  std::set<std::string> kept = {"sub", "OUT.c2k.77.tmp"};
#ifndef _WIN32
  // Nor is a FIFO, or anything else but a regular file.
  ASSERT_EQ(mkfifo(name("OUT.c2k.78.tmp").c_str(), 0644), 0);
  kept.insert("OUT.c2k.78.tmp");
#endif
  for (const std::string& file : kRemoved) folder_.write(file, "left");
  for (const std::string& file : kKept) {
    folder_.write(file, "kept");
    kept.insert(file);
  }

  OPEN_AND_WRITE(output, "OUT.c2k", "new\r\n");
  std::set<std::string> expected = kept;
  expected.insert(firstTemporary("OUT.c2k"));
  EXPECT_EQ(folder_.files(), expected);
  EXPECT_TRUE(commitOutputFile(output));
  EXPECT_EQ(folder_.files(), kept);
  for (const std::string& file : kKept) {
    EXPECT_EQ(folder_.read(file), file == "OUT.c2k" ? "new\r\n" : "kept") << file;
  }
}

TEST_F(Output, RunningConversionKeepsItsFile) {
  // One run has only just made its file, another writes, when a third
  // begins: each takes a name of its own, and none loses its file.
  std::optional<OutputFile> begun = openOutputFile(name("OUT.c2k"));
  ASSERT_TRUE(begun.has_value());
  OPEN_AND_WRITE(writing, "OUT.c2k", "writing\r\n");
  OPEN_AND_WRITE(third, "OUT.c2k", "third\r\n");
  const std::set<FileName> temporaries = {begun->temporary, writing.temporary, third.temporary};
  EXPECT_EQ(temporaries.size(), 3u);
  EXPECT_EQ(folder_.files().size(), 3u);
  EXPECT_EQ(folder_.read(std::filesystem::path(writing.temporary).filename().string()),
            "writing\r\n");

  EXPECT_TRUE(commitOutputFile(third));
  EXPECT_EQ(folder_.read("OUT.c2k"), "third\r\n");
  EXPECT_TRUE(commitOutputFile(writing));
  EXPECT_EQ(folder_.read("OUT.c2k"), "writing\r\n");
  std::fputs("begun\r\n", begun->file);
  EXPECT_TRUE(commitOutputFile(*begun));
  EXPECT_EQ(folder_.read("OUT.c2k"), "begun\r\n");
  EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"});
}

TEST_F(Output, FileWaitingForItsRenameIsStillHeld) {
  // Written and closed, it is held until it has the output's name: a run
  // beginning in that moment does not take it for a killed run's file.
  folder_.write("OUT.c2k", "earlier\r\n");
  OPEN_AND_WRITE(output, "OUT.c2k", "new\r\n");
  int cleanups = 0;
  bool removed = false;
  OutputFileSteps steps;
  steps.beforeRename = [&](const FileName& temporary) {
    ++cleanups;
    removed = removeUnlessHeld(temporary);
  };
  EXPECT_TRUE(commitOutputFile(output, steps));
  EXPECT_EQ(cleanups, 1);
  EXPECT_FALSE(removed);
  EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"});
  EXPECT_EQ(folder_.read("OUT.c2k"), "new\r\n");
}

TEST_F(Output, EarlierFileHasTheNameUntilTheRename) {
  // The whole new file waits to take the output's name, and the earlier one
  // still has it: nothing takes it away before the rename itself.
  folder_.write("OUT.c2k", "earlier\r\n");
  OPEN_AND_WRITE(output, "OUT.c2k", "new\r\n");
  bool checked = false;
  OutputFileSteps steps;
  steps.beforeRename = [&](const FileName& temporary) {
    checked = true;
    EXPECT_TRUE(folder_.exists("OUT.c2k")) << "no file under the output name before the rename";
    EXPECT_EQ(folder_.read("OUT.c2k"), "earlier\r\n");
    EXPECT_EQ(folder_.read(std::filesystem::path(temporary).filename().string()), "new\r\n");
  };
  EXPECT_TRUE(commitOutputFile(output, steps));
  EXPECT_TRUE(checked);
  EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"});
  EXPECT_EQ(folder_.read("OUT.c2k"), "new\r\n");
}

TEST_F(Output, TakenTemporaryNameIsPassedOver) {
  // Another run of this process's id (in another process id namespace, or
  // on another host sharing the folder) has the first temporary name when
  // this run tries it. Whether it keeps it or, by the time anything else
  // would look, gives it up, this run takes the next name: what creation
  // found taken is taken (under Wine, a link that leads nowhere is taken,
  // yet shows no attributes).
  for (const bool givenUp : {false, true}) {
    const char* what = givenUp ? "given up" : "kept";
    std::optional<OutputFile> other = openOutputFile(name("OUT.c2k"));
    ASSERT_TRUE(other.has_value()) << what;
    ASSERT_EQ(other->temporary, name(firstTemporary("OUT.c2k"))) << what;
    int notMade = 0;
    OutputFileSteps steps;
    steps.nameNotMade = [&](const FileName& temporary) {
      ++notMade;
      EXPECT_EQ(temporary, other->temporary) << what;
      if (givenUp) abandonOutputFile(*other);
    };
    std::optional<OutputFile> output = openOutputFile(name("OUT.c2k"), steps);
    EXPECT_EQ(notMade, 1) << what;
    ASSERT_TRUE(output.has_value()) << what;
    EXPECT_EQ(output->temporary, name("OUT.c2k." + std::to_string(processId()) + "-1.tmp")) << what;
    std::fputs("new\r\n", output->file);
    EXPECT_TRUE(commitOutputFile(*output)) << what;
    if (!givenUp) abandonOutputFile(*other);
    EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"}) << what;
    EXPECT_EQ(folder_.read("OUT.c2k"), "new\r\n") << what;
  }
}

TEST_F(Output, NameNotMadeForAnotherReasonIsTriedAFewTimes) {
  // The output's folder is missing when the temporary file is to be made
  // (removed by another program after the output was checked). Made again
  // meanwhile, the same name is made; missing for good, the run gives up
  // after a few tries, not a hundred, and tries no other name.
  for (const bool madeAgain : {true, false}) {
    const char* what = madeAgain ? "made again" : "missing for good";
    std::filesystem::create_directory(folder_.path() / "sub");
    std::vector<FileName> tried;
    OutputFileSteps steps;
    steps.nameNotMade = [&](const FileName& temporary) {
      tried.push_back(temporary);
      if (madeAgain) std::filesystem::create_directory(folder_.path() / "sub");
    };
    std::filesystem::remove(folder_.path() / "sub");
    std::optional<OutputFile> output = openOutputFile(name("sub/OUT.c2k"), steps);
    const FileName first = name("sub/" + firstTemporary("OUT.c2k"));
    EXPECT_EQ(tried, std::vector<FileName>(madeAgain ? 1 : 3, first)) << what;
    EXPECT_EQ(output.has_value(), madeAgain) << what;
    if (output) {
      EXPECT_EQ(output->temporary, first) << what;
      std::fputs("new\r\n", output->file);
      EXPECT_TRUE(commitOutputFile(*output)) << what;
      EXPECT_EQ(folder_.read("sub/OUT.c2k"), "new\r\n") << what;
      std::filesystem::remove_all(folder_.path() / "sub");
    }
    EXPECT_TRUE(folder_.files().empty()) << what;
  }
}

TEST_F(Output, CleanupAtEveryMomentNeverTakesARunningConversionsFile) {
  // Runs for one output follow one another while, on another thread, the
  // cleanup of a run beginning meanwhile tries to remove the file they
  // write, over and over: at every moment from its creation, through its
  // first write and close, to its rename. Every run must reach the output.
  constexpr int kRuns = 150;
  const FileName temporary = name(firstTemporary("OUT.c2k"));
  std::atomic<bool> done{false};
  // It may remove a file made a moment ago and not held yet: the writer
  // then makes another.
  std::thread cleanup([&] {
    while (!done) removeUnlessHeld(temporary);
  });
  // Stopped however the test ends, a failed assertion too.
  struct Stop {
    std::atomic<bool>& done;
    std::thread& thread;
    ~Stop() {
      done = true;
      thread.join();
    }
  } stop{done, cleanup};
  for (int run = 0; run < kRuns; ++run) {
    const std::string line = "run " + std::to_string(run) + "\r\n";
    std::optional<OutputFile> output = openOutputFile(name("OUT.c2k"));
    ASSERT_TRUE(output.has_value()) << "run " << run;
    std::fputs(line.c_str(), output->file);
    ASSERT_TRUE(commitOutputFile(*output)) << "run " << run;
    ASSERT_EQ(folder_.read("OUT.c2k"), line);
  }
  EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"});
}

// The name `utf8` in the platform's characters.
FileName fromUtf8(std::u8string_view utf8) { return std::filesystem::path(utf8).native(); }

// The file `name` (a "\\?\" name on Windows, where it may pass MAX_PATH)
// opened as std::fopen opens it.
std::FILE* openNamed(const FileName& name, const char* mode) {
#ifdef _WIN32
  const std::string narrow = mode;
  return _wfopen(name.c_str(), std::wstring(narrow.begin(), narrow.end()).c_str());
#else
  return std::fopen(name.c_str(), mode);
#endif
}

TEST_F(Output, LongNamesHaveShortenedTemporaryNames) {
  // A temporary name that would pass 255 bytes of UTF-8 (Linux's limit, and
  // more than Windows' 255 UTF-16 units) has the output's name shortened:
  // its first 220 bytes or fewer, never a character cut in two, then "~"
  // and the FNV-1a hash (64 bits) of the whole name in UTF-8. All the
  // outputs are in one folder, each beside a killed run's file of its own:
  // each run removes its own and none of the others'.
  struct Case {
    const char* name;
    std::u8string output;
    std::u8string shortened;  // by hand: the first bytes kept, "~", the hash
  };
  // Not std::u8string(count, character): a character of several bytes is
  // no char8_t.
  const auto repeated = [](std::u8string_view text, int count) {
    std::u8string all;
    for (int i = 0; i < count; ++i) all += text;
    return all;
  };
  const Case kCases[] = {
      {"255 letters", repeated(u8"A", 251) + u8".c2k",
       repeated(u8"A", 220) + u8"~eaa1f15f800a0a62"},
      {"255 letters, the first 250 the same", repeated(u8"A", 250) + u8"B.c2k",
       repeated(u8"A", 220) + u8"~d49b0a78d15498ff"},
      // Shortened only for a process id of three digits or more.
      {"248 letters", repeated(u8"c", 244) + u8".c2k",
       repeated(u8"c", 220) + u8"~b4a6b07ecd2b6711"},
      // 254 bytes, 129 UTF-16 units: 110 letters of 2 bytes kept.
      {"Cyrillic", repeated(u8"Ж", 125) + u8".c2k", repeated(u8"Ж", 110) + u8"~2ec73d75fcf1024b"},
      // 253 bytes: 73 characters of 3 bytes (219), the 74th would be cut.
      {"Japanese", repeated(u8"日", 83) + u8".c2k", repeated(u8"日", 73) + u8"~a1d1771436e996fd"},
      // 254 bytes: 2 + 54 characters of 4 bytes (218), the 55th would be
      // cut; on Windows each is a surrogate pair, never parted.
      {"outside Unicode's first plane", u8"ab" + repeated(u8"\U0001D11E", 62) + u8".c2k",
       u8"ab" + repeated(u8"\U0001D11E", 54) + u8"~0c4a3a089112b662"},
  };

  const FileName folder = longName(folder_.path().native());
  const auto inFolder = [&](std::u8string_view file) {
    return (std::filesystem::path(folder) / fromUtf8(file)).native();
  };
  const auto filesInFolder = [&] {
    std::set<FileName> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      names.insert(entry.path().filename().native());
    }
    return names;
  };
  std::set<FileName> expected;
  for (const Case& c : kCases) {
    // A killed run's: the name shortened, or whole where it fits (earlier
    // versions shortened none).
    const std::u8string whole = c.output + u8".12.tmp";
    const std::u8string left = whole.size() <= 255 ? whole : c.shortened + u8".12.tmp";
    std::FILE* file = openNamed(inFolder(left), "wb");
    ASSERT_NE(file, nullptr) << c.name;
    std::fclose(file);
    expected.insert(fromUtf8(left));
  }
  ASSERT_EQ(filesInFolder(), expected);

  std::string pid = std::to_string(processId());
  const std::u8string suffix = u8"." + std::u8string(pid.begin(), pid.end()) + u8".tmp";
  for (const Case& c : kCases) {
    std::optional<OutputFile> output = openOutputFile(inFolder(c.output));
    ASSERT_TRUE(output.has_value()) << c.name;
    const std::u8string whole = c.output + suffix;
    EXPECT_EQ(output->temporary, inFolder(whole.size() <= 255 ? whole : c.shortened + suffix))
        << c.name;
    std::fputs("new\r\n", output->file);
    EXPECT_TRUE(commitOutputFile(*output)) << c.name;
    std::FILE* written = openNamed(inFolder(c.output), "rb");
    ASSERT_NE(written, nullptr) << c.name;
    EXPECT_EQ(readAll(written), "new\r\n") << c.name;
    std::fclose(written);
    // Its killed run's file removed, the others' kept.
    const std::u8string left = c.output + u8".12.tmp";
    expected.erase(fromUtf8(left.size() <= 255 ? left : c.shortened + u8".12.tmp"));
    expected.insert(fromUtf8(c.output));
    EXPECT_EQ(filesInFolder(), expected) << c.name;
  }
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

// The pauses that the code under test takes (Sleep), each passed on to
// Sleep itself, while a Pauses lives: a file step tried again after one, as
// a hold is waited out. Counted on this thread alone: no other may sleep
// meanwhile.
std::vector<DWORD> pausesTaken;
StandIn<decltype(Sleep)>* sleeps = nullptr;

void WINAPI pauseCounted(DWORD pause) {
  pausesTaken.push_back(pause);
  sleeps->real()(pause);
}

class Pauses {
 public:
  Pauses() : standIn_("kernel32.dll", "Sleep", &pauseCounted) {
    pausesTaken.clear();
    sleeps = &standIn_;
  }
  ~Pauses() { sleeps = nullptr; }
  Pauses(const Pauses&) = delete;
  Pauses& operator=(const Pauses&) = delete;

  bool inPlace() const { return standIn_.inPlace(); }
  std::size_t taken() const { return pausesTaken.size(); }

 private:
  StandIn<decltype(Sleep)> standIn_;
};

TEST_F(Output, FileHeldByAnotherProgramIsRefused) {
  folder_.write("OUT.c2k", "earlier\r\n");
  // Held open without sharing, as an editor or a viewer may hold it, for
  // longer than the hold is waited out.
  HANDLE held = CreateFileW(name("OUT.c2k").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Clock::time_point started = Clock::now();
  EXPECT_FALSE(openOutputFile(name("OUT.c2k")).has_value());
  // Waited out for about two seconds, not ten: with the margin that a busy
  // machine keeps.
  const Clock::duration waited = Clock::now() - started;
  EXPECT_GT(waited, milliseconds{1500});
  EXPECT_LT(waited, milliseconds{6000});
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
    OPEN_AND_WRITE(output, "OUT.c2k", "new\r\n");
    Hold hold(name("OUT.c2k"), kShareAll, milliseconds{300});
    ASSERT_TRUE(hold.held());
    EXPECT_TRUE(commitOutputFile(output)) << "replacing it";
  }
  EXPECT_EQ(folder_.read("OUT.c2k"), "new\r\n");
  {
    // Replacing it again, held for a moment, while another run begins and
    // looks for files that killed runs left: the file waiting to take the
    // output's name is still held, closed as it is.
    OPEN_AND_WRITE(output, "OUT.c2k", "again\r\n");
    Hold hold(name("OUT.c2k"), kShareAll, milliseconds{300});
    ASSERT_TRUE(hold.held());
    bool removed = false;
    std::thread beginning([&] {
      std::this_thread::sleep_for(milliseconds{100});
      removed = removeUnlessHeld(output.temporary);
    });
    EXPECT_TRUE(commitOutputFile(output)) << "replacing it again";
    beginning.join();
    EXPECT_FALSE(removed);
  }
  EXPECT_EQ(folder_.read("OUT.c2k"), "again\r\n");
  {
    // Removing the temporary file of a failed run, read by a scanner.
    OPEN_AND_WRITE(output, "OUT.c2k", "newer\r\n");
    Hold hold(output.temporary, FILE_SHARE_READ | FILE_SHARE_WRITE, milliseconds{300});
    ASSERT_TRUE(hold.held());
    abandonOutputFile(output);
  }
  EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"});
  EXPECT_EQ(folder_.read("OUT.c2k"), "again\r\n");
}

TEST_F(Output, FileHeldAsItIsReplacedIsKeptForTheNextTry) {
  // A scanner reads the finished file just as it is to take the output's
  // name, sharing no deletion: the rename fails, and is tried again after a
  // pause. The file is held all the while: a run that begins as the scanner
  // lets go (after 110 ms, in the pause between the tries at 70 and 150 ms)
  // and looks for files that killed runs left must not take this one for
  // one.
  folder_.write("OUT.c2k", "earlier\r\n");
  OPEN_AND_WRITE(output, "OUT.c2k", "new\r\n");
  const HANDLE scanner =
      CreateFileW(output.temporary.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
  bool removed = false;
  std::thread beginning([&] {
    std::this_thread::sleep_for(milliseconds{110});
    CloseHandle(scanner);
    removed = removeUnlessHeld(output.temporary);
  });
  EXPECT_TRUE(commitOutputFile(output));
  beginning.join();
  EXPECT_FALSE(removed);
  EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"});
  EXPECT_EQ(folder_.read("OUT.c2k"), "new\r\n");
}

// A folder below `base` (a full name) whose own full name is `length`
// characters long, "\\?\" left out, and the files in it, removed when done
// with. Made, written, read and removed through the Windows API with "\\?\"
// names: the C runtime's folder functions, which TempFolder uses, reach no
// further than MAX_PATH (MinGW's lists another folder).
class LongFolder {
 public:
  LongFolder(const FileName& base, std::size_t length) : name_(L"\\\\?\\" + base) {
    constexpr std::size_t kLongest = 200;  // of a folder's own name
    while (name_.size() - 4 < length) {
      const std::size_t left = length - (name_.size() - 4);
      // Never one letter left for a folder of its own.
      const std::size_t part = left > kLongest + 50 ? kLongest : left - 1;
      name_ += L"\\" + FileName(part, static_cast<wchar_t>(L'a' + folders_.size()));
      if (!CreateDirectoryW(name_.c_str(), nullptr)) break;
      folders_.push_back(name_);
    }
  }
  ~LongFolder() {
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
      WIN32_FIND_DATAW found;
      const HANDLE search = FindFirstFileW((*folder + L"\\*").c_str(), &found);
      if (search != INVALID_HANDLE_VALUE) {
        do {
          DeleteFileW((*folder + L"\\" + found.cFileName).c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
      }
      RemoveDirectoryW(folder->c_str());
    }
  }
  LongFolder(const LongFolder&) = delete;
  LongFolder& operator=(const LongFolder&) = delete;

  // Whether it was made as long as asked.
  bool made(std::size_t length) const { return name_.size() - 4 == length && !folders_.empty(); }
  // The "\\?\" name of `file` in it.
  FileName name(const std::string& file) const { return name_ + L"\\" + fileNameOf(file); }
  void write(const std::string& file, const std::string& bytes) const {
    const HANDLE handle = CreateFileW(name(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(handle);
  }
  std::string read(const std::string& file) const {
    const HANDLE handle = CreateFileW(name(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string bytes(64, '\0');
    DWORD got = 0;
    ReadFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(handle);
    bytes.resize(got);
    return bytes;
  }
  // The names in it, as namesInFolder gives them, in order.
  std::set<FileName> files() const {
    const std::vector<FileName> names = namesInFolder(name_);
    return {names.begin(), names.end()};
  }

 private:
  FileName name_;
  std::vector<FileName> folders_;
};

TEST_F(Output, LongFolders) {
  // A file's final path that takes more room than MAX_PATH is asked for
  // again with the room it needs (Windows, and Wine up to 267
  // characters), and Wine's longer ones from the file's object name.
  // Without it, whether an output name is a link could not be told, and
  // the output would be refused. The earlier output is renamed over, in a
  // folder of any length (Wine's ReplaceFileW, which the converter no longer
  // calls, had no room for a folder of more than 246 characters).
  struct Case {
    std::size_t length;  // of the folder's name
    const char* finalPaths;
  };
  const Case kCases[] = {
      {246, "the folder's 250 characters, the output's 261"},
      {248, "the folder's 252, the output's 263"},
      {258, "the folder's 262, the output's 273"},
      {300, "the folder's 304, the output's 315"},
  };
  const FileName base = folder_.path().native();
  ASSERT_TRUE(base.size() > 3 && base[1] == L':' && base[2] == L'\\') << "no full name";
  const std::string pid = std::to_string(processId());
  for (const Case& c : kCases) {
    const LongFolder folder(base, c.length);
    ASSERT_TRUE(folder.made(c.length)) << c.finalPaths;
    folder.write("target.c2k", "earlier\r\n");
    folder.write("target.c2k.12.tmp", "left by a killed run");
    EXPECT_EQ(folder.files(), (std::set<FileName>{L"target.c2k", L"target.c2k.12.tmp"}))
        << c.finalPaths;
    EXPECT_EQ(followLinks(folder.name("target.c2k")), folder.name("target.c2k")) << c.finalPaths;
    EXPECT_EQ(followLinks(folder.name("new.c2k")), folder.name("new.c2k")) << c.finalPaths;

    std::optional<OutputFile> output = openOutputFile(folder.name("target.c2k"));
    ASSERT_TRUE(output.has_value()) << c.finalPaths;
    EXPECT_EQ(output->temporary, folder.name("target.c2k." + pid + ".tmp")) << c.finalPaths;
    EXPECT_EQ(folder.files(),
              (std::set<FileName>{L"target.c2k", fileNameOf("target.c2k." + pid + ".tmp")}))
        << c.finalPaths << ": the killed run's file removed";
    std::fputs("new\r\n", output->file);
    EXPECT_TRUE(commitOutputFile(*output)) << c.finalPaths;
    EXPECT_EQ(folder.read("target.c2k"), "new\r\n") << c.finalPaths;
    EXPECT_EQ(folder.files(), std::set<FileName>{L"target.c2k"}) << c.finalPaths;
  }
}

// Makes `link` a symbolic link to `target` (a name in the link's folder);
// empty when made, else why not.
std::string makeSymbolicLink(const FileName& link, const FileName& target, DWORD flags) {
  // With Windows 10's developer mode, no right is needed to make one.
  constexpr DWORD kAllowUnprivilegedCreate = 0x2;
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags | kAllowUnprivilegedCreate) &&
      // Windows before 10 knows no such flag.
      !(GetLastError() == ERROR_INVALID_PARAMETER &&
        CreateSymbolicLinkW(link.c_str(), target.c_str(), flags))) {
    return "no symbolic link can be made here (error " + std::to_string(GetLastError()) +
           "; it takes developer mode or the right to make one)";
  }
  if (GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return "CreateSymbolicLinkW succeeds but makes no link here (as Wine 8's)";
  }
  return "";
}

TEST_F(Output, LinksNamedLikeTemporaryFilesAreKept) {
  // A link is no killed run's file, nor is the file or folder it leads to.
  // Under Wine, where no link can be made from a Windows program, the whole
  // runs (tests/whole_runs/test_links.py) make them.
  folder_.write("keep.txt", "kept");
  std::filesystem::create_directory(folder_.path() / "folder");
  folder_.write("folder/inside.txt", "kept");
  const std::string why = makeSymbolicLink(name("OUT.c2k.12.tmp"), L"keep.txt", 0);
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(makeSymbolicLink(name("OUT.c2k.13.tmp"), L"folder", SYMBOLIC_LINK_FLAG_DIRECTORY), "");

  OPEN_AND_WRITE(output, "OUT.c2k", "new\r\n");
  EXPECT_TRUE(commitOutputFile(output));
  EXPECT_EQ(folder_.read("OUT.c2k"), "new\r\n");
  for (const char* link : {"OUT.c2k.12.tmp", "OUT.c2k.13.tmp"}) {
    const DWORD attributes = GetFileAttributesW(name(link).c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << link;
    EXPECT_NE(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << link;
  }
  EXPECT_EQ(folder_.read("keep.txt"), "kept");
  EXPECT_EQ(folder_.read("folder/inside.txt"), "kept");
}

TEST_F(Output, WhatCannotBeWrittenIsRefusedWithoutWaiting) {
  // Windows says "access denied" for these as for a held file; they are
  // told apart and refused at once.
  std::filesystem::create_directory(folder_.path() / "folder.c2k");
  folder_.write("OUT.c2k", "earlier\r\n");
  ASSERT_TRUE(SetFileAttributesW(name("OUT.c2k").c_str(), FILE_ATTRIBUTE_READONLY));
  for (const char* refused : {"OUT.c2k", "folder.c2k"}) {
    const Pauses pauses;
    ASSERT_TRUE(pauses.inPlace()) << "Sleep is not among the imports";
    EXPECT_FALSE(openOutputFile(name(refused)).has_value()) << refused;
    EXPECT_EQ(pauses.taken(), 0u) << refused << ": waited out as a hold";
  }
  SetFileAttributesW(name("OUT.c2k").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(folder_.files(), (std::set<std::string>{"OUT.c2k", "folder.c2k"}));
  EXPECT_EQ(folder_.read("OUT.c2k"), "earlier\r\n");
}

// CreateFileW and GetFileAttributesW as Windows answers them for the file
// `deniedName`: an open for writing or deletion refused with access denied
// the next `denialsLeft` times, as CreateFileW documents it for a file that
// the caller may not write (an access list, a read-only share: no read-only
// attribute shows) and for a folder where it may not make one; and, when
// `beingDeleted`, its attributes refused too while the opens are, as
// DeleteFileW documents it for a file marked for deletion whose last handle
// is still open ("subsequent calls to CreateFile to open the file fail with
// ERROR_ACCESS_DENIED").
FileName deniedName;
int denialsLeft = 0;
int denials = 0;
bool beingDeleted = false;
bool deletingNow = false;
StandIn<decltype(CreateFileW)>* deniedOpens = nullptr;
StandIn<decltype(GetFileAttributesW)>* deniedAttributes = nullptr;

HANDLE WINAPI openDenied(LPCWSTR name, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE model) {
  if (name == deniedName && (access & (GENERIC_WRITE | DELETE)) != 0) {
    deletingNow = beingDeleted && denialsLeft > 0;
    if (denialsLeft > 0) {
      --denialsLeft;
      ++denials;
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
  }
  return deniedOpens->real()(name, access, sharing, security, disposition, flags, model);
}

DWORD WINAPI attributesDenied(LPCWSTR name) {
  if (deletingNow && name == deniedName) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_FILE_ATTRIBUTES;
  }
  return deniedAttributes->real()(name);
}

TEST_F(Output, AccessDeniedIsWaitedOutOnlyAsAHold) {
  // Windows gives access denied for a hold (a file being deleted, a rename
  // over a file that is open: FileHeldAsItIsReplacedIsKeptForTheNextTry and
  // RefusedRenameLeavesTheEarlierOutput) and for good (an access list, a
  // read-only share). Only a hold is waited out; a denial for good is
  // refused at once, the output name as it was.
  struct Case {
    const char* name;
    bool earlier;       // an earlier output, not read-only
    bool ofTemporary;   // the temporary file's name denied, else the output's
    int denied;         // the opens denied before they pass
    bool beingDeleted;  // its attributes denied with them
    int denials;        // seen in all
    std::size_t pauses;
    bool opened;
  };
  constexpr int kForGood = 1000;
  const Case kCases[] = {
      {"an access list that denies writing the output", true, false, kForGood, false, 1, 0, false},
      {"a read-only share, a new output", false, true, kForGood, false, 3, 0, false},
      {"a killed run's file of the name, being deleted", false, true, 2, true, 2, 2, true},
  };
  for (const Case& c : kCases) {
    if (c.earlier) folder_.write("OUT.c2k", "earlier\r\n");
    deniedName = name(c.ofTemporary ? firstTemporary("OUT.c2k") : "OUT.c2k");
    denialsLeft = c.denied;
    denials = 0;
    beingDeleted = c.beingDeleted;
    deletingNow = false;
    std::optional<OutputFile> output;
    const Clock::time_point started = Clock::now();
    {
      StandIn<decltype(CreateFileW)> opens("kernel32.dll", "CreateFileW", &openDenied);
      StandIn<decltype(GetFileAttributesW)> attributes("kernel32.dll", "GetFileAttributesW",
                                                       &attributesDenied);
      ASSERT_TRUE(opens.inPlace() && attributes.inPlace()) << "not among the imports";
      deniedOpens = &opens;
      deniedAttributes = &attributes;
      const Pauses pauses;
      ASSERT_TRUE(pauses.inPlace()) << "Sleep is not among the imports";
      output = openOutputFile(name("OUT.c2k"));
      EXPECT_EQ(denials, c.denials) << c.name;
      EXPECT_EQ(pauses.taken(), c.pauses) << c.name;
      deniedOpens = nullptr;
      deniedAttributes = nullptr;
    }
    // Well under the two seconds that a hold is waited out.
    EXPECT_LT(Clock::now() - started, milliseconds{1500}) << c.name;
    EXPECT_EQ(output.has_value(), c.opened) << c.name;
    if (output) {
      std::fputs("new\r\n", output->file);
      EXPECT_TRUE(commitOutputFile(*output)) << c.name;
    }
    EXPECT_EQ(folder_.files(),
              (c.earlier || c.opened ? std::set<std::string>{"OUT.c2k"} : std::set<std::string>{}))
        << c.name;
    if (c.earlier || c.opened) {
      EXPECT_EQ(folder_.read("OUT.c2k"), c.opened ? "new\r\n" : "earlier\r\n") << c.name;
    }
    std::filesystem::remove(folder_.path() / "OUT.c2k");
  }
}

TEST_F(Output, ReplacedFileKeepsItsCreationTime) {
  // Replaced as Windows programs save safely, the output stays the file it
  // was: a rename would give it the temporary file's creation time.
  folder_.write("OUT.c2k", "earlier\r\n");
  const auto creationTime = [&](FILETIME* set) {
    HANDLE file = CreateFileW(name("OUT.c2k").c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    FILETIME created = {};
    if (file == INVALID_HANDLE_VALUE) return created;
    if (set != nullptr) SetFileTime(file, set, nullptr, nullptr);
    GetFileTime(file, &created, nullptr, nullptr);
    CloseHandle(file);
    return created;
  };
  const auto same = [](FILETIME a, FILETIME b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
  };
  // 2001-01-01 00:00 UTC, in 100 ns units since 1601.
  FILETIME earlier = {};
  earlier.dwHighDateTime = 0x01c07385;
  earlier.dwLowDateTime = 0xc89dc000;
  if (!same(creationTime(&earlier), earlier)) {
    GTEST_SKIP() << "this file system keeps no creation time that a program sets (Wine's does not)";
  }
  OPEN_AND_WRITE(output, "OUT.c2k", "new\r\n");
  EXPECT_TRUE(commitOutputFile(output));
  EXPECT_EQ(folder_.read("OUT.c2k"), "new\r\n");
  EXPECT_TRUE(same(creationTime(nullptr), earlier));
}

TEST_F(Output, ReplacedFileKeepsItsAttributes) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  folder_.write("OUT.c2k", "earlier\r\n");
  ASSERT_TRUE(SetFileAttributesW(name("OUT.c2k").c_str(), FILE_ATTRIBUTE_HIDDEN));
  folder_.write("SYS.c2k", "earlier\r\n");
  ASSERT_TRUE(SetFileAttributesW(name("SYS.c2k").c_str(), FILE_ATTRIBUTE_SYSTEM));
  for (const char* kept : {"OUT.c2k", "SYS.c2k", "NEW.c2k"}) {
    const DWORD before = GetFileAttributesW(name(kept).c_str());
    OPEN_AND_WRITE(output, kept, "new\r\n");
    EXPECT_TRUE(commitOutputFile(output)) << kept;
    EXPECT_EQ(folder_.read(kept), "new\r\n") << kept;
    const DWORD after = GetFileAttributesW(name(kept).c_str());
    EXPECT_EQ(after & kKept, before == INVALID_FILE_ATTRIBUTES ? 0 : before & kKept) << kept;
  }
  EXPECT_EQ(folder_.files(), (std::set<std::string>{"NEW.c2k", "OUT.c2k", "SYS.c2k"}));
}
// --- The replacing step, answered as Windows documents it where Wine never
// answers so (tests/windows_answers.h).

// The output as the stand-ins read it: its bytes, or "(none)" when there is
// no file of its name.
std::string heldBy(const FileName& name) {
  const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(none)";
  std::string bytes(64, '\0');
  DWORD got = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(file);
  bytes.resize(got);
  return bytes;
}

// MoveFileExW: what the output name held at each rename, and the rename
// refused with renameRefusal (ERROR_SUCCESS: done).
DWORD renameRefusal = ERROR_SUCCESS;
std::vector<std::string> heldAtRename;
StandIn<decltype(MoveFileExW)>* renames = nullptr;

BOOL WINAPI renameAsAnswered(LPCWSTR from, LPCWSTR to, DWORD flags) {
  heldAtRename.push_back(heldBy(to));
  if (renameRefusal != ERROR_SUCCESS) {
    SetLastError(renameRefusal);
    return FALSE;
  }
  return renames->real()(from, to, flags);
}

TEST_F(Output, RefusedRenameLeavesTheEarlierOutput) {
  // The new file takes the output's name in one rename, which either
  // happens or leaves the earlier file under the name: until then, and
  // whenever it is refused, the name holds the earlier file. A refusal that
  // may pass (a hold) is waited out for about two seconds. ReplaceFileW,
  // whose documented partial failures (1176, 1177) and several steps could
  // leave no file under the name, is not called.
  struct Case {
    const char* name;
    DWORD refusal;
    bool open;  // the earlier output, by another program that shares everything
    std::size_t tries;
  };
  const Case kCases[] = {
      {"renamed", ERROR_SUCCESS, false, 1},
      // A rename over a file that is open fails with access denied.
      {"held by another program for good", ERROR_ACCESS_DENIED, true, kHoldPauses.size() + 1},
      {"shared against it for good", ERROR_SHARING_VIOLATION, false, kHoldPauses.size() + 1},
      {"no right to replace it (an access list)", ERROR_ACCESS_DENIED, false, 1},
      {"a write-protected disk", ERROR_WRITE_PROTECT, false, 1},
  };
  for (const Case& c : kCases) {
    folder_.write("OUT.c2k", "earlier\r\n");
    OPEN_AND_WRITE(output, "OUT.c2k", "new\r\n");
    const HANDLE open = c.open ? CreateFileW(name("OUT.c2k").c_str(), GENERIC_READ, kShareAll,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                               : INVALID_HANDLE_VALUE;
    ASSERT_EQ(open != INVALID_HANDLE_VALUE, c.open) << c.name;
    StandIn<decltype(MoveFileExW)> standIn("kernel32.dll", "MoveFileExW", &renameAsAnswered);
    ASSERT_TRUE(standIn.inPlace()) << "MoveFileExW is not among the imports";
    renames = &standIn;
    renameRefusal = c.refusal;
    heldAtRename.clear();
    EXPECT_EQ(commitOutputFile(output), c.refusal == ERROR_SUCCESS) << c.name;
    renames = nullptr;
    if (c.open) CloseHandle(open);
    EXPECT_EQ(heldAtRename, std::vector<std::string>(c.tries, "earlier\r\n")) << c.name;
    EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"}) << c.name;
    EXPECT_EQ(folder_.read("OUT.c2k"), c.refusal == ERROR_SUCCESS ? "new\r\n" : "earlier\r\n")
        << c.name;
  }
  const std::vector<void**> replaceFile = importSlots("kernel32.dll", "ReplaceFileW");
  EXPECT_TRUE(replaceFile.empty()) << "ReplaceFileW is imported";
}

// What keeps the earlier output's creation time and permissions, refused as
// a file system or a share may refuse it; each counts its calls.
int permissionOpens = 0;
int permissionsSet = 0;
int securityReads = 0;
int creationTimesSet = 0;
StandIn<decltype(CreateFileW)>* opens = nullptr;

HANDLE WINAPI openRefusingPermissions(LPCWSTR name, DWORD access, DWORD sharing,
                                      LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                      DWORD flags, HANDLE model) {
  // A share where this user may change files but not their permissions
  // refuses an open that asks to change them.
  if ((access & WRITE_DAC) != 0) {
    ++permissionOpens;
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return opens->real()(name, access, sharing, security, disposition, flags, model);
}

DWORD WINAPI permissionsRefused(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL,
                                PACL) {
  ++permissionsSet;
  return ERROR_ACCESS_DENIED;
}

DWORD WINAPI noPermissions(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*,
                           PSECURITY_DESCRIPTOR*) {
  ++securityReads;
  return ERROR_NOT_SUPPORTED;
}

BOOL WINAPI noCreationTime(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD) {
  ++creationTimesSet;
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

TEST_F(Output, WhatCannotBeKeptOfTheEarlierOutputIsLeft) {
  // Before the rename, the new file is given the earlier output's creation
  // time and permissions, as ReplaceFileW would keep them. Where they cannot
  // be given, the output is replaced all the same, at once: on a share
  // where this user may change files but not their permissions (ReplaceFileW
  // failed there with access denied, taken for a held file), and on a file
  // system without permissions or creation times.
  const auto replaced = [&](const char* what, const int& calls) {
    folder_.write("OUT.c2k", "earlier\r\n");
    OutputFile output;
    ASSERT_TRUE(openAndWrite("OUT.c2k", "new\r\n", output)) << what;
    const int before = calls;
    const Pauses pauses;
    ASSERT_TRUE(pauses.inPlace()) << "Sleep is not among the imports";
    EXPECT_TRUE(commitOutputFile(output)) << what;
    EXPECT_EQ(pauses.taken(), 0u) << what << ": waited out as a hold";
    EXPECT_GT(calls, before) << what << ": never asked";
    EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"}) << what;
    EXPECT_EQ(folder_.read("OUT.c2k"), "new\r\n") << what;
  };
  {
    StandIn<decltype(CreateFileW)> standIn("kernel32.dll", "CreateFileW", &openRefusingPermissions);
    ASSERT_TRUE(standIn.inPlace());
    opens = &standIn;
    replaced("permissions that may not be changed (a share)", permissionOpens);
    opens = nullptr;
  }
  {
    StandIn<decltype(SetSecurityInfo)> standIn("advapi32.dll", "SetSecurityInfo",
                                               &permissionsRefused);
    ASSERT_TRUE(standIn.inPlace());
    replaced("permissions refused as they are set", permissionsSet);
  }
  {
    StandIn<decltype(GetSecurityInfo)> standIn("advapi32.dll", "GetSecurityInfo", &noPermissions);
    ASSERT_TRUE(standIn.inPlace());
    replaced("no permissions on the file system (FAT32, exFAT)", securityReads);
  }
  {
    StandIn<decltype(SetFileInformationByHandle)> standIn(
        "kernel32.dll", "SetFileInformationByHandle", &noCreationTime);
    ASSERT_TRUE(standIn.inPlace());
    replaced("no creation time kept", creationTimesSet);
  }
}

// --- What is kept of the earlier output, as the calls are made: Wine keeps
// no creation time that a program sets, nor Windows permissions, so the
// calls that read and give them are answered here, each recording which
// file it was asked about (told by its identity): the earlier output
// ("earlier"), the new file ("new"), or another. The earlier one was
// created on 2001-01-01 and has an access list of one entry (Everyone:
// kEarlierMask), protected from its folder's or inheriting them, as
// GetSecurityInfo documents it: a self-relative security descriptor that
// the caller frees with LocalFree, the list pointing into it.
constexpr DWORD kEarlierMask = FILE_GENERIC_READ | FILE_WRITE_EA;
BY_HANDLE_FILE_INFORMATION earlierFile = {};
BY_HANDLE_FILE_INFORMATION newFile = {};
bool earlierProtected = false;
std::vector<std::string> keptCalls;
StandIn<decltype(GetFileInformationByHandleEx)>* basicReads = nullptr;
StandIn<decltype(SetFileInformationByHandle)>* basicWrites = nullptr;

// 2001-01-01 00:00 UTC, in 100 ns units since 1601.
LARGE_INTEGER earlierCreation() {
  LARGE_INTEGER time;
  time.QuadPart = 0x01c07385c89dc000;
  return time;
}

// "earlier", "new" or "another file", by the file's identity.
std::string whichFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info) == 0) return "no file";
  const auto is = [&](const BY_HANDLE_FILE_INFORMATION& known) {
    return info.dwVolumeSerialNumber == known.dwVolumeSerialNumber &&
           info.nFileIndexHigh == known.nFileIndexHigh && info.nFileIndexLow == known.nFileIndexLow;
  };
  return is(earlierFile) ? "earlier" : is(newFile) ? "new" : "another file";
}

BOOL WINAPI basicInfoRead(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size) {
  const BOOL read = basicReads->real()(file, kind, info, size);
  if (kind != FileBasicInfo || read == 0) return read;
  const std::string which = whichFile(file);
  keptCalls.push_back("creation time read from " + which);
  if (which == "earlier") static_cast<FILE_BASIC_INFO*>(info)->CreationTime = earlierCreation();
  return read;
}

BOOL WINAPI basicInfoGiven(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size) {
  if (kind != FileBasicInfo) return basicWrites->real()(file, kind, info, size);
  const auto* given = static_cast<const FILE_BASIC_INFO*>(info);
  keptCalls.push_back("creation time given to " + whichFile(file) +
                      (given->CreationTime.QuadPart == earlierCreation().QuadPart
                           ? ": the earlier one's"
                           : ": another"));
  return TRUE;
}

DWORD WINAPI securityRead(HANDLE file, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*,
                          PACL* list, PACL*, PSECURITY_DESCRIPTOR* security) {
  keptCalls.push_back("access list read from " + whichFile(file));
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
  alignas(DWORD) BYTE room[128];
  const auto acl = reinterpret_cast<PACL>(room);
  InitializeAcl(acl, sizeof room, ACL_REVISION);
  AddAccessAllowedAce(acl, ACL_REVISION, kEarlierMask, everyone);
  SECURITY_DESCRIPTOR absolute;
  InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&absolute, TRUE, acl, FALSE);
  if (earlierProtected)
    SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  DWORD size = 0;
  MakeSelfRelativeSD(&absolute, nullptr, &size);
  *security = LocalAlloc(LMEM_FIXED, size);
  MakeSelfRelativeSD(&absolute, *security, &size);
  FreeSid(everyone);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  GetSecurityDescriptorDacl(*security, &present, list, &defaulted);
  return ERROR_SUCCESS;
}

DWORD WINAPI securityGiven(HANDLE file, SE_OBJECT_TYPE, SECURITY_INFORMATION what, PSID, PSID,
                           PACL list, PACL) {
  void* entry = nullptr;
  const bool earlierList = list != nullptr && list->AceCount == 1 && GetAce(list, 0, &entry) != 0 &&
                           static_cast<ACCESS_ALLOWED_ACE*>(entry)->Mask == kEarlierMask;
  const SECURITY_INFORMATION inheritance =
      what & (PROTECTED_DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION);
  keptCalls.push_back("access list given to " + whichFile(file) +
                      (earlierList ? ": the earlier one's" : ": another") +
                      (inheritance == PROTECTED_DACL_SECURITY_INFORMATION ? ", protected"
                       : inheritance == UNPROTECTED_DACL_SECURITY_INFORMATION
                           ? ", inheriting"
                           : ", inheritance as it was"));
  return ERROR_SUCCESS;
}

TEST_F(Output, NewFileGetsWhatTheEarlierOneHad) {
  // The new file, before it takes the output's name, gets the earlier
  // file's creation time and access list: protected from its folder's
  // entries where the earlier one's was, inheriting them where it did. The
  // earlier file is only read, and stays as it was when the rename is
  // refused.
  struct Case {
    const char* name;
    bool protectedList;
    DWORD refusal;  // of the rename
    const char* inheritance;
  };
  const Case kCases[] = {
      {"protected list, renamed", true, ERROR_SUCCESS, "protected"},
      {"inherited list, renamed", false, ERROR_SUCCESS, "inheriting"},
      {"protected list, rename refused", true, ERROR_WRITE_PROTECT, "protected"},
      {"inherited list, rename refused", false, ERROR_WRITE_PROTECT, "inheriting"},
  };
  const auto identity = [&](const FileName& file, BY_HANDLE_FILE_INFORMATION& info) {
    const HANDLE opened = CreateFileW(file.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool read = GetFileInformationByHandle(opened, &info) != 0;
    CloseHandle(opened);
    return read;
  };
  for (const Case& c : kCases) {
    folder_.write("OUT.c2k", "earlier\r\n");
    OPEN_AND_WRITE(output, "OUT.c2k", "new\r\n");
    ASSERT_TRUE(identity(name("OUT.c2k"), earlierFile)) << c.name;
    ASSERT_TRUE(identity(output.temporary, newFile)) << c.name;
    earlierProtected = c.protectedList;
    keptCalls.clear();
    StandIn<decltype(GetFileInformationByHandleEx)> reads(
        "kernel32.dll", "GetFileInformationByHandleEx", &basicInfoRead);
    StandIn<decltype(SetFileInformationByHandle)> writes(
        "kernel32.dll", "SetFileInformationByHandle", &basicInfoGiven);
    const StandIn<decltype(GetSecurityInfo)> listReads("advapi32.dll", "GetSecurityInfo",
                                                       &securityRead);
    const StandIn<decltype(SetSecurityInfo)> listWrites("advapi32.dll", "SetSecurityInfo",
                                                        &securityGiven);
    StandIn<decltype(MoveFileExW)> rename("kernel32.dll", "MoveFileExW", &renameAsAnswered);
    ASSERT_TRUE(reads.inPlace() && writes.inPlace() && listReads.inPlace() &&
                listWrites.inPlace() && rename.inPlace())
        << "not among the imports";
    basicReads = &reads;
    basicWrites = &writes;
    renames = &rename;
    renameRefusal = c.refusal;
    EXPECT_EQ(commitOutputFile(output), c.refusal == ERROR_SUCCESS) << c.name;
    renames = nullptr;
    basicReads = nullptr;
    basicWrites = nullptr;
    const std::vector<std::string> expected = {
        "creation time read from earlier",
        "creation time given to new: the earlier one's",
        "access list read from earlier",
        std::string("access list given to new: the earlier one's, ") + c.inheritance,
    };
    EXPECT_EQ(keptCalls, expected) << c.name;
    EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"}) << c.name;
    EXPECT_EQ(folder_.read("OUT.c2k"), c.refusal == ERROR_SUCCESS ? "new\r\n" : "earlier\r\n")
        << c.name;
  }
}
#else
TEST_F(Output, LinkStaysALink) {
  std::filesystem::create_directory(folder_.path() / "sub");
  folder_.write("sub/target.c2k", "earlier\r\n");
  std::error_code error;
  std::filesystem::create_symlink("sub/target.c2k", folder_.path() / "OUT.c2k", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();

  OPEN_AND_WRITE(output, "OUT.c2k", "new\r\n");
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
  OPEN_AND_WRITE(output, "OUT.c2k", "new\r\n");
  EXPECT_TRUE(commitOutputFile(output));
  EXPECT_TRUE(std::filesystem::is_symlink(folder_.path() / "OUT.c2k"));
  EXPECT_EQ(folder_.read("sub/new.c2k"), "new\r\n");
}

TEST_F(Output, LinksAtTemporaryNamesAreKept) {
  // Whatever has a temporary name, a link leading nowhere too, is passed
  // over for the next name, and left as it is with what it leads to.
  std::filesystem::create_directory(folder_.path() / "elsewhere");
  folder_.write("elsewhere/file", "kept");
  const std::string pid = std::to_string(processId());
  const std::pair<std::string, std::string> kLinks[] = {
      {"OUT.c2k." + pid + ".tmp", "elsewhere/made"},
      {"OUT.c2k." + pid + "-1.tmp", "elsewhere/file"},
      {"OUT.c2k." + pid + "-2.tmp", "OUT.c2k." + pid + ".tmp"},
  };
  for (const auto& [link, target] : kLinks) {
    std::error_code error;
    std::filesystem::create_symlink(target, folder_.path() / link, error);
    if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  }
  OPEN_AND_WRITE(output, "OUT.c2k", "new\r\n");
  EXPECT_EQ(output.temporary, name("OUT.c2k." + pid + "-3.tmp"));
  EXPECT_TRUE(commitOutputFile(output));
  EXPECT_EQ(folder_.read("OUT.c2k"), "new\r\n");
  for (const auto& [link, target] : kLinks) {
    EXPECT_EQ(std::filesystem::read_symlink(folder_.path() / link), target) << link;
  }
  EXPECT_EQ(folder_.read("elsewhere/file"), "kept");
  EXPECT_FALSE(folder_.exists("elsewhere/made"));
}

#ifdef __linux__
TEST_F(Output, OutputNameIsNeverTakenAway) {
  // The rename gives the new file the output's name in one step: the folder
  // sees the name moved to, never deleted or moved away, as it would be by a
  // removal of the earlier file before the rename, or a rename of it aside.
  folder_.write("OUT.c2k", "earlier\r\n");
  OPEN_AND_WRITE(output, "OUT.c2k", "new\r\n");
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0) << std::strerror(errno);
  ASSERT_GE(
      inotify_add_watch(watch, folder_.path().c_str(), IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO), 0);
  EXPECT_TRUE(commitOutputFile(output));
  std::vector<std::string> seen;
  alignas(inotify_event) char events[4096];
  for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      const std::string what = (event->mask & IN_DELETE) != 0 ? "deleted"
                               : (event->mask & IN_MOVED_FROM) != 0 ? "moved from"
                                                                    : "moved to";
      seen.push_back(what + " " + (event->len > 0 ? event->name : ""));
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  const std::vector<std::string> expected = {"moved from " + firstTemporary("OUT.c2k"),
                                             "moved to OUT.c2k"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(folder_.read("OUT.c2k"), "new\r\n");
}
#endif

TEST_F(Output, LinkLoopCannotBeOpened) {
  std::error_code error;
  std::filesystem::create_symlink("OUT.c2k", folder_.path() / "OUT.c2k", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  EXPECT_FALSE(openOutputFile(name("OUT.c2k")).has_value());
  EXPECT_EQ(folder_.files(), std::set<std::string>{"OUT.c2k"});
}
#endif

}  // namespace
