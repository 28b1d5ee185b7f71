#include "driver/platform_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#endif
#ifdef __linux__
#include <sys/inotify.h>
#endif

#include "driver/platform_files_testing.h"
#include "tests/temp_files.h"

#ifdef _WIN32
#include <windows.h>

#include <cstring>
#include <optional>

#include "tests/windows_answers.h"
#endif

namespace {

// Skips the test where the file system or the user may not make links.
#define MAKE_SYMLINK_OR_SKIP(target, link)                                    \
  do {                                                                        \
    std::error_code error;                                                    \
    std::filesystem::create_symlink(target, link, error);                     \
    if (error) GTEST_SKIP() << "no symbolic links here: " << error.message(); \
  } while (0)

class PlatformFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.write("log.bin", "log");
    folder_.write("other.bin", "log");  // same bytes, another file
  }
  FileName name(const std::string& relative) const { return folder_.name(relative); }

  TempFolder folder_;
};

// ---------------------------------------------------------------------------
// Waiting out another program's hold

TEST(RetryWhileHeld, TriesUntilTheStepSucceedsOrTheWaitIsOver) {
  using std::chrono::milliseconds;
  constexpr int kNever = -1;
  struct Case {
    const char* name;
    int failures;  // before the step succeeds, or kNever
    bool held;     // whether a failure may pass
    int tries;
    bool succeeded;
  };
  // Laid out by hand, a case to a line or two, each field where the eye looks for it:
  // clang-format off
  const Case kCases[] = {
      {"succeeds at once", 0, true, 1, true},
      {"held for a moment", 3, true, 4, true},
      {"held until the last try", 12, true, 13, true},
      {"held for good", kNever, true, 13, false},
      {"fails for good", kNever, false, 1, false},
      {"fails once, not held", 1, false, 1, false},
  };
  // clang-format on
  for (const Case& c : kCases) {
    int tries = 0;
    std::vector<milliseconds> pauses;
    const bool succeeded = retryWhileHeld(
        [&] { return ++tries > c.failures && c.failures != kNever; }, [&] { return c.held; },
        [&](milliseconds pause) { pauses.push_back(pause); });
    EXPECT_EQ(succeeded, c.succeeded) << c.name;
    EXPECT_EQ(tries, c.tries) << c.name;
    // A pause between two tries, none after the last.
    EXPECT_EQ(pauses.size(), static_cast<std::size_t>(c.tries - 1)) << c.name;
    milliseconds total{0};
    for (std::size_t i = 0; i < pauses.size(); ++i) {
      total += pauses[i];
      EXPECT_GT(pauses[i].count(), 0) << c.name;
      if (i > 0) {
        EXPECT_GE(pauses[i], pauses[i - 1]) << c.name << ": the pauses grow";
      }
    }
    EXPECT_LE(total, milliseconds{2000}) << c.name;
    if (c.held && !c.succeeded) {
      EXPECT_GE(total, milliseconds{1500}) << c.name << ": a hold is waited out for about 2 s";
    }
  }
}

TEST(RetryWhileHeld, FirstPausesAreShort) {
  // A scanner's glance at a file lasts milliseconds: the first tries follow
  // quickly.
  std::chrono::milliseconds firstThree{0};
  for (std::size_t i = 0; i < 3; ++i) firstThree += kHoldPauses[i];
  EXPECT_LE(firstThree, std::chrono::milliseconds{100});
}

// ---------------------------------------------------------------------------
// sameFile

TEST_F(PlatformFiles, SameFileNames) {
  struct Case {
    const char* name;
    FileName a;
    FileName b;
    bool same;
  };
  std::filesystem::create_directory(folder_.path() / "sub");
  const FileName dotted = (folder_.path() / "." / "log.bin").native();
  const FileName viaParent = (folder_.path() / "sub" / ".." / "log.bin").native();
  const Case kCases[] = {
      {"same path", name("log.bin"), name("log.bin"), true},
      {"./ spelling", name("log.bin"), dotted, true},
      {"../ spelling", viaParent, name("log.bin"), true},
      {"different files", name("log.bin"), name("other.bin"), false},
      {"second missing", name("log.bin"), name("missing.bin"), false},
      {"first missing", name("missing.bin"), name("log.bin"), false},
      // A name that leads to no file is not the same file as itself.
      {"both missing", name("missing.bin"), name("missing.bin"), false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(sameFile(c.a, c.b), c.same) << c.name;
  }
}

TEST_F(PlatformFiles, SameFileHardLink) {
  std::error_code error;
  std::filesystem::create_hard_link(folder_.path() / "log.bin", folder_.path() / "hard.bin", error);
  if (error) GTEST_SKIP() << "no hard links here: " << error.message();
  EXPECT_TRUE(sameFile(name("log.bin"), name("hard.bin")));
  EXPECT_TRUE(sameFile(name("hard.bin"), name("log.bin")));
  EXPECT_FALSE(sameFile(name("hard.bin"), name("other.bin")));
}

TEST_F(PlatformFiles, SameFileSymbolicLink) {
  MAKE_SYMLINK_OR_SKIP(folder_.path() / "log.bin", folder_.path() / "sym.bin");
  EXPECT_TRUE(sameFile(name("log.bin"), name("sym.bin")));
  EXPECT_TRUE(sameFile(name("sym.bin"), name("log.bin")));
  EXPECT_FALSE(sameFile(name("sym.bin"), name("other.bin")));
}

TEST_F(PlatformFiles, SameFileDanglingSymbolicLink) {
  // A link to a file that does not exist (yet) leads to no file.
  MAKE_SYMLINK_OR_SKIP(folder_.path() / "missing.bin", folder_.path() / "dangling.bin");
  EXPECT_FALSE(sameFile(name("dangling.bin"), name("missing.bin")));
  EXPECT_FALSE(sameFile(name("dangling.bin"), name("dangling.bin")));
}

// ---------------------------------------------------------------------------
// Opening the log

TEST_F(PlatformFiles, OpenLog) {
  std::FILE* log = openLog(name("log.bin"));
  ASSERT_NE(log, nullptr);
  char bytes[8] = {};
  EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, log), 3u);
  EXPECT_EQ(std::string(bytes, 3), "log");
  std::fclose(log);

  EXPECT_EQ(openLog(name("missing.bin")), nullptr);
}

#ifndef _WIN32
TEST_F(PlatformFiles, OpenLogRefusesACharacterDevice) {
  // /dev/zero could be read for ever.
  EXPECT_EQ(openLog("/dev/zero"), nullptr);
  MAKE_SYMLINK_OR_SKIP("/dev/zero", folder_.path() / "zero.bin");
  EXPECT_EQ(openLog(name("zero.bin")), nullptr);
}
#endif

#ifdef __linux__
TEST_F(PlatformFiles, TerminalsAreNeverOpened) {
  // A pseudo-terminal stands in for a serial port, whose open alone may key
  // a radio: as the log and as the output, by its name and through a link,
  // it is refused from stat() before any open, which inotify would see.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0) << std::strerror(errno);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string port = ptsname(master);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0) << std::strerror(errno);
  ASSERT_GE(inotify_add_watch(watch, port.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY), 0);
  MAKE_SYMLINK_OR_SKIP(port, folder_.path() / "port.bin");
  for (const FileName& terminal : {port, name("port.bin")}) {
    EXPECT_EQ(openLog(terminal), nullptr) << terminal;
    EXPECT_FALSE(sameFile(name("log.bin"), terminal)) << terminal;
    EXPECT_EQ(probeOutput(terminal), OutputKind::kUnwritable) << terminal;
  }
  char events[4096];
  EXPECT_EQ(read(watch, events, sizeof events), -1) << port << " was opened";
  EXPECT_EQ(errno, EAGAIN);
  close(watch);
  close(master);
}

TEST_F(PlatformFiles, DeviceNamedLikeALeftFileIsNeverOpened) {
  // The cleanup opens what a killed run left; a device made under such a
  // name is no run's file, and is told from lstat() before any open: were
  // it a serial port, the open alone could key a radio. The null device's
  // node stands in for one here, since it opens anywhere (a pseudo-
  // terminal's node opens only in its own file system).
  const FileName left = name("out.c2k.12.tmp");
  if (mknod(left.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "no device nodes made here: " << std::strerror(errno);
  }
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0) << std::strerror(errno);
  ASSERT_GE(inotify_add_watch(watch, left.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY), 0);
  EXPECT_FALSE(removeUnlessHeld(left));
  EXPECT_TRUE(folder_.exists("out.c2k.12.tmp"));
  char events[4096];
  EXPECT_EQ(read(watch, events, sizeof events), -1) << left << " was opened";
  EXPECT_EQ(errno, EAGAIN);
  close(watch);
}

