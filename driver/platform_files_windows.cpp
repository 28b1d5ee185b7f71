// The platform's files on Windows: creating, holding and replacing a file,
// opening the log and the output. Names and final paths are in
// platform_names_windows.cpp, the file step that every call on a name goes
// through in platform_steps_windows.cpp; listing a folder and cleaning it
// up in platform_folders_windows.cpp.
#include "driver/platform_files_windows.h"

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include "driver/platform_files_testing.h"
#include "driver/platform_names_windows.h"
#include "driver/platform_steps_windows.h"

namespace {

// The C runtime's FILE on a handle, which it then owns; `mode` is "rb" or
// "wb".
std::FILE* fileOnHandle(HANDLE handle, const char* mode) {
  const int access = mode[0] == 'r' ? _O_RDONLY : _O_WRONLY;
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), access | _O_BINARY);
  if (descriptor == -1) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(descriptor, mode);
  if (file == nullptr) _close(descriptor);
  return file;
}

// Whether no other program has the file open, whatever it shares: opened
// for deletion and shared with no one, it fails with a sharing violation
// while another handle is open. A file open elsewhere cannot be replaced,
// on Windows 7 not even when it is shared for deletion. ERROR_SUCCESS, or
// the error met.
DWORD openedByNoOneElse(const FileName& name) {
  HANDLE file;
  const DWORD error = createFile(file, name, DELETE, 0, OPEN_EXISTING, 0);
  if (error == ERROR_SUCCESS) CloseHandle(file);
  return error;
}

// What opening `name` again finds of the file just made under it and held
// (`file`).
enum class Reopened {
  kSame,     // that file: it has its name
  kGone,     // no file, or another one: a cleanup took it before it was locked
  kUnknown,  // the open failed otherwise, for longer than a hold is waited out
};

Reopened reopened(HANDLE file, const FileName& name) {
  // No access asked for: it opens beside any other handle. A filter that
  // refuses it for a moment (a virus scanner's) is waited out as a hold.
  HANDLE named = INVALID_HANDLE_VALUE;
  const DWORD error =
      fileStep(name, [&] { return createFile(named, name, 0, kShareAll, OPEN_EXISTING, 0); });
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Reopened::kGone;
  if (error != ERROR_SUCCESS) return Reopened::kUnknown;
  const bool same = sameOpenFile(file, named);
  CloseHandle(named);
  return same ? Reopened::kSame : Reopened::kGone;
}

}  // namespace

DWORD lockBytes(HANDLE file, std::uint64_t start, std::uint64_t length) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(start);
  at.OffsetHigh = static_cast<DWORD>(start >> 32);
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                    static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at) != 0
             ? DWORD{ERROR_SUCCESS}
             : lastError();
}

void unlockBytes(HANDLE file, std::uint64_t start, std::uint64_t length) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(start);
  at.OffsetHigh = static_cast<DWORD>(start >> 32);
  UnlockFileEx(file, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at);
}

bool writtenRecently(const FILETIME& written) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const auto ticks = [](const FILETIME& time) {  // of 100 ns
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32 |
                                     time.dwLowDateTime);
  };
  constexpr std::int64_t kTicksPerSecond = 10'000'000;
  const std::int64_t recently =
      std::chrono::duration_cast<std::chrono::seconds>(kRecentlyWritten).count() * kTicksPerSecond;
  return ticks(now) - ticks(written) < recently;
}

