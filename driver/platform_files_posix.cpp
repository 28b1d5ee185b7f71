// The platform's files on POSIX systems: names are bytes, taken as they are.
#include "driver/platform_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "driver/platform_files_testing.h"

std::string displayName(const FileName& name) { return name; }

FileName longName(const FileName& name) { return name; }

namespace {

// Whether the character device `device` is a terminal: a serial port (a
// radio's), a USB serial adapter, a pseudo-terminal, a console. Its open
// alone raises a serial line's DTR and RTS, which may key a transmitter or
// send CW, so it is told from stat(), before any open. A serial line cannot
// be told from other terminals without opening it (a pseudo-terminal may
// stand in for a port: socat, ser2net, Wine's COM ports), and /dev/tty is
// whichever terminal the process has, a serial line too: every terminal is
// taken for one.
//
// Linux gives no one number for terminals. Its own list of the majors that
// the terminal layer serves is /proc/tty/drivers; what each device is, sysfs
// says (/sys/dev/char/MAJOR:MINOR/subsystem is its class, "tty" for every
// terminal that has a device of its own: ttyS, ttyUSB, ttyACM, ttyAMA,
// rfcomm, the consoles, /dev/tty, /dev/ptmx, and any serial driver's whose
// major is given out when it loads). Pseudo-terminals' slaves (/dev/pts/N)
// have none there: their majors are fixed (136 to 143), as are those of the
// serial ports and consoles that a machine without sysfs (a chroot) still
// has: 4 (consoles, ttyS), 5 (/dev/tty, /dev/console, /dev/ptmx), 166
// (ttyACM), 188 (ttyUSB), 204 (the serial ports of small boards: ttyAMA,
// ttySAC, ...). Anything else, /dev/null and /dev/full among them (class
// "mem"), is no terminal.
bool isTerminal(dev_t device) {
  const unsigned int deviceMajor = major(device);
  constexpr unsigned int kFixed[] = {4, 5, 166, 188, 204};
  constexpr unsigned int kPseudoTerminalSlaves[] = {136, 143};  // first, last
  if (deviceMajor >= kPseudoTerminalSlaves[0] && deviceMajor <= kPseudoTerminalSlaves[1]) {
    return true;
  }
  for (const unsigned int fixed : kFixed) {
    if (deviceMajor == fixed) return true;
  }
  const std::string node = "/sys/dev/char/" + std::to_string(deviceMajor) + ":" +
                           std::to_string(minor(device)) + "/subsystem";
  std::error_code error;
  const std::filesystem::path subsystem = std::filesystem::read_symlink(node, error);
  return !error && subsystem.filename() == "tty";
}

}  // namespace

std::FILE* openLog(const FileName& name) {
  // A character device is refused before it is opened: a terminal's open
  // may key a radio, and any other could be read for ever.
  struct stat info;
  if (stat(name.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) return nullptr;
  return unlessCharacterDevice(std::fopen(name.c_str(), "rb"));
}

bool sameFile(const FileName& a, const FileName& b) {
  struct stat statA, statB;
  return stat(a.c_str(), &statA) == 0 && stat(b.c_str(), &statB) == 0 &&
         statA.st_dev == statB.st_dev && statA.st_ino == statB.st_ino;
}

std::optional<FileName> followLinks(const FileName& name) {
  // As many links as the system itself follows before it gives up (ELOOP).
  constexpr int kMaxLinks = 40;
  std::filesystem::path path = name;
  for (int links = 0; links <= kMaxLinks; ++links) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
      return path.native();
    }
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) return std::nullopt;
    // A relative link is read from the link's own folder.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return std::nullopt;
}

OutputKind probeOutput(const FileName& name) {
  struct stat info;
  if (stat(name.c_str(), &info) != 0) {
    return errno == ENOENT ? OutputKind::kMissing : OutputKind::kUnwritable;
  }
  if (S_ISDIR(info.st_mode)) return OutputKind::kUnwritable;
  if (S_ISCHR(info.st_mode) && isTerminal(info.st_rdev)) return OutputKind::kUnwritable;
  if (!S_ISREG(info.st_mode)) return OutputKind::kDevice;
  // Opened for writing without a change to it: fails for a read-only file.
  const int file = open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (file < 0) return OutputKind::kUnwritable;
  close(file);
  return OutputKind::kRegular;
}

