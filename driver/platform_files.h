// What the driver asks of the platform's files. File names are the
// platform's own: bytes on POSIX, UTF-16 on Windows, where every name goes
// through the wide-character API so that a name in any script reaches the
// file it names. Everything else in the driver is the same on every platform.
//
// Each platform's bodies are in a file of their own, platform_files_posix.cpp
// or platform_files_windows.cpp, which the build picks; what is the same on
// both is in platform_files.cpp.
#ifndef CT2KESTRIX_DRIVER_PLATFORM_FILES_H_
#define CT2KESTRIX_DRIVER_PLATFORM_FILES_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A file name in the platform's characters: std::string on POSIX,
// std::wstring on Windows.
using FileName = std::filesystem::path::string_type;
using FileChar = FileName::value_type;

// ASCII text as a file name.
inline FileName fileNameOf(std::string_view ascii) { return FileName(ascii.begin(), ascii.end()); }

// The pauses before each new try of a file step that another program holds
// for a moment (a virus scanner, the search indexer, a sync client reading
// the file just written): growing, two seconds in all.
inline constexpr std::array<std::chrono::milliseconds, 12> kHoldPauses = {
    std::chrono::milliseconds{10},  std::chrono::milliseconds{20},  std::chrono::milliseconds{40},
    std::chrono::milliseconds{80},  std::chrono::milliseconds{150}, std::chrono::milliseconds{200},
    std::chrono::milliseconds{250}, std::chrono::milliseconds{250}, std::chrono::milliseconds{250},
    std::chrono::milliseconds{250}, std::chrono::milliseconds{250}, std::chrono::milliseconds{250},
};

// Tries `step` (true when it succeeded). While it fails and `held` says the
// failure may pass, `pause` is called with the next of kHoldPauses and the
// step tried again, until the pauses are used up. Whether the step succeeded.
// Every file step on Windows goes through this; POSIX file steps do not
// need it.
bool retryWhileHeld(const std::function<bool()>& step, const std::function<bool()>& held,
                    const std::function<void(std::chrono::milliseconds)>& pause);

// The name as the console shows it: the bytes themselves on POSIX; on
// Windows the console's code page (the ANSI code page when there is no
// console), with '?' for what that page cannot show.
std::string displayName(const FileName& name);

// The file as opened, or nothing when it could not be opened or is a
// character device, which could be read for ever (a device is closed).
std::FILE* unlessCharacterDevice(std::FILE* file);

// The name that the file steps below are given for a name from the command
// line (the messages name the file as given). On Windows the full name in
// the "\\?\" form ("\\?\C:\...", "\\?\UNC\server\share\..."), made by
// GetFullPathNameW as Windows makes any name full: without long-path
// support (Windows 7; 10 and 11 unless LongPathsEnabled is set) only a name
// in that form may have MAX_PATH characters or more, and a temporary file's
// name is longer than its output's. A device's name ("\\.\NUL", and what
// Windows takes for one: "COM1.c2k" is "\\.\COM1") and a name already in
// the "\\?\" form are kept as they are. On POSIX the name itself.
FileName longName(const FileName& name);

// Opens the log for binary reading. Refuses a character device (it could
// be read for ever) and, on Windows, a name that cannot be a file name. A
// serial port is never opened, since the open alone may raise the lines
// that key a radio: a device's name on Windows (NUL, COM1, AUX, PRN, LPT1,
// CON, \\.\COM1, any name in Windows' device namespace: \\?\GLOBALROOT\...),
// under Wine a name that leads to a Linux device, FIFO or socket, and a
// character device on POSIX (from stat()) are refused before any open.
std::FILE* openLog(const FileName& name);

// Whether both names lead to one existing file, however spelled or linked.
// A device is no file: on Windows a name that leads to one, as openLog
// tells it, is not opened.
bool sameFile(const FileName& a, const FileName& b);

// The name of the file that `name` leads to through symbolic links, which
// need not exist yet; `name` itself when it is no link, or a device's name
// (POSIX), the null device's or a named pipe's (Windows). Nothing when the
// links go round in a loop or cannot be read. On Windows, that file's final
// path, in the "\\?\" form ("\\?\C:\...", or "\\?\GLOBALROOT\Device\..." on
// a drive without DOS names), when that name opens the file again; and
// nothing for a link that leads nowhere: the file it names could be learned
// only by making it. Nothing either for an existing file whose final path
// cannot be learned in any form: whether its name is a link is then
// unknown, and a file replaced through a link would take the link's place.
// Nor, on Windows, for a name that leads to a device but the null device,
// told before any open as openLog tells it.
std::optional<FileName> followLinks(const FileName& name);