TEST_F(PlatformFiles, WhichDevicesAreWrittenInPlace) {
  struct Case {
    const char* device;
    OutputKind kind;
  };
  const Case kCases[] = {
      {"/dev/null", OutputKind::kDevice},
      {"/dev/full", OutputKind::kDevice},
      {"/dev/zero", OutputKind::kDevice},
      // Terminals: whichever the process has, the console, a new pseudo-terminal's
      // master, a serial port.
      {"/dev/tty", OutputKind::kUnwritable},
      {"/dev/console", OutputKind::kUnwritable},
      {"/dev/ptmx", OutputKind::kUnwritable},
      {"/dev/ttyS0", OutputKind::kUnwritable},
      {"/dev/ttyUSB0", OutputKind::kUnwritable},
      {"/dev/ttyACM0", OutputKind::kUnwritable},
  };
  for (const Case& c : kCases) {
    struct stat info;
    if (stat(c.device, &info) != 0) continue;  // not on this machine
    EXPECT_EQ(probeOutput(c.device), c.kind) << c.device;
  }
}
#endif

// ---------------------------------------------------------------------------
// Links, probing and creating the output

#ifndef _WIN32
TEST_F(PlatformFiles, FollowLinks) {
  std::filesystem::create_directory(folder_.path() / "sub");
  folder_.write("sub/target.c2k", "earlier");
  MAKE_SYMLINK_OR_SKIP("sub/target.c2k", folder_.path() / "relative.c2k");
  MAKE_SYMLINK_OR_SKIP("relative.c2k", folder_.path() / "chain.c2k");
  MAKE_SYMLINK_OR_SKIP(folder_.path() / "sub" / "new.c2k", folder_.path() / "dangling.c2k");
  MAKE_SYMLINK_OR_SKIP("loop.c2k", folder_.path() / "loop.c2k");
  MAKE_SYMLINK_OR_SKIP("target.c2k", folder_.path() / "sub" / "inner.c2k");

  struct Case {
    const char* name;
    FileName link;
    std::optional<FileName> target;
  };
  const Case kCases[] = {
      {"no link", name("other.bin"), name("other.bin")},
      {"missing file", name("missing.c2k"), name("missing.c2k")},
      // A relative link is read from the link's folder.
      {"relative link", name("relative.c2k"), name("sub/target.c2k")},
      {"link to a link", name("chain.c2k"), name("sub/target.c2k")},
      {"link in a folder", name("sub/inner.c2k"), name("sub/target.c2k")},
      {"bare relative link", "relative.c2k", "sub/target.c2k"},
      {"dangling link", name("dangling.c2k"), name("sub/new.c2k")},
      {"loop", name("loop.c2k"), std::nullopt},
  };
  const std::filesystem::path start = std::filesystem::current_path();
  std::filesystem::current_path(folder_.path());
  for (const Case& c : kCases) {
    EXPECT_EQ(followLinks(c.link), c.target) << c.name;
  }
  std::filesystem::current_path(start);
}
#endif

TEST_F(PlatformFiles, ProbeOutput) {
  std::filesystem::create_directory(folder_.path() / "folder.c2k");
  struct Case {
    const char* name;
    FileName output;
    OutputKind kind;
  };
  const Case kCases[] = {
      {"missing", name("new.c2k"), OutputKind::kMissing},
      {"regular file", name("other.bin"), OutputKind::kRegular},
      {"folder", name("folder.c2k"), OutputKind::kUnwritable},
      {"in a missing folder", name("missing/new.c2k"), OutputKind::kMissing},
#ifdef _WIN32
      {"null device", L"NUL", OutputKind::kDevice},
#else
      {"null device", "/dev/null", OutputKind::kDevice},
#endif
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(probeOutput(c.output), c.kind) << c.name;
  }
  EXPECT_EQ(folder_.read("other.bin"), "log");  // probing changes nothing
}

TEST_F(PlatformFiles, CreateNewNeverTakesAnExistingName) {
  FileHold hold;
  NotMade why = NotMade::kFailed;
  std::FILE* file = createNew(name("new.tmp"), name("new.c2k"), hold, why);
  ASSERT_NE(file, nullptr);
  std::fputs("lines", file);
  std::fclose(file);
  letGo(hold);
  EXPECT_EQ(folder_.read("new.tmp"), "lines");

  EXPECT_EQ(createNew(name("new.tmp"), name("new.c2k"), hold, why), nullptr);
  EXPECT_FALSE(isHeld(hold));
  EXPECT_EQ(why, NotMade::kTaken);
  EXPECT_EQ(folder_.read("new.tmp"), "lines");
  EXPECT_EQ(createNew(name("missing/new.tmp"), name("new.c2k"), hold, why), nullptr);
  EXPECT_FALSE(isHeld(hold));
  EXPECT_EQ(why, NotMade::kFailed);
}

TEST_F(PlatformFiles, CreateNewSaysWhetherTheNameIsTaken) {
  // A taken name sends the run on to its next one; any other failure ends
  // it after a few tries. Whatever has the name, it is taken.
  std::filesystem::create_directory(folder_.path() / "folder.tmp");
  struct Case {
    const char* name;
    FileName temporary;
    NotMade why;
  };
  std::vector<Case> cases = {
      {"a file", name("log.bin"), NotMade::kTaken},
      {"a folder", name("folder.tmp"), NotMade::kTaken},
      {"in a missing folder", name("missing/new.tmp"), NotMade::kFailed},
      // Longer than any file system's name may be.
      {"a name too long", name(std::string(300, 'n') + ".tmp"), NotMade::kFailed},
  };
#ifndef _WIN32
  std::error_code linked;
  std::filesystem::create_symlink("log.bin", folder_.path() / "link.tmp", linked);
  if (!linked) {
    std::filesystem::create_symlink("../elsewhere/made", folder_.path() / "dangling.tmp", linked);
  }
  if (!linked) {
    cases.push_back({"a link", name("link.tmp"), NotMade::kTaken});
    cases.push_back({"a link that leads nowhere", name("dangling.tmp"), NotMade::kTaken});
  }
#endif
  const std::set<std::string> before = folder_.files();
  for (const Case& c : cases) {
    FileHold hold;
    NotMade why = c.why == NotMade::kTaken ? NotMade::kFailed : NotMade::kTaken;
    EXPECT_EQ(createNew(c.temporary, name("new.c2k"), hold, why), nullptr) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
    EXPECT_FALSE(isHeld(hold)) << c.name;
  }
  EXPECT_EQ(folder_.files(), before);
  EXPECT_EQ(folder_.read("log.bin"), "log");
}

TEST_F(PlatformFiles, NewFileIsHeldFromItsCreationUntilLetGo) {
  FileHold hold;
  NotMade why;
  std::FILE* file = createNew(name("new.tmp"), name("new.c2k"), hold, why);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(removeUnlessHeld(name("new.tmp"))) << "just made, nothing written";
  std::fputs("lines", file);
  std::fflush(file);
  EXPECT_FALSE(removeUnlessHeld(name("new.tmp"))) << "being written";
  std::fclose(file);
  // Closed, as before its rename: still held.
  EXPECT_FALSE(removeUnlessHeld(name("new.tmp"))) << "closed, not let go of";
  EXPECT_EQ(folder_.read("new.tmp"), "lines");
  letGo(hold);
  EXPECT_FALSE(isHeld(hold));
  EXPECT_TRUE(removeUnlessHeld(name("new.tmp"))) << "let go of";
  EXPECT_FALSE(folder_.exists("new.tmp"));
  letGo(hold);  // nothing held: nothing happens
}

TEST_F(PlatformFiles, RemoveUnlessHeldRemovesOnlyAFileNobodyHolds) {
  std::filesystem::create_directory(folder_.path() / "folder.tmp");
  folder_.write("left.tmp", "left by a killed run");
  EXPECT_TRUE(removeUnlessHeld(name("left.tmp")));
  EXPECT_FALSE(folder_.exists("left.tmp"));
  EXPECT_FALSE(removeUnlessHeld(name("left.tmp")));
  EXPECT_FALSE(removeUnlessHeld(name("folder.tmp")));
  EXPECT_TRUE(folder_.exists("folder.tmp"));
#ifndef _WIN32
  // A link is no conversion's file, nor is the file it leads to.
  MAKE_SYMLINK_OR_SKIP(folder_.path() / "log.bin", folder_.path() / "link.tmp");
  EXPECT_FALSE(removeUnlessHeld(name("link.tmp")));
  EXPECT_TRUE(folder_.exists("link.tmp"));
  EXPECT_EQ(folder_.read("log.bin"), "log");
#endif
}