std::FILE* openInPlace(const FileName& name) { return std::fopen(name.c_str(), "wb"); }

// How a running conversion holds its temporary file, and why no other
// run's cleanup takes it for one that a killed run left behind:
//
// The writer takes a write lock on the byte at kHoldOffset of the file right
// after creating it, and keeps it, on a duplicate of the descriptor that
// outlives the FILE's close, until the file has taken the output's name or
// been removed. The lock is one of the open file description
// (F_OFD_SETLK): it stays while any descriptor of that open file does, and
// another open of the file in this very process does not share it. Wine's
// server mirrors a Windows program's LockFileEx as a POSIX record lock
// (F_SETLK), which conflicts with this one both ways, so the Windows build
// under Wine, in any prefix, sees this hold and this build sees its; a
// flock() is seen by neither. The system lets go of the lock when the
// process ends, however it ends; a stopped process keeps it. A cleanup
// removes a file only while it holds a write lock on the whole file itself
// and the name still leads to the file it locked.
//
// The moment between the creation and the lock is closed from both sides:
// - a cleanup that locks the file first makes the writer's lock fail:
//   the writer lets go of that file without writing to it or removing it,
//   and makes the name anew once the cleanup has removed it;
// - a cleanup that locks and removes the file before the writer's lock
//   leaves the writer a lock on a file without a name: after locking, the
//   writer checks that the name still leads to its file, and makes it anew
//   when not.
// Either way the writer has written nothing yet, and loses nothing.
// From the moment that check passes, the file is locked under its name, and
// no cleanup removes it: to remove it, one would have to lock it first.
// Nor can a cleanup that checked one file remove another made under its
// name since: while it holds the lock, only it would remove the file, and
// a new file cannot take a name that is still taken (O_EXCL).
//
// The test needs no process id (which another process, another host on a
// shared folder or another pid namespace may be using). Record locks work
// across hosts on NFS and SMB shares that support locking. On a file system
// without them the writer goes on without a lock, and the cleanup, unable to
// lock either, removes only a file last written more than kRecentlyWritten
// ago: there, two cleanups at once could each find a killed run's file
// under its name, and in the moment between one's test and its removal the
// other could remove it and a new run make its own under the name.

namespace {

// Whether the open `file` is the one that `name` names now.
bool isNamed(int file, const FileName& name) {
  struct stat opened, named;
  return fstat(file, &opened) == 0 && lstat(name.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// A write lock of the open file description on `length` bytes from `start`
// (0: to any end), taken at once or not at all.
int lockBytes(int file, off_t start, off_t length) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  int locked;
  do {
    locked = fcntl(file, F_OFD_SETLK, &lock);
  } while (locked != 0 && errno == EINTR);
  return locked;
}

static_assert(sizeof(off_t) >= sizeof(kHoldOffset), "the hold's offset is a 64-bit file offset");

// Whether a lock failed because another open file holds one (and not
// because there are no locks here).
bool lockedByAnother(int error) { return error == EAGAIN || error == EACCES; }

// The writer's lock, or a test's stand-in for it (platform_files_testing.h).
int lockNew(int file, const LockStandIn& standIn) {
  return standIn ? standIn(file) : lockNewFile(file);
}

// The cleanup's lock, or a test's stand-in for it.
int lockLeft(int file, const LockStandIn& standIn) {
  return standIn ? standIn(file) : lockLeftFile(file);
}

// Whether the file was last written within kRecentlyWritten, or is dated
// later than now (a share's clock may be ahead).
bool writtenRecently(const struct stat& info) {
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds{info.st_mtim.tv_sec} +
          std::chrono::nanoseconds{info.st_mtim.tv_nsec}));
  return std::chrono::system_clock::now() - written < kRecentlyWritten;
}