// What stands under an output name before anything is written.
enum class OutputKind {
  kMissing,     // nothing: a new file is made
  kRegular,     // a file that may be written and replaced
  kDevice,      // written in place: the null device, a pipe, and on POSIX any other
                // device that is no terminal (/dev/full)
  kUnwritable,  // a read-only file, a folder, a file held by another program, a terminal,
                // on Windows any device but the null device
};
// A serial or parallel port is never opened (the open alone may key a radio),
// nor written as the output; nor is the console or another terminal, which
// may be one: on Windows any name that Windows takes for a device but the
// null device's (COM1.c2k, \\.\COM1, AUX.c2k, PRN.c2k, LPT1.c2k, CON.c2k) and,
// under Wine, a name that leads to a Linux device, FIFO or socket; on POSIX
// a terminal, told from stat() (platform_files_posix.cpp says how). Those
// are kUnwritable, told before any open. On Windows `name` is one that
// followLinks gave, and a device that shows only once the name is opened (a
// link that Windows resolves to one) is kUnwritable too.
OutputKind probeOutput(const FileName& name);

// Opens an existing device for binary writing, in place.
std::FILE* openInPlace(const FileName& name);

// A running conversion's claim on its temporary file: while it is held, no
// other run takes the file for one that a killed run left behind. Held from
// the moment the file is made (createNew) until it has taken the output's
// name or been removed, then let go of. Each platform holds it its own way
// (platform_files_posix.cpp, platform_files_windows.cpp say how).
struct FileHold {
#ifdef _WIN32
  void* handle = nullptr;  // an open HANDLE (windows.h is not included here), or nullptr
#else
  int descriptor = -1;  // an open descriptor, or -1
#endif
};

// The byte that a running conversion locks in its temporary file, on every
// platform: the Linux build with an open file description's lock
// (F_OFD_SETLK), a Windows build with LockFileEx, which Wine's server mirrors
// as a POSIX record lock on the Linux file. The Linux build, Wine's servers
// of other prefixes and other hosts on a share that forwards locks all see
// it. Far beyond the end of any file that is written, so that no write or
// read of the file meets it (a Windows lock bars other handles from the
// bytes it covers); within a signed 64-bit offset, which is all that Linux
// and Wine lock.
inline constexpr std::uint64_t kHoldOffset = std::uint64_t{1} << 62;

// Where a lock cannot be tested (a file system without locks), a left file
// is taken for a running conversion's while it was written this recently: a
// conversion writes its temporary file all the time it runs.
inline constexpr std::chrono::minutes kRecentlyWritten{10};

// Whether `hold` holds a file.
inline bool isHeld(const FileHold& hold) {
#ifdef _WIN32
  return hold.handle != nullptr;
#else
  return hold.descriptor >= 0;
#endif
}

// Why createNew made no file.
enum class NotMade {
  kTaken,   // something has the name: a file, a folder, a link, one that leads nowhere too
  kFailed,  // anything else: a missing folder, no right to make a file there, a name that
            // cannot be a file name, a full disk
};

// Creates `name` for binary writing when no file of that name exists (it
// never opens, follows or replaces one), and holds it in `hold`. The new
// file has the permission bits (POSIX) or the hidden and system attributes
// (Windows) of `earlier` when that is an existing file, else what any new
// file gets. Nothing, and nothing held, when the name is taken or cannot be
// created; `why` then says which. A name that creation finds taken is
// taken, whatever other queries say: under Wine a link that leads nowhere
// has no attributes, yet no file can be made under its name.
std::FILE* createNew(const FileName& name, const FileName& earlier, FileHold& hold, NotMade& why);

// Lets go of a hold; nothing when nothing is held.
void letGo(FileHold& hold);

// The names in the folder `folder`, "." and ".." left out; none when it
// cannot be listed. On Windows a folder whose name is longer than MAX_PATH
// is listed too (the C runtime's own listing would list another folder).
std::vector<FileName> namesInFolder(const FileName& folder);

// Removes the file `name` unless a running conversion holds it, in one step
// with the test that nobody does: unless another open file has a lock on it
// (kHoldOffset), and on Windows unless any program has it open. Where locks
// cannot be tested, unless it was written within kRecentlyWritten. False,
// and the file left as it is, when it is held, is no regular file (a link is
// none, nor is the file it leads to), or cannot be removed. Never waits.
bool removeUnlessHeld(const FileName& name);

// Gives the file `from` the name `to` in one step (a rename), replacing a
// file of that name: at no moment has `to` no file, and when it fails `to`
// keeps the file it had. On Windows `from` is first given the replaced
// file's creation time and permissions, where it can be, and it has had its
// attributes from its creation (createNew). `hold`, on `from` (or nothing
// held), stays held throughout; the caller lets go of it.
bool replaceFile(const FileName& from, const FileName& to, FileHold& hold);

bool removeFile(const FileName& name);

// This process's id, for names that no other running process makes.
unsigned long processId();

#endif  // CT2KESTRIX_DRIVER_PLATFORM_FILES_H_