std::FILE* openLog(const FileName& name) {
  // A device is never opened as the log: a port's lines may key a radio,
  // and NUL or the console hold no log. Nor is any name in Windows' device
  // namespace, nor, under Wine, a Linux device (isDeviceName).
  if (!isValidName(name) || isDeviceName(name)) return nullptr;
  // Shared for reading, writing and deletion: a logger that has the log open
  // lets it be read all the same.
  HANDLE log = INVALID_HANDLE_VALUE;
  fileStep(name, [&] {
    return createFile(log, name, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  });
  if (log == INVALID_HANDLE_VALUE) return nullptr;
  return unlessCharacterDevice(fileOnHandle(log, "rb"));
}

OutputKind probeOutput(const FileName& name) {
  if (!isValidName(name)) return OutputKind::kUnwritable;
  // Told from the name, before any open: a port's lines may key a radio.
  // The name is followLinks' (namedAsFollowed).
  switch (namedAsFollowed(name)) {
    case Named::kNullDevice:
      return OutputKind::kDevice;
    case Named::kDevice:
      return OutputKind::kUnwritable;
    case Named::kFile:
      break;
  }
  OutputKind kind = OutputKind::kUnwritable;
  const DWORD error = fileStep(name, [&] {
    // Opened for writing without a change to it: this fails for a read-only
    // file, a folder, and a file another program holds without sharing it.
    HANDLE file;
    if (const DWORD failed = createFile(file, name, GENERIC_WRITE, kShareAll, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL)) {
      return failed;
    }
    const DWORD type = GetFileType(file);
    // The read-only attribute is asked for itself too: Wine run as root
    // opens such a file for writing all the same, and it could not be
    // replaced.
    BY_HANDLE_FILE_INFORMATION info;
    const bool readOnly = type == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) != 0 &&
                          (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    CloseHandle(file);
    if (type != FILE_TYPE_DISK || readOnly) {
      // A pipe is written in place. A device that its name did not show
      // (a link that Windows resolves to one) is refused now that it shows:
      // the null device is told from its name, and any other is no output.
      kind = type == FILE_TYPE_PIPE ? OutputKind::kDevice : OutputKind::kUnwritable;
      return DWORD{ERROR_SUCCESS};
    }
    // Seen held now, not after the conversion.
    if (const DWORD failed = openedByNoOneElse(name)) return failed;
    kind = OutputKind::kRegular;
    return DWORD{ERROR_SUCCESS};
  });
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return OutputKind::kMissing;
  return error == ERROR_SUCCESS ? kind : OutputKind::kUnwritable;
}

std::FILE* openInPlace(const FileName& name) { return _wfopen(name.c_str(), L"wb"); }

// How a running conversion holds its temporary file, and why no other
// run's cleanup takes it for one that a killed run left behind:
//
// The file is made and opened in one step (CreateFileW), so it is never
// there without an open handle, and that handle is the hold: it stays open,
// the C runtime writing through a duplicate of it, until the file has taken
// the output's name or been removed; Windows closes it when the process
// ends, however it ends. A cleanup opens a file for deletion shared with no
// one, which fails while any other handle to the file is open, on a network
// share too (the server checks the sharing), and deletes it through that
// same handle: while it is open nobody else can open the file, nor make a
// new one of its name, so no other file can take its place between the test
// and the deletion.
//
// The handles of Windows programs under Wine are known only to the Wine
// server of their prefix, and the Linux build has none: a run in another
// prefix, or of the Linux build, opens a file that a running conversion
// holds all the same. So the hold also locks the byte at kHoldOffset
// (LockFileEx), which Wine's server mirrors as a POSIX record lock on the
// Linux file (a write lock, the handle being one for writing), and a cleanup
// removes a file only once it has locked the whole file itself: the other
// prefixes' servers and the Linux build see such locks, and the Linux build
// holds its own files by the same byte (platform_files_posix.cpp). Between
// the creation and the lock such a cleanup may come in, and it is kept out
// as the Linux build keeps it out: a cleanup that holds its lock first makes
// the writer's fail, and the writer makes the name anew once the file is
// gone; one that has removed the file before the writer's lock leaves the
// writer a file that its name no longer leads to, which it makes anew too.
// Where Windows takes no byte-range locks (LockFileEx failing otherwise),
// the writer goes on with its handle as its hold.
//
// A new file gets the folder's permissions, as any new file does, and the
// hidden and system attributes of the file it is to replace, which a rename
// does not keep (replaceFile keeps the rest).
//
// Creation says whether the name is taken: ERROR_FILE_EXISTS for a file or a
// folder of that name, and under Wine for a Unix link that leads nowhere too,
// which no other query shows (its attributes say "no such file").
std::FILE* createNew(const FileName& name, const FileName& earlier, FileHold& hold, NotMade& why) {
  why = NotMade::kFailed;
  if (!isValidName(name)) return nullptr;
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const DWORD attributes = GetFileAttributesW(earlier.c_str());
  const DWORD kept =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0
          ? attributes & kKept
          : 0;
  // A cleanup that locks the file between its creation and its lock removes
  // it within a few calls; the name is made again when it is free.
  constexpr int kTries = 100;
  bool lostToACleanup = false;
  for (int tries = 0; tries < kTries; ++tries) {
    HANDLE file = INVALID_HANDLE_VALUE;
    const DWORD error = fileStep(name, [&] {
      return createFile(file, name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW,
                        kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
    });
    if (file == INVALID_HANDLE_VALUE) {
      const bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
      if (taken && lostToACleanup) {
        Sleep(1);
        continue;
      }
      if (taken) why = NotMade::kTaken;
      return nullptr;
    }
    const DWORD locked = lockBytes(file, kHoldOffset, 1);
    const Reopened named = locked == ERROR_SUCCESS ? reopened(file, name) : Reopened::kSame;
    if (locked == ERROR_LOCK_VIOLATION || named == Reopened::kGone) {
      // A cleanup has it locked and removes it, or has removed it already:
      // what has the name now is not this run's to remove.
      CloseHandle(file);
      lostToACleanup = true;
      continue;
    }
    if (named == Reopened::kUnknown) {
      // Whether it still has its name cannot be told, and it is not
      // written. It is removed by that name while still open, as on any
      // failure here, so that it is not left there unheld: locked, no
      // cleanup takes it from now on, and one that took it before the lock
      // left the name to a file of this process's id and name, made since
      // in another Wine prefix or on another host, which is all but never.
      // The name is tried again (NotMade::kFailed).
      removeFile(name);
      CloseHandle(file);
      return nullptr;
    }
    HANDLE writing = INVALID_HANDLE_VALUE;
    std::FILE* opened = DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &writing, 0,
                                        FALSE, DUPLICATE_SAME_ACCESS) != 0
                            ? fileOnHandle(writing, "wb")
                            : nullptr;
    if (opened == nullptr) {
      // Removed while still open, so that it is never there unheld.
      removeFile(name);
      CloseHandle(file);
      return nullptr;
    }
    hold.handle = file;
    return opened;
  }
  why = NotMade::kTaken;  // by the cleanup's file, when the tries run out
  return nullptr;
}

void letGo(FileHold& hold) {
  if (!isHeld(hold)) return;
  // At once: Windows lets go of a closed handle's locks in its own time.
  unlockBytes(hold.handle, kHoldOffset, 1);
  CloseHandle(hold.handle);
  hold.handle = nullptr;
}

namespace {

// What ReplaceFileW would keep of the earlier file `earlier`, given to the
// new file `replacing` (held by `hold`) before it takes the earlier one's
// name: its creation time and its permissions (its hidden and system
// attributes it has had from its creation). Each where it can be: a file
// system without creation times or permissions (FAT32, exFAT) keeps none,
// and a share where this user may change files but not their permissions
// refuses the permissions; the new file then has what any new file there
// has. Other data streams, an encryption or compression of its own, the
// file's owner and its short name are not kept.
void keepWhatTheEarlierHad(const FileName& earlier, const FileName& replacing, HANDLE hold) {
  HANDLE old;
  if (createFile(old, earlier, READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, 0) !=
      ERROR_SUCCESS) {
    return;  // a new output, or one that cannot be read: nothing to keep
  }
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(old, FileBasicInfo, &basic, sizeof basic) != 0) {
    FILE_BASIC_INFO created = {};  // each time or attribute left 0 stays as it is
    created.CreationTime = basic.CreationTime;
    SetFileInformationByHandle(hold, FileBasicInfo, &created, sizeof created);
  }
  PACL permissions = nullptr;
  PSECURITY_DESCRIPTOR security = nullptr;
  if (GetSecurityInfo(old, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                      &permissions, nullptr, &security) == ERROR_SUCCESS) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(security, &control, &revision);
    // Inherited from the folder, or not, as the earlier file's were: the
    // inherited ones are the folder's, the same for both.
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    HANDLE secured;
    if (createFile(secured, replacing, WRITE_DAC, kShareAll, OPEN_EXISTING, 0) == ERROR_SUCCESS) {
      SetSecurityInfo(secured, SE_FILE_OBJECT, what, nullptr, nullptr, permissions, nullptr);
      CloseHandle(secured);
    }
    LocalFree(security);
  }
  CloseHandle(old);
}

}  // namespace