// Makes `name` and locks it; the descriptor, or -1 with nothing made when
// the name is taken or cannot be made, and `why` saying which.
int createLocked(const FileName& name, NotMade& why, const LockStandIn& standIn) {
  // A cleanup that locks the file between its creation and its lock
  // removes it within a few calls; the name is made again when it is free.
  constexpr int kTries = 100;
  bool lostToACleanup = false;
  why = NotMade::kTaken;  // by the cleanup's file, when the tries run out
  for (int tries = 0; tries < kTries; ++tries) {
    // O_EXCL: never an existing file, nor a link of that name, one that
    // leads nowhere too. 0666 less the umask, as for any file the program
    // would create.
    const int file = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (file < 0) {
      if (errno != EEXIST || !lostToACleanup) {
        why = errno == EEXIST ? NotMade::kTaken : NotMade::kFailed;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds{1});
      continue;
    }
    if (lockNew(file, standIn) != 0) {
      if (!lockedByAnother(errno)) return file;  // no locks here: no cleanup removes it either
      close(file);                               // a cleanup has it locked and removes it
      lostToACleanup = true;
      continue;
    }
    if (isNamed(file, name)) return file;
    close(file);  // removed by a cleanup before the lock: made again
  }
  return -1;
}

}  // namespace

int lockNewFile(int file) { return lockBytes(file, static_cast<off_t>(kHoldOffset), 1); }

int lockLeftFile(int file) { return lockBytes(file, 0, 0); }

std::FILE* createNew(const FileName& name, const FileName& earlier, FileHold& hold, NotMade& why) {
  return createNew(name, earlier, hold, why, nullptr);
}

std::FILE* createNew(const FileName& name, const FileName& earlier, FileHold& hold, NotMade& why,
                     const LockStandIn& lockNewStandIn) {
  const int file = createLocked(name, why, lockNewStandIn);
  if (file < 0) return nullptr;
  // The duplicate keeps the lock (it belongs to the open file, not to one
  // descriptor) once the FILE is closed, until the rename.
  const int held = fcntl(file, F_DUPFD_CLOEXEC, 0);
  struct stat info;
  if (stat(earlier.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    fchmod(file, info.st_mode & 0777);
  }
  std::FILE* opened = held >= 0 ? fdopen(file, "wb") : nullptr;
  if (opened == nullptr) {
    unlink(name.c_str());
    close(file);
    if (held >= 0) close(held);
    why = NotMade::kFailed;
    return nullptr;
  }
  hold.descriptor = held;
  return opened;
}

void letGo(FileHold& hold) {
  if (isHeld(hold)) close(hold.descriptor);
  hold.descriptor = -1;
}

std::vector<FileName> namesInFolder(const FileName& folder) {
  std::vector<FileName> names;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    names.push_back(entry->path().filename().native());
  }
  return names;
}

bool removeUnlessHeld(const FileName& name) { return removeUnlessHeld(name, nullptr); }

bool removeUnlessHeld(const FileName& name, const LockStandIn& lockLeftStandIn) {
  // A regular file only, told before any open: a device of such a name,
  // a terminal too, is never opened.
  struct stat info;
  if (lstat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // Opened for writing, which a write lock needs. O_NOFOLLOW: a link is no
  // conversion's file. O_NONBLOCK: a FIFO put in its place meanwhile does
  // not stop the open.
  const int file = open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file < 0) return false;
  bool removable = fstat(file, &info) == 0 && S_ISREG(info.st_mode);
  if (removable && lockLeft(file, lockLeftStandIn) != 0) {
    removable = !lockedByAnother(errno) && !writtenRecently(info);
  }
  const bool removed = removable && isNamed(file, name) && unlink(name.c_str()) == 0;
  close(file);  // and with it the lock
  return removed;
}

// A rename replaces the file of the name in one step; the temporary file is
// still held (its lock is on a descriptor of its own) while it is renamed.
bool replaceFile(const FileName& from, const FileName& to, FileHold&) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool removeFile(const FileName& name) { return unlink(name.c_str()) == 0; }

unsigned long processId() { return static_cast<unsigned long>(getpid()); }