#ifndef _WIN32
TEST_F(PlatformFiles, CreateNewDoesNotFollowALink) {
  MAKE_SYMLINK_OR_SKIP(folder_.path() / "other.bin", folder_.path() / "link.tmp");
  MAKE_SYMLINK_OR_SKIP(folder_.path() / "made.bin", folder_.path() / "dangling.tmp");
  FileHold hold;
  NotMade why;
  EXPECT_EQ(createNew(name("link.tmp"), name("new.c2k"), hold, why), nullptr);
  EXPECT_EQ(folder_.read("other.bin"), "log");
  EXPECT_EQ(createNew(name("dangling.tmp"), name("new.c2k"), hold, why), nullptr);
  EXPECT_FALSE(folder_.exists("made.bin"));
}

// Whether `name` leads to the open `file`.
bool leadsTo(const FileName& name, std::FILE* file) {
  struct stat named, opened;
  return stat(name.c_str(), &named) == 0 && fstat(fileno(file), &opened) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

TEST_F(PlatformFiles, NewFileTakenByACleanupBeforeItsLockIsMadeAnew) {
  // A run beginning meanwhile takes the file just made, not yet locked,
  // for one that a killed run left, in the moment between its creation and
  // its lock. The writer must end up with a file under the name, held.
  struct Case {
    const char* name;
    // Runs the cleanup of `temporary`, sets `removed` to what it returns,
    // and locks `made`, the file just made, as the writer does.
    std::function<int(int made, const FileName& temporary, bool& removed)> meanwhile;
  };
  const Case kCases[] = {
      {"removed before the writer's lock",
       [](int made, const FileName& temporary, bool& removed) {
         removed = removeUnlessHeld(temporary);
         return lockNewFile(made);
       }},
      {"locked by the cleanup when the writer locks it, removed after",
       [](int made, const FileName& temporary, bool& removed) {
         int writerLocked = 0;
         int writerError = 0;
         removed = removeUnlessHeld(temporary, [&](int left) {
           const int locked = lockLeftFile(left);
           writerLocked = lockNewFile(made);
           writerError = errno;
           return locked;
         });
         EXPECT_EQ(writerLocked, -1);
         EXPECT_EQ(writerError, EAGAIN);
         errno = writerError;
         return writerLocked;
       }},
  };
  for (const Case& c : kCases) {
    const FileName temporary = name("new.tmp");
    int locks = 0;
    bool removed = false;
    FileHold hold;
    NotMade why;
    std::FILE* file = createNew(temporary, name("new.c2k"), hold, why, [&](int made) {
      return ++locks == 1 ? c.meanwhile(made, temporary, removed) : lockNewFile(made);
    });
    EXPECT_TRUE(removed) << c.name;
    EXPECT_EQ(locks, 2) << c.name << ": made once more";
    ASSERT_NE(file, nullptr) << c.name;
    EXPECT_TRUE(leadsTo(temporary, file)) << c.name;
    EXPECT_FALSE(removeUnlessHeld(temporary)) << c.name << ": held";
    std::fputs("lines", file);
    std::fclose(file);
    letGo(hold);
    EXPECT_EQ(folder_.read("new.tmp"), "lines") << c.name;
    removeFile(temporary);
  }
}

TEST_F(PlatformFiles, CleanupNeverRemovesAFileMadeUnderTheNameItOpened) {
  // Between a cleanup's open of a killed run's file and its lock, another
  // run's cleanup removes that file and a run beginning makes its own under
  // the name. The first cleanup's lock on the file it opened, which nobody
  // holds any more, is no leave to remove the new one.
  folder_.write("left.tmp", "left by a killed run");
  bool removedMeanwhile = false;
  FileHold hold;
  NotMade why;
  std::FILE* made = nullptr;
  const bool removed = removeUnlessHeld(name("left.tmp"), [&](int left) {
    removedMeanwhile = removeUnlessHeld(name("left.tmp"));
    made = createNew(name("left.tmp"), name("left.c2k"), hold, why);
    return lockLeftFile(left);
  });
  EXPECT_TRUE(removedMeanwhile);
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(removed);
  EXPECT_TRUE(leadsTo(name("left.tmp"), made));
  std::fputs("lines", made);
  std::fclose(made);
  letGo(hold);
  EXPECT_EQ(folder_.read("left.tmp"), "lines");
}

TEST_F(PlatformFiles, WithoutLocksOnlyFilesNotWrittenLatelyAreRemoved) {
  // On a file system without locks (a lock failing with ENOLCK), the writer
  // goes on without a hold, and the cleanup, which cannot tell a running
  // conversion's file from a killed run's, removes only one that nobody has
  // written for a while: a running conversion writes its file all along.
  const LockStandIn noLocks = [](int) {
    errno = ENOLCK;
    return -1;
  };
  FileHold hold;
  NotMade why;
  std::FILE* file = createNew(name("new.tmp"), name("new.c2k"), hold, why, noLocks);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(leadsTo(name("new.tmp"), file));
  std::fputs("lines", file);
  std::fclose(file);
  letGo(hold);
  EXPECT_EQ(folder_.read("new.tmp"), "lines");

  // Its age is that of its last write, never of its last read, nor of its
  // last change of status (ctime, which setting the times makes now).
  using std::chrono::minutes;
  constexpr minutes kDays{3 * 24 * 60};
  struct Case {
    const char* name;
    minutes age;   // since it was last written; negative: dated ahead of now
    minutes read;  // since it was last read
    bool removed;
  };
  const Case kCases[] = {
      {"written just now", minutes{0}, minutes{0}, false},
      {"written a minute less than the while ago", kRecentlyWritten - minutes{1},
       kRecentlyWritten - minutes{1}, false},
      {"dated ahead of now (a share's clock)", minutes{-30}, minutes{-30}, false},
      {"written a minute more than the while ago", kRecentlyWritten + minutes{1},
       kRecentlyWritten + minutes{1}, true},
      {"written days ago", kDays, kDays, true},
      {"written days ago, read just now", kDays, minutes{0}, true},
      {"written just now, read days ago", minutes{0}, kDays, false},
  };
  const auto timeAgo = [](minutes age) {
    const auto then = std::chrono::system_clock::now() - age;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(then.time_since_epoch());
    return timespec{static_cast<time_t>(seconds.count()), 0};
  };
  for (const Case& c : kCases) {
    folder_.write("left.tmp", "left");
    const struct timespec times[2] = {timeAgo(c.read), timeAgo(c.age)};  // access, write
    ASSERT_EQ(utimensat(AT_FDCWD, name("left.tmp").c_str(), times, 0), 0) << c.name;
    EXPECT_EQ(removeUnlessHeld(name("left.tmp"), noLocks), c.removed) << c.name;
    EXPECT_EQ(folder_.exists("left.tmp"), !c.removed) << c.name;
  }
}

TEST_F(PlatformFiles, HoldsAreTheLocksThatWineMirrors) {
  // Wine's server takes a Windows program's LockFileEx as a POSIX record
  // lock (F_SETLK) on the Linux file, a write lock where the program may
  // write and a read lock where it may only read; another Wine server, in
  // another prefix, tests a hold by taking one. A running conversion's hold
  // must stop such a lock on its byte, and such a lock must keep a file from
  // the cleanup. (A flock() would do neither.) Record locks are the
  // process's: the test takes each on a descriptor of its own, which it
  // closes before the next (a close lets go of all the process's record
  // locks on the file).
  const auto recordLock = [](int file, short type, off_t start, off_t length) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return fcntl(file, F_SETLK, &lock);
  };
  static_assert(sizeof(off_t) >= sizeof(kHoldOffset), "the hold's offset is a 64-bit file offset");
  const off_t kHold = static_cast<off_t>(kHoldOffset);
  FileHold hold;
  NotMade why;
  std::FILE* file = createNew(name("new.tmp"), name("new.c2k"), hold, why);
  ASSERT_NE(file, nullptr);
  for (const off_t length : {off_t{1}, off_t{0}}) {
    const int other = open(name("new.tmp").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    errno = 0;
    EXPECT_EQ(recordLock(other, F_WRLCK, length == 0 ? 0 : kHold, length), -1)
        << "a record lock on " << (length == 0 ? "the whole file" : "the hold's byte");
    EXPECT_EQ(errno, EAGAIN);
    close(other);
  }
  std::fclose(file);
  letGo(hold);

  struct Case {
    const char* name;
    short type;
    off_t start;
    off_t length;
  };
  const Case kCases[] = {
      {"a Windows writer's hold (a write lock on the byte)", F_WRLCK, kHold, 1},
      {"a hold through a handle for reading (a read lock)", F_RDLCK, kHold, 1},
      {"a write lock on the first byte", F_WRLCK, 0, 1},
  };
  for (const Case& c : kCases) {
    const int holder = open(name("new.tmp").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0) << c.name;
    ASSERT_EQ(recordLock(holder, c.type, c.start, c.length), 0) << c.name;
    EXPECT_FALSE(removeUnlessHeld(name("new.tmp"))) << c.name;
    close(holder);
    EXPECT_EQ(folder_.read("new.tmp"), "") << c.name;
  }
  EXPECT_TRUE(removeUnlessHeld(name("new.tmp"))) << "let go of";
}

TEST_F(PlatformFiles, CreateNewPermissions) {
  const auto permissions = [&](const std::string& relative) {
    struct stat info;
    return stat(name(relative).c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  };
  const mode_t umaskBefore = umask(022);
  folder_.write("earlier.c2k", "earlier");
  chmod(name("earlier.c2k").c_str(), 0640);
  FileHold holds[2];
  NotMade why;
  std::FILE* replacing = createNew(name("replacing.tmp"), name("earlier.c2k"), holds[0], why);
  std::FILE* fresh = createNew(name("fresh.tmp"), name("missing.c2k"), holds[1], why);
  umask(umaskBefore);
  ASSERT_NE(replacing, nullptr);
  ASSERT_NE(fresh, nullptr);
  std::fclose(replacing);
  std::fclose(fresh);
  for (FileHold& hold : holds) letGo(hold);
  EXPECT_EQ(permissions("replacing.tmp"), 0640u) << "the permissions of the file it replaces";
  EXPECT_EQ(permissions("fresh.tmp"), 0644u) << "0666 less the umask";
}
#endif

TEST_F(PlatformFiles, ReplaceFile) {
  FileHold nothing;
  folder_.write("new.tmp", "new");
  folder_.write("earlier.c2k", "earlier");
  EXPECT_TRUE(replaceFile(name("new.tmp"), name("earlier.c2k"), nothing));
  EXPECT_EQ(folder_.read("earlier.c2k"), "new");
  EXPECT_FALSE(folder_.exists("new.tmp"));

  folder_.write("second.tmp", "second");
  EXPECT_TRUE(replaceFile(name("second.tmp"), name("fresh.c2k"), nothing));
  EXPECT_EQ(folder_.read("fresh.c2k"), "second");

  EXPECT_FALSE(replaceFile(name("missing.tmp"), name("fresh.c2k"), nothing));
  EXPECT_EQ(folder_.read("fresh.c2k"), "second");
}

TEST_F(PlatformFiles, NamesInFolder) {
  std::filesystem::create_directory(folder_.path() / "sub");
  folder_.write("sub/inner.txt", "not listed");
  folder_.write(".hidden", "");
  std::vector<FileName> names = namesInFolder(folder_.path().native());
  std::sort(names.begin(), names.end());
  const std::vector<FileName> expected = {fileNameOf(".hidden"), fileNameOf("log.bin"),
                                          fileNameOf("other.bin"), fileNameOf("sub")};
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(namesInFolder(name("missing")).empty());
  EXPECT_TRUE(namesInFolder(name("log.bin")).empty()) << "a file is no folder";
}

TEST_F(PlatformFiles, RemoveFile) {
  EXPECT_TRUE(removeFile(name("other.bin")));
  EXPECT_FALSE(folder_.exists("other.bin"));
  EXPECT_FALSE(removeFile(name("other.bin")));
}

#ifdef _WIN32
TEST_F(PlatformFiles, NamesThatCannotBeWindowsFileNames) {
  // Lone surrogates: a high one at the end or before another letter, a low
  // one alone.
  const FileName kNames[] = {L"log\xd800.bin", L"log\xd800x.bin", L"log\xdc00.bin"};
  for (const FileName& bad : kNames) {
    EXPECT_EQ(openLog(bad), nullptr);
    EXPECT_EQ(probeOutput(bad), OutputKind::kUnwritable);
    FileHold hold;
    NotMade why = NotMade::kTaken;
    EXPECT_EQ(createNew(bad, bad, hold, why), nullptr);
    EXPECT_EQ(why, NotMade::kFailed);
    EXPECT_FALSE(removeUnlessHeld(bad));
  }
  // A pair is a letter: U+1F4FB, a radio.
  const FileName paired = folder_.name("radio") + L"\xd83d\xdcfb.bin";
  EXPECT_EQ(probeOutput(paired), OutputKind::kMissing);
}
#endif

#ifdef _WIN32
TEST(NamedBy, DevicesAreToldFromTheirFullNames) {
  // Full names as GetFullPathNameW gives them: it turns what Windows takes
  // for a device ("COM1.c2k", "sub\AUX.c2k", "COM1:") into a "\\.\" name.
  struct Case {
    const char* name;
    FileName full;
    Named named;
  };
  const Case kCases[] = {
      {"a drive's file", L"C:\\Logs\\COM1.c2k.12.tmp", Named::kFile},
      {"a share's file", L"\\\\server\\share\\COM1", Named::kFile},
      {"a long name", L"\\\\?\\C:\\Logs\\CQWW.c2k", Named::kFile},
      {"a share's long name", L"\\\\?\\UNC\\server\\share\\CQWW.c2k", Named::kFile},
      {"a file through the device names", L"\\\\.\\C:\\Logs\\CQWW.c2k", Named::kFile},
      {"a volume's file", L"\\\\?\\Volume{0d5e4b1c-1}\\CQWW.c2k", Named::kFile},
      {"a pipe", L"\\\\.\\pipe\\kestrix", Named::kFile},
      {"Wine's file on no drive", L"\\\\?\\unix\\tmp\\CQWW.c2k", Named::kFile},
      // The null device, the one device an output may be:
      {"NUL", L"\\\\.\\NUL", Named::kNullDevice},
      {"nul", L"\\\\.\\nul", Named::kNullDevice},
      {"NUL, long", L"\\\\?\\NUL", Named::kNullDevice},
      // Ports, the console and the rest:
      {"a serial port", L"\\\\.\\COM1", Named::kDevice},
      {"a serial port, long", L"\\\\?\\COM7", Named::kDevice},
      {"a serial port, a separator after it", L"\\\\.\\COM1\\", Named::kDevice},
      {"a serial port with a path below it", L"\\\\.\\COM1\\CQWW.c2k", Named::kDevice},
      {"AUX", L"\\\\.\\AUX", Named::kDevice},
      {"PRN", L"\\\\.\\PRN", Named::kDevice},
      {"a parallel port", L"\\\\.\\LPT1", Named::kDevice},
      {"the console", L"\\\\.\\CON", Named::kDevice},
      {"the console's output", L"\\\\.\\CONOUT$", Named::kDevice},
      {"the null device with a path below it", L"\\\\.\\NUL\\x", Named::kDevice},
      {"a volume itself", L"\\\\.\\C:", Named::kDevice},
      {"a disk", L"\\\\.\\PhysicalDrive0", Named::kDevice},
      {"the device names' root", L"\\\\.\\", Named::kDevice},
      // Windows' device namespace, whatever follows: the driver of the device
      // named takes every name below it. Only the converter's own names of a
      // file on a drive without DOS names take this form (NameToOpen).
      {"a port by its device", L"\\\\?\\GLOBALROOT\\Device\\Serial0", Named::kDevice},
      {"a port by its DOS name", L"\\\\?\\GLOBALROOT\\??\\COM1", Named::kDevice},
      {"below a port's device", L"\\\\?\\GLOBALROOT\\Device\\Serial0\\x.c2k", Named::kDevice},
      {"below a port's device, through the device names",
       L"\\\\.\\GLOBALROOT\\Device\\Serial0\\x.c2k", Named::kDevice},
      {"below a port's DOS name", L"\\\\?\\GLOBALROOT\\??\\COM3\\x.c2k", Named::kDevice},
      {"below a port's global DOS name", L"\\\\?\\GLOBALROOT\\GLOBAL??\\COM3\\x.c2k",
       Named::kDevice},
      {"below a port's device, in small letters", L"\\\\?\\globalroot\\device\\serial0\\x.c2k",
       Named::kDevice},
      {"a file on a drive without DOS names, as given",
       L"\\\\?\\GLOBALROOT\\Device\\ImDisk0\\Logs\\CQWW.c2k", Named::kDevice},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(namedBy(c.full), c.named) << c.name;
  }
}

TEST(NameToOpen, FinalPathsInTheFormsWindowsGives) {
  struct Case {
    const char* name;
    FileName path;
    FileName opened;  // empty: no name opens it
  };
  const Case kCases[] = {
      {"a DOS name", L"\\\\?\\C:\\Logs\\CQWW.c2k", L"\\\\?\\C:\\Logs\\CQWW.c2k"},
      {"a share's", L"\\\\?\\UNC\\server\\share\\CQWW.c2k", L"\\\\?\\UNC\\server\\share\\CQWW.c2k"},
      {"a volume's", L"\\\\?\\Volume{0}\\CQWW.c2k", L"\\\\?\\Volume{0}\\CQWW.c2k"},
      {"a RAM disk's", L"\\Device\\ImDisk0\\Logs\\CQWW.c2k",
       L"\\\\?\\GLOBALROOT\\Device\\ImDisk0\\Logs\\CQWW.c2k"},
      {"a share's device", L"\\Device\\Mup\\server\\share\\CQWW.c2k",
       L"\\\\?\\GLOBALROOT\\Device\\Mup\\server\\share\\CQWW.c2k"},
      {"a drive's root", L"\\Device\\HarddiskVolume3\\",
       L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\"},
      // No name a file step takes:
      {"no volume", L"\\Logs\\CQWW.c2k", L""},
      {"an object's name", L"\\??\\C:\\Logs\\CQWW.c2k", L""},
      {"the devices alone", L"\\Device\\", L""},
      {"an ordinary name", L"C:\\Logs\\CQWW.c2k", L""},
      {"nothing", L"", L""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(nameToOpen(c.path), c.opened) << c.name;
  }
}

TEST(LongName, EveryNameInTheFormWithoutALengthLimit) {
  const FileName here = std::filesystem::current_path().native();
  ASSERT_TRUE(here.size() > 3 && here[1] == L':' && here[2] == L'\\') << "no drive here";
  const FileName deep = L"C:\\" + FileName(300, L'd') + L"\\CQWW.c2k";
  struct Case {
    const char* name;
    FileName given;
    FileName called;
  };
  const Case kCases[] = {
      {"a full name", L"C:\\Logs\\CQWW.bin", L"\\\\?\\C:\\Logs\\CQWW.bin"},
      {"a relative one", L"CQWW.bin", L"\\\\?\\" + here + L"\\CQWW.bin"},
      {"dots and slashes", L"C:/Logs/./old/../CQWW.bin", L"\\\\?\\C:\\Logs\\CQWW.bin"},
      {"a share's", L"\\\\server\\share\\CQWW.c2k", L"\\\\?\\UNC\\server\\share\\CQWW.c2k"},
      {"longer than MAX_PATH", deep, L"\\\\?\\" + deep},
      // Kept as they are:
      {"a long one", L"\\\\?\\C:\\Logs\\CQWW.bin", L"\\\\?\\C:\\Logs\\CQWW.bin"},
      // A dot or a blank at the end is part of such a name: "OUT.c2k" is
      // another file.
      {"a long one ending in a dot", L"\\\\?\\C:\\Logs\\OUT.c2k.", L"\\\\?\\C:\\Logs\\OUT.c2k."},
      {"a long one ending in a blank", L"\\\\?\\C:\\Logs\\OUT.c2k ", L"\\\\?\\C:\\Logs\\OUT.c2k "},
      {"a share's long one", L"\\\\?\\UNC\\s\\x\\CQWW.c2k", L"\\\\?\\UNC\\s\\x\\CQWW.c2k"},
      {"the null device", L"\\\\.\\NUL", L"\\\\.\\NUL"},
      {"a file through the device names", L"\\\\.\\C:\\CQWW.c2k", L"\\\\.\\C:\\CQWW.c2k"},
      // What Windows takes for a device is named so, and never opened:
      {"a port", L"COM7", L"\\\\.\\COM7"},
      {"a port in a folder", L"C:\\Logs\\COM7", L"\\\\.\\COM7"},
      {"not a file name", L"CQWW\xd800.bin", L"CQWW\xd800.bin"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(longName(c.given), c.called) << c.name;
  }
}

// The names that the calls of the code under test that take a name were
// given (CreateFileW, GetFileAttributesW, FindFirstFileW), but `passedOn`,
// which reaches the call itself; the others are refused unopened.
std::vector<FileName> namesCalled;
FileName passedOn;
decltype(&CreateFileW) realCreateFile = nullptr;
decltype(&GetFileAttributesW) realFileAttributes = nullptr;

bool calledOn(LPCWSTR name) {
  if (name == passedOn) return false;
  // Once each: a refused step may be tried again.
  if (std::find(namesCalled.begin(), namesCalled.end(), name) == namesCalled.end()) {
    namesCalled.emplace_back(name);
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return true;
}

HANDLE WINAPI createFileRecorded(LPCWSTR name, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                 HANDLE model) {
  if (calledOn(name)) return INVALID_HANDLE_VALUE;
  return realCreateFile(name, access, share, security, disposition, flags, model);
}

DWORD WINAPI fileAttributesRecorded(LPCWSTR name) {
  if (calledOn(name)) return INVALID_FILE_ATTRIBUTES;
  return realFileAttributes(name);
}

HANDLE WINAPI findFirstFileRecorded(LPCWSTR name, LPWIN32_FIND_DATAW found) {
  calledOn(name);
  (void)found;
  return INVALID_HANDLE_VALUE;
}

TEST_F(PlatformFiles, DevicesAreNeverOpened) {
  // The open alone may raise a serial port's lines, which key a radio:
  // each step tells a device from its name first, before any call on the
  // name. With every such call recorded, any would be seen.
  // Windows 7 to 10 and Wine take "COM7.c2k" for the port too, Windows 11
  // for a file: the whole runs try those names under Wine.
  const FileName kPorts[] = {L"COM7", L"\\\\.\\COM7", L"\\\\?\\COM7", L"AUX",
                             L"PRN",  L"LPT1",        L"CON"};
  // Below a port's device in Windows' device namespace, which its driver
  // takes for the port ("Controlling Device Namespace Access"). Not given
  // to probeOutput, which takes followLinks' names, the converter's own
  // names of this form among them.
  const FileName kInItsNamespace[] = {
      L"\\\\?\\GLOBALROOT\\Device\\Serial0\\x.c2k", L"\\\\.\\GLOBALROOT\\Device\\Serial0\\x.c2k",
      L"\\\\?\\GLOBALROOT\\??\\COM3\\x.c2k",        L"\\\\?\\GLOBALROOT\\GLOBAL??\\COM3\\x.c2k",
      L"\\\\?\\gLoBaLrOoT\\dEvIcE\\sErIaL0\\x.c2k",
  };
  namesCalled.clear();
  passedOn = name("log.bin");
  {
    const StandIn<decltype(CreateFileW)> opens("kernel32.dll", "CreateFileW", &createFileRecorded);
    const StandIn<decltype(GetFileAttributesW)> attributes("kernel32.dll", "GetFileAttributesW",
                                                           &fileAttributesRecorded);
    const StandIn<decltype(FindFirstFileW)> listings("kernel32.dll", "FindFirstFileW",
                                                     &findFirstFileRecorded);
    ASSERT_TRUE(opens.inPlace() && attributes.inPlace() && listings.inPlace());
    realCreateFile = opens.real();
    realFileAttributes = attributes.real();
    for (const FileName& port : kPorts) {
      // As the converter calls them, in its order.
      const FileName called = longName(port);
      EXPECT_EQ(openLog(called), nullptr) << displayName(port);
      EXPECT_FALSE(sameFile(name("log.bin"), called)) << displayName(port);
      EXPECT_EQ(followLinks(called), std::nullopt) << displayName(port);
      EXPECT_EQ(probeOutput(called), OutputKind::kUnwritable) << displayName(port);
    }
    for (const FileName& device : kInItsNamespace) {
      const FileName called = longName(device);
      EXPECT_EQ(called, device) << displayName(device) << ": taken as it is";
      EXPECT_EQ(openLog(called), nullptr) << displayName(device);
      EXPECT_FALSE(sameFile(name("log.bin"), called)) << displayName(device);
      EXPECT_EQ(followLinks(called), std::nullopt) << displayName(device);
    }
    // The null device is written in place, unopened until then.
    EXPECT_EQ(followLinks(L"\\\\.\\NUL"), FileName(L"\\\\.\\NUL"));
    EXPECT_EQ(probeOutput(L"\\\\.\\NUL"), OutputKind::kDevice);
    EXPECT_EQ(openLog(L"\\\\.\\NUL"), nullptr) << "NUL holds no log";
  }
  std::string called;
  for (const FileName& device : namesCalled) called += " " + displayName(device);
  EXPECT_EQ(called, "") << "devices' names given to a call";
}

// GetFileAttributesW as the test's case has it answer for `describedName`:
// `describedAs`, or, when that is INVALID_FILE_ATTRIBUTES, failing with
// `describedError`; any other name as the call itself answers it.
FileName describedName;
DWORD describedAs = INVALID_FILE_ATTRIBUTES;
DWORD describedError = ERROR_SUCCESS;

DWORD WINAPI fileAttributesAnswered(LPCWSTR name) {
  if (name != describedName) return realFileAttributes(name);
  if (describedAs == INVALID_FILE_ATTRIBUTES) SetLastError(describedError);
  return describedAs;
}

TEST_F(PlatformFiles, DeviceShownOnlyOnceOpenedIsNoOutput) {
  // A Windows symbolic link to a device shows nothing of it before it is
  // opened: GetFileAttributesW describes the link itself ("If the path
  // points to a symbolic link, the function returns attributes for the
  // symbolic link", its page). Once opened it is a character device, which
  // is refused; a pipe is written in place. Under Wine, /dev/full,
  // described as such a link, stands in for one.
  const FileName full = L"Z:\\dev\\full";
  if (GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES ||
      GetLastError() != ERROR_INVALID_PARAMETER) {
    GTEST_SKIP() << "no Linux device here: not under Wine";
  }
  {
    const StandIn<decltype(GetFileAttributesW)> attributes("kernel32.dll", "GetFileAttributesW",
                                                           &fileAttributesAnswered);
    ASSERT_TRUE(attributes.inPlace());
    realFileAttributes = attributes.real();
    describedName = full;
    describedAs = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT;
    EXPECT_EQ(followLinks(full), std::nullopt);
    EXPECT_EQ(probeOutput(full), OutputKind::kUnwritable);
  }
  // A pipe that another program made: an instance for each open.
  const FileName pipe = L"\\\\.\\pipe\\ct2kestrix-test-" + std::to_wstring(GetCurrentProcessId());
  std::vector<HANDLE> instances;
  for (int i = 0; i < 3; ++i) {
    instances.push_back(CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE,
                                         PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr));
    ASSERT_NE(instances.back(), INVALID_HANDLE_VALUE) << GetLastError();
  }
  EXPECT_EQ(followLinks(pipe), pipe);
  EXPECT_EQ(probeOutput(pipe), OutputKind::kDevice);
  for (const HANDLE instance : instances) CloseHandle(instance);
}

// --- A folder that this user may write but not list (a drop folder).

HANDLE WINAPI listingRefused(LPCWSTR, LPWIN32_FIND_DATAW) {
  SetLastError(ERROR_ACCESS_DENIED);
  return INVALID_HANDLE_VALUE;
}

TEST_F(PlatformFiles, FollowLinksInAFolderThatCannotBeListed) {
  // Without the right to list the folder (FILE_LIST_DIRECTORY, "File
  // Security and Access Rights"), FindFirstFileW is refused with
  // ERROR_ACCESS_DENIED for every name in it, and a new output's name shows
  // no link that leads nowhere: it is free unless the name shows an entry
  // of its own, as GetFileAttributesW describes a link itself.
  struct Case {
    const char* name;
    const char* output;
    DWORD described;  // its attributes, or INVALID_FILE_ATTRIBUTES
    DWORD error;      // GetFileAttributesW's error then
    bool followed;    // to the name itself; else refused
  };
  const Case kCases[] = {
      {"a free name", "new.c2k", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND, true},
      {"an existing file, opened", "other.bin", FILE_ATTRIBUTE_ARCHIVE, ERROR_SUCCESS, true},
      {"a link that leads nowhere", "new.c2k",
       FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, ERROR_SUCCESS, false},
      {"an entry this user may not read", "new.c2k", INVALID_FILE_ATTRIBUTES, ERROR_ACCESS_DENIED,
       false},
  };
  const StandIn<decltype(FindFirstFileW)> listings("kernel32.dll", "FindFirstFileW",
                                                   &listingRefused);
  const StandIn<decltype(GetFileAttributesW)> attributes("kernel32.dll", "GetFileAttributesW",
                                                         &fileAttributesAnswered);
  ASSERT_TRUE(listings.inPlace() && attributes.inPlace());
  realFileAttributes = attributes.real();
  for (const Case& c : kCases) {
    describedName = name(c.output);
    describedAs = c.described;
    describedError = c.error;
    const std::optional<FileName> expected =
        c.followed ? std::optional<FileName>(name(c.output)) : std::nullopt;
    EXPECT_EQ(followLinks(name(c.output)), expected) << c.name;
  }
}

// --- Identity: ReFS's 64-bit file indexes need not be unique.

// The calls themselves, for stand-ins that pass them on: called by name
// here, they would reach the stand-in again.
decltype(&GetFileInformationByHandle) realIndex = nullptr;
decltype(&GetFileInformationByHandleEx) realIds = nullptr;
decltype(&GetFinalPathNameByHandleW) realFinalPath = nullptr;

BOOL WINAPI oneIndexForAll(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  if (!realIndex(file, info)) return FALSE;
  info->dwVolumeSerialNumber = 0x1994;
  info->nFileIndexHigh = 0;
  info->nFileIndexLow = 7;
  return TRUE;
}

int idsAsked = 0;
int idsGiven = 0;  // of the first ones asked; -1: every one

BOOL WINAPI idsOnlySometimes(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size) {
  constexpr int kFileIdInfo = 18;
  if (kind == kFileIdInfo && idsGiven >= 0 && idsAsked++ >= idsGiven) {
    SetLastError(ERROR_INVALID_PARAMETER);  // as Windows 7 answers the class
    return FALSE;
  }
  return realIds(file, kind, info, size);
}

TEST_F(PlatformFiles, SameFileByWhicheverIdsBothHave) {
  std::error_code error;
  std::filesystem::create_hard_link(folder_.path() / "log.bin", folder_.path() / "hard.bin", error);
  ASSERT_FALSE(error) << error.message();
  struct Case {
    const char* name;
    bool indexForAll;  // every file has one 64-bit index (ReFS may give two files one)
    int idsGiven;      // 128-bit ids given for the first ones asked; -1: every one
  };
  const Case kCases[] = {
      {"128-bit ids, 64-bit indexes that agree", true, -1},
      {"no 128-bit ids (Windows 7)", false, 0},
      {"a 128-bit id for one alone", false, 1},
  };
  for (const Case& c : kCases) {
    idsAsked = 0;
    idsGiven = c.idsGiven;
    const StandIn<decltype(GetFileInformationByHandleEx)> ids(
        "kernel32.dll", "GetFileInformationByHandleEx", &idsOnlySometimes);
    ASSERT_TRUE(ids.inPlace()) << c.name;
    realIds = ids.real();
    std::optional<StandIn<decltype(GetFileInformationByHandle)>> index;
    if (c.indexForAll) {
      index.emplace("kernel32.dll", "GetFileInformationByHandle", &oneIndexForAll);
      ASSERT_TRUE(index->inPlace()) << c.name;
      realIndex = index->real();
    }
    EXPECT_TRUE(sameFile(name("log.bin"), name("hard.bin"))) << c.name;
    EXPECT_TRUE(sameFile(name("log.bin"), name("log.bin"))) << c.name;
    idsAsked = 0;
    EXPECT_FALSE(sameFile(name("log.bin"), name("other.bin"))) << c.name;
  }
}

// FILE_ID_INFO as GetFileInformationByHandleEx fills it (FileIdInfo).
struct FileIdAnswer {
  ULONGLONG volumeSerialNumber;
  BYTE fileId[16];
};

BOOL WINAPI oneIdOnEveryVolume(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info,
                               DWORD size) {
  constexpr int kFileIdInfo = 18;
  if (kind != kFileIdInfo || size < sizeof(FileIdAnswer)) return realIds(file, kind, info, size);
  // Each file on a volume of its own, its serial number the file's own
  // index: two names of one file have one.
  BY_HANDLE_FILE_INFORMATION index;
  if (!GetFileInformationByHandle(file, &index)) return FALSE;
  FileIdAnswer answer = {};
  answer.volumeSerialNumber = index.nFileIndexLow;
  std::memset(answer.fileId, 0x7e, sizeof answer.fileId);
  std::memcpy(info, &answer, sizeof answer);
  return TRUE;
}

TEST_F(PlatformFiles, SameIdOnVolumesOfOtherSerialNumbersIsAnotherFile) {
  // A 128-bit file id is unique on its volume only: two files of one id on
  // volumes of different serial numbers are two files.
  std::error_code error;
  std::filesystem::create_hard_link(folder_.path() / "log.bin", folder_.path() / "hard.bin", error);
  ASSERT_FALSE(error) << error.message();
  const StandIn<decltype(GetFileInformationByHandleEx)> ids(
      "kernel32.dll", "GetFileInformationByHandleEx", &oneIdOnEveryVolume);
  ASSERT_TRUE(ids.inPlace());
  realIds = ids.real();
  EXPECT_FALSE(sameFile(name("log.bin"), name("other.bin"))) << "one id, two volumes";
  EXPECT_TRUE(sameFile(name("log.bin"), name("hard.bin"))) << "one id, one volume";
}

TEST_F(PlatformFiles, ReplaceFileKeepsADotOrBlankAtTheEnd) {
  // "OUT.c2k." and "OUT.c2k " are files of their own beside "OUT.c2k" (as
  // WSL, Cygwin or a Linux client of a share make them), reached by their
  // "\\?\" names alone. The earlier file of that name is replaced, and the
  // one beside it kept.
  const auto read = [](const FileName& file) {
    const HANDLE opened =
        CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string bytes(64, '\0');
    DWORD got = 0;
    if (opened == INVALID_HANDLE_VALUE) return std::string("(not there)");
    ReadFile(opened, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(opened);
    bytes.resize(got);
    return bytes;
  };
  for (const wchar_t* end : {L".", L" "}) {
    const FileName output = longName(name("OUT.c2k")) + end;
    folder_.write("OUT.c2k", "beside it");
    folder_.write("new.tmp", "new");
    FileHold nothing;
    EXPECT_TRUE(replaceFile(longName(name("new.tmp")), output, nothing)) << displayName(output);
    EXPECT_EQ(read(output), "new") << displayName(output);
    EXPECT_EQ(folder_.read("OUT.c2k"), "beside it") << displayName(output);
    DeleteFileW(output.c_str());
  }
}

// --- A drive without DOS names: a RAM disk, a disk image, some Dokan
// drives, and a share where a folder on the path cannot be listed.

// How GetFinalPathNameByHandleW answers: the DOS name refused with
// `refusedDos`, and, when `normalizing` is refused too, every normalized form
// with it.
DWORD refusedDos = ERROR_INVALID_FUNCTION;
bool normalizingRefused = false;

DWORD WINAPI noDosName(HANDLE file, LPWSTR path, DWORD room, DWORD form) {
  const bool dos = (form & (VOLUME_NAME_NT | VOLUME_NAME_GUID | VOLUME_NAME_NONE)) == 0;
  if (dos || (normalizingRefused && (form & FILE_NAME_OPENED) == 0)) {
    SetLastError(refusedDos);
    return 0;
  }
  return realFinalPath(file, path, room, form);
}

TEST_F(PlatformFiles, DriveWithoutDosNames) {
  struct Case {
    const char* name;
    DWORD refused;
    bool normalizing;
  };
  const Case kCases[] = {
      {"a drive the mount manager does not know", ERROR_INVALID_FUNCTION, false},
      {"a share with a folder that cannot be listed", ERROR_ACCESS_DENIED, true},
  };
  for (const Case& c : kCases) {
    refusedDos = c.refused;
    normalizingRefused = c.normalizing;
    folder_.write("OUT.c2k", "earlier\r\n");
    folder_.write("OUT.c2k.12.tmp", "left by a killed run");
    const StandIn<decltype(GetFinalPathNameByHandleW)> finalPaths(
        "kernel32.dll", "GetFinalPathNameByHandleW", &noDosName);
    // Wine's object names have the DOS form ("\??\C:\..."); Windows' the
    // device's, which finalPath asks for itself: none is given here.
    const ProcedureStandIn noObjectName("NtQueryObject", nullptr);
    ASSERT_TRUE(finalPaths.inPlace() && noObjectName.inPlace()) << c.name;
    realFinalPath = finalPaths.real();
    // Plain files are no links, and are replaced and removed as anywhere.
    EXPECT_EQ(followLinks(name("OUT.c2k")), name("OUT.c2k")) << c.name;
    EXPECT_EQ(followLinks(name("NEW.c2k")), name("NEW.c2k")) << c.name;
    EXPECT_TRUE(removeUnlessHeld(name("OUT.c2k.12.tmp"))) << c.name;
    EXPECT_FALSE(folder_.exists("OUT.c2k.12.tmp")) << c.name;
    EXPECT_EQ(folder_.read("OUT.c2k"), "earlier\r\n") << c.name;
  }
}
#endif

#ifdef _WIN32
// LockFileEx as a run that no handle here shows (in another Wine prefix, or
// the Linux build) or a file system without locks would answer it: a lock
// on the whole file (a cleanup's) answered with wholeFileAnswer, one on the
// hold's byte (a writer's) with holdByteAnswer, and either passed on to
// LockFileEx itself when its answer is ERROR_SUCCESS.
DWORD wholeFileAnswer = ERROR_SUCCESS;
DWORD holdByteAnswer = ERROR_SUCCESS;
int holdByteLocks = 0;
FileName lockedName;  // the writer's file: removed at its first lock, when refused
StandIn<decltype(LockFileEx)>* locks = nullptr;

BOOL WINAPI lockAsAnswered(HANDLE file, DWORD flags, DWORD reserved, DWORD low, DWORD high,
                           LPOVERLAPPED at) {
  const bool whole = low == MAXDWORD && high == MAXDWORD;
  const bool holdByte =
      low == 1 && high == 0 &&
      (static_cast<std::uint64_t>(at->OffsetHigh) << 32 | at->Offset) == kHoldOffset;
  if (holdByte && ++holdByteLocks == 1 && holdByteAnswer == ERROR_LOCK_VIOLATION) {
    // The other run's cleanup has locked the file and removes it: gone as
    // soon as the writer lets go of it.
    DeleteFileW(lockedName.c_str());
  }
  const DWORD answer = whole ? wholeFileAnswer : holdByte ? holdByteAnswer : ERROR_SUCCESS;
  if (answer != ERROR_SUCCESS && !(holdByte && holdByteLocks > 1)) {
    SetLastError(answer);
    return FALSE;
  }
  return locks->real()(file, flags, reserved, low, high, at);
}

class LockAnswers {
 public:
  LockAnswers(DWORD wholeFile, DWORD holdByte)
      : standIn_("kernel32.dll", "LockFileEx", &lockAsAnswered) {
    wholeFileAnswer = wholeFile;
    holdByteAnswer = holdByte;
    holdByteLocks = 0;
    locks = &standIn_;
  }
  ~LockAnswers() { locks = nullptr; }
  LockAnswers(const LockAnswers&) = delete;
  LockAnswers& operator=(const LockAnswers&) = delete;
  bool inPlace() const { return standIn_.inPlace(); }

 private:
  StandIn<decltype(LockFileEx)> standIn_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The time `age` before now.
FILETIME timeAgo(std::chrono::minutes age) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  constexpr std::int64_t kTicksPerMinute = std::int64_t{60} * 10'000'000;  // of 100 ns
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime) -
      static_cast<std::uint64_t>(age.count() * kTicksPerMinute);
  FILETIME then;
  then.dwLowDateTime = static_cast<DWORD>(ticks);
  then.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return then;
}

// Sets the time the file was last written to `age` before now.
bool writtenAgo(const FileName& name, std::chrono::minutes age) {
  const HANDLE file = CreateFileW(name.c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const FILETIME written = timeAgo(age);
  const bool set = SetFileTime(file, nullptr, nullptr, &written) != 0;
  CloseHandle(file);
  return set;
}

// GetFileInformationByHandle answering a file's creation and last access
// times as `madeAgo` before now, the rest as it is: Wine keeps no creation
// time that a program sets.
std::chrono::minutes madeAgo{0};
StandIn<decltype(GetFileInformationByHandle)>* fileInformation = nullptr;

BOOL WINAPI madeAsAnswered(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  const BOOL read = fileInformation->real()(file, info);
  if (read != 0) {
    info->ftCreationTime = timeAgo(madeAgo);
    info->ftLastAccessTime = timeAgo(madeAgo);
  }
  return read;
}

TEST_F(PlatformFiles, LeftFileLockedByARunNoHandleShowsIsKept) {
  // A file that no program here has open may be a running conversion's in
  // another Wine prefix, or the Linux build's, whose locks Wine's server
  // sees: one locked is kept. Where no locks can be taken, one written
  // lately is kept, and an older one removed: by the time of its last
  // write, never of its creation or its last read.
  using std::chrono::minutes;
  struct Case {
    const char* name;
    DWORD answer;  // to the cleanup's lock on the whole file
    minutes age;   // since it was last written; negative: dated ahead of now
    minutes made;  // since it was made and last read
    bool removed;
  };
  constexpr minutes kDays{3 * 24 * 60};
  const Case kCases[] = {
      {"locked by nobody", ERROR_SUCCESS, minutes{0}, minutes{0}, true},
      {"locked by a run in another prefix", ERROR_LOCK_VIOLATION, kDays, kDays, false},
      {"no locks here, written just now", ERROR_NOT_SUPPORTED, minutes{0}, minutes{0}, false},
      {"no locks here, written a minute less than the while ago", ERROR_INVALID_FUNCTION,
       kRecentlyWritten - minutes{1}, kRecentlyWritten - minutes{1}, false},
      {"no locks here, dated ahead of now (a share's clock)", ERROR_NOT_SUPPORTED, minutes{-30},
       minutes{-30}, false},
      {"no locks here, written a minute more than the while ago", ERROR_NOT_SUPPORTED,
       kRecentlyWritten + minutes{1}, kRecentlyWritten + minutes{1}, true},
      {"no locks here, made twice the while ago, written just now", ERROR_NOT_SUPPORTED, minutes{0},
       2 * kRecentlyWritten, false},
      {"no locks here, made just now, written twice the while ago", ERROR_NOT_SUPPORTED,
       2 * kRecentlyWritten, minutes{0}, true},
  };
  for (const Case& c : kCases) {
    folder_.write("left.tmp", "left");
    ASSERT_TRUE(writtenAgo(name("left.tmp"), c.age)) << c.name;
    const LockAnswers answers(c.answer, ERROR_SUCCESS);
    ASSERT_TRUE(answers.inPlace()) << "LockFileEx is not among the imports";
    StandIn<decltype(GetFileInformationByHandle)> made("kernel32.dll", "GetFileInformationByHandle",
                                                       &madeAsAnswered);
    ASSERT_TRUE(made.inPlace()) << "GetFileInformationByHandle is not among the imports";
    fileInformation = &made;
    madeAgo = c.made;
    EXPECT_EQ(removeUnlessHeld(name("left.tmp")), c.removed) << c.name;
    fileInformation = nullptr;
    EXPECT_EQ(folder_.exists("left.tmp"), !c.removed) << c.name;
  }
}

TEST_F(PlatformFiles, NewFileLockedFirstByACleanupIsMadeAnew) {
  // A run in another prefix (or the Linux build) has locked the file just
  // made, not yet locked by its writer, for one that a killed run left, and
  // removes it: the writer lets go of it and makes the name anew. Where no
  // locks can be taken, the writer goes on with its handle as its hold.
  struct Case {
    const char* name;
    DWORD answer;  // to the writer's first lock of the hold's byte
    int locks;     // of the hold's byte, in all
  };
  const Case kCases[] = {
      {"locked first by another run's cleanup", ERROR_LOCK_VIOLATION, 2},
      {"no locks here", ERROR_NOT_SUPPORTED, 1},
  };
  for (const Case& c : kCases) {
    lockedName = name("new.tmp");
    FileHold hold;
    NotMade why = NotMade::kFailed;
    std::FILE* file = nullptr;
    {
      const LockAnswers answers(ERROR_SUCCESS, c.answer);
      ASSERT_TRUE(answers.inPlace()) << "LockFileEx is not among the imports";
      file = createNew(name("new.tmp"), name("new.c2k"), hold, why);
      EXPECT_EQ(holdByteLocks, c.locks) << c.name;
    }
    ASSERT_NE(file, nullptr) << c.name;
    EXPECT_TRUE(isHeld(hold)) << c.name;
    std::fputs("lines", file);
    std::fclose(file);
    EXPECT_FALSE(removeUnlessHeld(name("new.tmp"))) << c.name << ": held";
    EXPECT_EQ(folder_.read("new.tmp"), "lines") << c.name;
    letGo(hold);
    EXPECT_TRUE(removeFile(name("new.tmp"))) << c.name;
  }
}

// --- The file just made, opened again by its name to see that it still
// has it (no access asked for, OPEN_EXISTING), as Windows may answer: a
// file system filter, such as a virus scanner's, fails the open (its
// preoperation callback completes the create with STATUS_ACCESS_DENIED,
// which CreateFileW gives as ERROR_ACCESS_DENIED: Microsoft's "Writing
// preoperation callback routines" for minifilters); or a cleanup in another
// Wine prefix, or of the Linux build, has taken the file from its name
// before the writer's lock, and another run may have made a file there
// since. Sleep answers at once, counting the pauses.
FileName reopenedName;
int reopenRefusals = 0;
int reopens = 0;
bool takenFromItsName = false;
bool anotherMadeThere = false;
std::vector<DWORD> pausesTaken;
StandIn<decltype(CreateFileW)>* reopenAnswers = nullptr;

HANDLE WINAPI reopenAsAnswered(LPCWSTR name, DWORD access, DWORD sharing,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE model) {
  const auto create = reopenAnswers->real();
  if (name == reopenedName && access == 0 && disposition == OPEN_EXISTING) {
    if (++reopens == 1 && takenFromItsName) {
      // Renamed away rather than removed: a Windows program cannot remove
      // a file that is open (it would be marked for deletion only).
      MoveFileExW(name, (reopenedName + L".taken").c_str(), 0);
      if (anotherMadeThere) {
        const HANDLE other =
            create(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(other, "another run's", 13, &written, nullptr);
        CloseHandle(other);
      }
    }
    if (reopenRefusals > 0) {
      --reopenRefusals;
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
  }
  return create(name, access, sharing, security, disposition, flags, model);
}

void WINAPI pauseCounted(DWORD pause) { pausesTaken.push_back(pause); }

TEST_F(PlatformFiles, NewFileOpenedAgainByItsName) {
  // The writer makes its file, locks it, and opens it again by its name: it
  // takes the file for taken by a cleanup only when the name leads to no
  // file or another one, and never removes what has the name then. An open
  // refused for a moment is waited out as a hold; one refused for longer
  // leaves nothing behind, and the name is tried again (kFailed).
  struct Case {
    const char* name;
    int refusals;        // of the open, with access denied
    bool taken;          // from its name, before the open
    bool another;        // and another file made under the name
    bool made;           // whether createNew made it
    NotMade why;         // when not
    int reopens;         // seen
    std::size_t pauses;  // of a hold's wait
  };
  constexpr int kForGood = 1000;
  const Case kCases[] = {
      {"refused for a moment (a virus scanner)", 3, false, false, true, NotMade::kFailed, 4, 3},
      {"refused for longer than a hold", kForGood, false, false, false, NotMade::kFailed,
       static_cast<int>(kHoldPauses.size()) + 1, kHoldPauses.size()},
      {"taken from its name: made anew", 0, true, false, true, NotMade::kFailed, 2, 0},
      {"taken, and another file under its name", 0, true, true, false, NotMade::kTaken, 1, 0},
  };
  for (const Case& c : kCases) {
    reopenedName = name("new.tmp");
    reopenRefusals = c.refusals;
    reopens = 0;
    takenFromItsName = c.taken;
    anotherMadeThere = c.another;
    pausesTaken.clear();
    FileHold hold;
    NotMade why = NotMade::kFailed;
    std::FILE* file = nullptr;
    {
      StandIn<decltype(CreateFileW)> opens("kernel32.dll", "CreateFileW", &reopenAsAnswered);
      const StandIn<decltype(Sleep)> pauses("kernel32.dll", "Sleep", &pauseCounted);
      ASSERT_TRUE(opens.inPlace() && pauses.inPlace()) << "not among the imports";
      reopenAnswers = &opens;
      file = createNew(name("new.tmp"), name("new.c2k"), hold, why);
      reopenAnswers = nullptr;
    }
    EXPECT_EQ(reopens, c.reopens) << c.name;
    EXPECT_EQ(std::count_if(pausesTaken.begin(), pausesTaken.end(),
                            [](DWORD pause) { return pause >= kHoldPauses.front().count(); }),
              static_cast<std::ptrdiff_t>(c.pauses))
        << c.name;
    EXPECT_EQ(file != nullptr, c.made) << c.name;
    EXPECT_EQ(isHeld(hold), c.made) << c.name;
    std::set<std::string> expected = {"log.bin", "other.bin"};
    if (c.taken) expected.insert("new.tmp.taken");  // not the writer's to remove
    if (c.made || c.another) expected.insert("new.tmp");
    if (file != nullptr) {
      std::fputs("lines", file);
      std::fclose(file);
      EXPECT_EQ(folder_.read("new.tmp"), "lines") << c.name;
      letGo(hold);
    } else {
      EXPECT_EQ(why, c.why) << c.name;
    }
    if (c.another) {
      EXPECT_EQ(folder_.read("new.tmp"), "another run's") << c.name;
    }
    EXPECT_EQ(folder_.files(), expected) << c.name;
    std::filesystem::remove(folder_.path() / "new.tmp");
    std::filesystem::remove(folder_.path() / "new.tmp.taken");
  }
}
#endif

TEST(DisplayName, AsciiNamesAreShownAsTheyAre) {
  EXPECT_EQ(displayName(fileNameOf("..\\LOGS\\CQWW 94.bin")), "..\\LOGS\\CQWW 94.bin");
}

}  // namespace