// The earlier file is replaced by one rename, which takes away the earlier
// file's name and gives it to the new one in one step (on NTFS, FAT32 and
// exFAT, and on a share, where the server renames): at no moment is there no
// file of that name, and a run killed at any moment leaves the earlier file
// or the whole new one. ReplaceFileW keeps more of the earlier file (its
// other data streams, its short name), but it is several steps, and the
// earlier file has no name between two of them: a run killed there, or one
// of its documented partial failures (ERROR_UNABLE_TO_MOVE_REPLACEMENT, and
// _2), leaves the output name empty. So what ReplaceFileW keeps that
// matters here is given to the new file first (keepWhatTheEarlierHad).
//
// A rename cannot replace a file that another program has open, however it
// shares it (but with the POSIX semantics of Windows 10's later
// FileRenameInfoEx, which Windows 7 lacks); the earlier output was seen
// unheld when the run began (probeOutput), and a hold that begins later is
// waited out for a while. The hold on the new file stays throughout: the
// rename takes a file that others may open for deletion, and this file's
// handle shares deletion.
bool replaceFile(const FileName& from, const FileName& to, FileHold& hold) {
  // Full names: a rename finds the folder in the name it is given. A name
  // in the "\\?\" form, as every name here is but a device's, is kept as it
  // is (fullName): a dot or a blank at its end is part of the name.
  const FileName fullFrom = fullName(from);
  const FileName fullTo = fullName(to);
  if (isHeld(hold)) keepWhatTheEarlierHad(fullTo, fullFrom, hold.handle);
  const DWORD result = fileStep(to, [&] {
    return MoveFileExW(fullFrom.c_str(), fullTo.c_str(), MOVEFILE_REPLACE_EXISTING) != 0
               ? DWORD{ERROR_SUCCESS}
               : lastError();
  });
  return result == ERROR_SUCCESS;
}

bool removeFile(const FileName& name) {
  const DWORD error = fileStep(
      name, [&] { return DeleteFileW(name.c_str()) != 0 ? DWORD{ERROR_SUCCESS} : lastError(); });
  return error == ERROR_SUCCESS;
}

unsigned long processId() { return GetCurrentProcessId(); }
