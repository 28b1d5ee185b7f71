// The platform's files on Windows: every name through the wide-character
// API, every file step through retryWhileHeld.
#include "driver/platform_files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <vector>

#include "driver/platform_files_testing.h"

namespace {

// Whether the name is well-formed UTF-16 without a NUL: every high surrogate
// followed by a low one, and no low one alone. Windows would take a lone
// surrogate into a file name that no other program can spell.
bool isValidName(const FileName& name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const wchar_t c = name[i];
    if (c == 0 || (c >= 0xdc00 && c <= 0xdfff)) return false;
    if (c >= 0xd800 && c <= 0xdbff) {
      if (i + 1 == name.size() || name[i + 1] < 0xdc00 || name[i + 1] > 0xdfff) return false;
      ++i;
    }
  }
  return true;
}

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

// The error of the call that just failed, never ERROR_SUCCESS.
DWORD lastError() {
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

// Whether a file step that failed with `error` on `name` may succeed once
// another program lets go of the file: a sharing or lock violation, or a
// file to be replaced that cannot be removed yet. Access denied is what a
// held file and one being deleted give too, but also a read-only file, a
// folder and a name this user may not create: those fail at once.
bool heldForAMoment(DWORD error, const FileName& name) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
      return true;
    case ERROR_ACCESS_DENIED: {
      const DWORD attributes = GetFileAttributesW(name.c_str());
      // A file being deleted has no attributes to show either.
      if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_ACCESS_DENIED;
      return (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    }
    default:
      return false;
  }
}

// Runs a file step on `name`, again after a pause while another program
// holds the file. The step returns ERROR_SUCCESS or the error it met; the
// result is that of its last try.
DWORD fileStep(const FileName& name, const std::function<DWORD()>& step) {
  DWORD error = ERROR_SUCCESS;
  retryWhileHeld(
      [&] {
        error = step();
        return error == ERROR_SUCCESS;
      },
      [&] { return heldForAMoment(error, name); },
      [](std::chrono::milliseconds pause) { Sleep(static_cast<DWORD>(pause.count())); });
  return error;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// CreateFileW's handle, or the error it met.
DWORD createFile(HANDLE& file, const FileName& name, DWORD access, DWORD share, DWORD disposition,
                 DWORD flags) {
  file = CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
  return file != INVALID_HANDLE_VALUE ? ERROR_SUCCESS : lastError();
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

// The name with its folder, as GetFullPathNameW makes it; the name itself
// when it cannot.
FileName fullName(const FileName& name) {
  const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return name;
  FileName full(size, L'\0');
  const DWORD length = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return name;
  full.resize(length);
  return full;
}

// The final path of an open file from its object name, where that is in
// the form Wine gives it: "\??\C:\..." as "\\?\C:\...". Empty for any other
// form: Windows names a file's object after its device
// ("\Device\HarddiskVolume1\..."), which is no name a file step takes.
FileName finalPathOfObjectName(HANDLE file) {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "NtQueryObject") : nullptr;
  if (found == nullptr) return FileName();
  // Through void (*)(), the one pointer type that GCC lets become any other
  // function's without a warning.
  const auto queryObject =
      reinterpret_cast<decltype(&NtQueryObject)>(reinterpret_cast<void (*)()>(found));
  // Room for the longest name there is: a UNICODE_STRING counts its bytes
  // in 16 bits.
  std::vector<std::uint64_t> room((sizeof(OBJECT_NAME_INFORMATION) + 0x10000) /
                                  sizeof(std::uint64_t));
  ULONG length = 0;
  if (queryObject(file, ObjectNameInformation, room.data(),
                  static_cast<ULONG>(room.size() * sizeof(std::uint64_t)), &length) != 0) {
    return FileName();
  }
  const UNICODE_STRING& name = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(room.data())->Name;
  const std::wstring_view text(name.Buffer, name.Length / sizeof(wchar_t));
  constexpr std::wstring_view kDosDevices = L"\\??\\";
  if (text.size() <= kDosDevices.size() || text.substr(0, kDosDevices.size()) != kDosDevices) {
    return FileName();
  }
  return L"\\\\?\\" + FileName(text.substr(kDosDevices.size()));
}

// The final path of an open file or folder: its name with every link on the
// way resolved, as "\\?\C:\..." or "\\?\UNC\server\share\...", each part as it
// is spelled on the disk. Empty when it cannot be learned.
//
// GetFinalPathNameByHandleW is asked again with the room it says it needs,
// its NUL counted, for as long as that grows (the path may grow meanwhile, a
// folder renamed). Wine 8's fails for a final path longer than 267
// characters, with ERROR_MORE_DATA whatever the room: the object name that
// it is made from is then asked for itself (finalPathOfObjectName), in full.
FileName finalPath(HANDLE file) {
  FileName path(MAX_PATH, L'\0');
  constexpr int kTries = 4;
  for (int tries = 0; tries < kTries; ++tries) {
    const DWORD length = GetFinalPathNameByHandleW(
        file, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return finalPathOfObjectName(file);
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);
  }
  return FileName();
}

// The final path that the entry `name` itself has: the final path of the
// folder that holds it, and its last part as given. A file opened by `name`
// has this final path when `name` is no link, and another one, that of the
// file it leads to, when it is one. The folder is the one that Windows
// itself takes for the name's (GetFullPathNameW), and may be reached through
// links: its final path resolves them too. Empty when it cannot be learned.
FileName finalPathOfEntry(const FileName& name) {
  const FileName full = fullName(name);
  const std::size_t cut = full.find_last_of(L'\\');
  if (cut == FileName::npos || cut + 1 == full.size()) return FileName();
  HANDLE folder;
  if (createFile(folder, full.substr(0, cut + 1), 0, kShareAll, OPEN_EXISTING,
                 FILE_FLAG_BACKUP_SEMANTICS) != ERROR_SUCCESS) {
    return FileName();
  }
  FileName entry = finalPath(folder);
  CloseHandle(folder);
  if (entry.empty()) return FileName();
  if (entry.back() != L'\\') entry += L'\\';  // a drive's root ends with one
  return entry + full.substr(cut + 1);
}

bool fileIdentity(const FileName& name, BY_HANDLE_FILE_INFORMATION& info) {
  // No access rights are asked for: only the identity is read.
  HANDLE file = CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  return ok;
}

}  // namespace

// Windows' own file functions take a final path and an ordinary name alike,
// but the C runtime's stat, which the standard library's file system calls,
// may take the "?" of "\\?\" for a wildcard and find no such file; an
// ordinary name goes every step as a name the host gave does.
FileName ordinaryName(const FileName& path) {
  constexpr std::wstring_view kLocal = L"\\\\?\\";
  constexpr std::wstring_view kShare = L"\\\\?\\UNC\\";
  FileName name;
  if (path.compare(0, kShare.size(), kShare) == 0) {
    name = L"\\\\" + path.substr(kShare.size());
  } else if (path.size() > kLocal.size() + 2 && path.compare(0, kLocal.size(), kLocal) == 0 &&
             path[kLocal.size() + 1] == L':') {
    name = path.substr(kLocal.size());
  }
  return !name.empty() && name.size() < MAX_PATH ? name : path;
}

std::string displayName(const FileName& name) {
  UINT page = GetConsoleOutputCP();
  if (page == 0) page = GetACP();
  const int length = static_cast<int>(name.size());
  // Best fit would show a letter the page lacks as another one ('ł' as
  // 'l'), naming another file; UTF-8 and a few other pages take no flags.
  for (const DWORD flags : {static_cast<DWORD>(WC_NO_BEST_FIT_CHARS), DWORD{0}}) {
    const char* fallback = flags != 0 ? "?" : nullptr;
    const int size =
        WideCharToMultiByte(page, flags, name.data(), length, nullptr, 0, fallback, nullptr);
    if (size <= 0) continue;
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(page, flags, name.data(), length, text.data(), size, fallback, nullptr);
    return text;
  }
  std::string text;
  for (const wchar_t c : name) text += c < 0x80 ? static_cast<char>(c) : '?';
  return text;
}

std::FILE* openLog(const FileName& name) {
  if (!isValidName(name)) return nullptr;
  // Shared for reading, writing and deletion: a logger that has the log open
  // lets it be read all the same.
  HANDLE log = INVALID_HANDLE_VALUE;
  fileStep(name, [&] {
    return createFile(log, name, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  });
  if (log == INVALID_HANDLE_VALUE) return nullptr;
  return unlessCharacterDevice(fileOnHandle(log, "rb"));
}

bool sameFile(const FileName& a, const FileName& b) {
  BY_HANDLE_FILE_INFORMATION infoA, infoB;
  return fileIdentity(a, infoA) && fileIdentity(b, infoB) &&
         infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
         infoA.nFileIndexHigh == infoB.nFileIndexHigh && infoA.nFileIndexLow == infoB.nFileIndexLow;
}

// A link is followed to the final path of the file it leads to, given as
// an ordinary name where it has one (ordinaryName). Windows resolves the
// links itself; under Wine a Unix link to a file looks like that file to
// every other query (its attributes, its identity, a folder's
// listing), and the final path is what tells them apart: the name is no link
// when the final path of what it opens is that of the entry itself. The two
// are compared exactly, case included: Wine finds a name in any case, and a
// link OUT.c2k to out.c2k must not pass for out.c2k's own name. A name that
// differs from its file's name on the disk only in case (Windows), or by a
// short name, is followed to that file's final path too, which names the
// same file.
//
// Without the final path of the file that the name opens, whether the name
// is a link cannot be learned: a name whose final path is unknown is
// refused, since replacing a link in Wine's way would put the new file in
// the place of the link and delete the file it leads to. (Wine shows a Unix
// link to Windows programs as no reparse point.)
//
// The file that a link leading nowhere names could be learned only by
// making it (ReplaceFileW over the link itself would delete what it leads
// to under Wine, and a rename would replace the link): such a link is
// refused. It is told from a name where nothing is: Windows lists the link
// itself, as a reparse point; Wine lists nothing, but fails with
// ERROR_NO_MORE_FILES for it and ERROR_FILE_NOT_FOUND for a free name.
std::optional<FileName> followLinks(const FileName& name) {
  if (!isValidName(name)) return name;  // refused by probeOutput
  HANDLE file = INVALID_HANDLE_VALUE;
  const DWORD error = fileStep(name, [&] {
    // No access asked for: only its final path is read.
    return createFile(file, name, 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  });
  if (error == ERROR_SUCCESS) {
    const bool disk = GetFileType(file) == FILE_TYPE_DISK;
    const FileName target = disk ? finalPath(file) : FileName();
    CloseHandle(file);
    if (!disk) return name;  // a device
    if (target.empty()) return std::nullopt;
    // When the entry's own final path is unknown, the file is taken at its
    // final path: the file that the name opens, link or not.
    return target == finalPathOfEntry(name) ? name : ordinaryName(target);
  }
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(name.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      return std::nullopt;  // listed, yet it cannot be opened: a link leading nowhere
    }
    const DWORD listed = GetLastError();
    if (listed == ERROR_FILE_NOT_FOUND || listed == ERROR_PATH_NOT_FOUND) return name;
    return std::nullopt;
  }
  // A device that opens only for reading or writing (CON) is left to the
  // steps that write it; nothing else that cannot be opened is followed.
  constexpr std::wstring_view kDevices = L"\\\\.\\";
  if (fullName(name).compare(0, kDevices.size(), kDevices) == 0) return name;
  return std::nullopt;
}

OutputKind probeOutput(const FileName& name) {
  if (!isValidName(name)) return OutputKind::kUnwritable;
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
      kind = readOnly ? OutputKind::kUnwritable : OutputKind::kDevice;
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
// there without an open handle: no moment passes between its creation and
// its hold. A second handle, for reading and shared with everyone (as a
// virus scanner's is), is opened before the first is closed and kept until
// the file has taken the output's name or been removed, but for the call to
// ReplaceFileW itself (replaceFile); Windows closes both when the process
// ends, however it ends. A cleanup opens a file for
// deletion shared with no one, which fails while any other handle to the
// file is open, on a network share too (the server checks the sharing),
// and deletes it through that same handle: while it is open nobody else can
// open the file, nor make a new one of its name, so no other file can take
// its place between the test and the deletion.
//
// A new file gets the folder's permissions, as any new file does, and the
// hidden and system attributes of the file it is to replace: ReplaceFileW
// keeps them too, but Wine's does not, nor does a rename.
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
  HANDLE file = INVALID_HANDLE_VALUE;
  const DWORD error = fileStep(name, [&] {
    return createFile(file, name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW,
                      kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
  });
  if (file == INVALID_HANDLE_VALUE) {
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) why = NotMade::kTaken;
    return nullptr;
  }
  HANDLE held = INVALID_HANDLE_VALUE;
  fileStep(name, [&] {
    return createFile(held, name, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  });
  std::FILE* opened = held != INVALID_HANDLE_VALUE ? fileOnHandle(file, "wb") : nullptr;
  if (opened == nullptr) {
    // Removed while still open, so that it is never there unheld.
    removeFile(name);
    if (held == INVALID_HANDLE_VALUE) CloseHandle(file);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    return nullptr;
  }
  hold.value = reinterpret_cast<std::intptr_t>(held);
  return opened;
}

void letGo(FileHold& hold) {
  if (hold.value != -1) CloseHandle(reinterpret_cast<HANDLE>(hold.value));
  hold.value = -1;
}

// Through FindFirstFileW, which takes a name of any length: the C runtime's
// listing (MinGW's _wopendir, which the standard library's
// directory_iterator calls) lists the current folder for one longer than
// MAX_PATH.
std::vector<FileName> namesInFolder(const FileName& folder) {
  std::vector<FileName> names;
  if (!isValidName(folder)) return names;
  // "" names the current folder, "C:" that of drive C:: their names are
  // "*" and "C:*".
  const bool separated =
      folder.empty() || folder.back() == L'\\' || folder.back() == L'/' || folder.back() == L':';
  const FileName pattern = folder + (separated ? L"*" : L"\\*");
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

bool removeUnlessHeld(const FileName& name) {
  if (!isValidName(name)) return false;
  // Tried once: a file that another program holds is left as it is.
  const HANDLE file = CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // A regular file only: no folder, no link, nor what a link leads to. A
  // read-only one cannot be deleted.
  //
  // On Windows FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link, a
  // junction or a cloud file's placeholder itself, and its attributes show a
  // reparse point. Under Wine a Unix link to a file opens as the file it
  // leads to, whatever the flag, with that file's attributes, and deleting
  // through the handle deletes that file. What tells them apart there is the
  // handle's final path: the name with every link resolved, which is the
  // entry that the deletion takes away. When it is the final path of the
  // entry of that name in its folder (finalPathOfEntry), exactly, case
  // included, the handle is on that very entry, and an entry that resolves
  // to itself is no link. Compared without case, a link OUT.c2k.12.tmp to
  // out.c2k.12.tmp would pass. A file whose final path cannot be learned is
  // left. Shared with no one, the file cannot be renamed or replaced by
  // another Windows program meanwhile.
  const FileName entry = finalPathOfEntry(name);
  BY_HANDLE_FILE_INFORMATION info;
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  const bool removed =
      GetFileInformationByHandle(file, &info) != 0 &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      !entry.empty() && finalPath(file) == entry &&
      SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
  CloseHandle(file);  // and with it the file, when marked
  return removed;
}

bool hasNameInOtherCase(const FileName& name, const std::vector<FileName>& names) {
  for (const FileName& other : names) {
    if (other != name &&
        CompareStringOrdinal(name.data(), static_cast<int>(name.size()), other.data(),
                             static_cast<int>(other.size()), TRUE) == CSTR_EQUAL) {
      return true;
    }
  }
  return false;
}

namespace {

// Whether the folder of `full` (a full name) holds another name that differs
// from its last part only in case, as a Linux folder may (under Wine), and a
// Windows one that is case-sensitive.
bool hasNameInOtherCaseBeside(const FileName& full) {
  const std::size_t cut = full.find_last_of(L'\\');
  if (cut == FileName::npos) return false;
  return hasNameInOtherCase(full.substr(cut + 1), namesInFolder(full.substr(0, cut + 1)));
}

// Whether ReplaceFileW may be given a file in the folder of `full` (a full
// name). Wine's moves the earlier file aside first, under a name that
// GetTempFileNameW makes in that folder, and GetTempFileNameW takes a folder
// of at most MAX_PATH - 14 characters. In a longer one, Wine 8's 32-bit
// ReplaceFileW overruns its buffer (seen: the run crashed, or failed with
// the earlier output kept), and the 64-bit one may move the earlier file
// into a folder above for that moment. Windows' own is not known to need
// the room; it is not given a longer folder either.
bool folderFitsReplaceFile(const FileName& full) {
  constexpr std::size_t kLongestTemporaryFileFolder = MAX_PATH - 14;
  const std::size_t cut = full.find_last_of(L'\\');
  return cut != FileName::npos && cut <= kLongestTemporaryFileFolder;
}

// A hold on `name` as createNew takes it; nothing held when it cannot be
// opened.
FileHold holdOn(const FileName& name) {
  HANDLE held = INVALID_HANDLE_VALUE;
  createFile(held, name, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  FileHold hold;
  hold.value = reinterpret_cast<std::intptr_t>(held);
  return hold;
}

}  // namespace

bool replaceFile(const FileName& from, const FileName& to, FileHold& hold) {
  // Full names: Wine's ReplaceFileW puts a file of its own in the folder it
  // reads from the name, and finds none in a bare one.
  const FileName fullFrom = fullName(from);
  const FileName fullTo = fullName(to);
  const auto move = [&] {
    return MoveFileExW(fullFrom.c_str(), fullTo.c_str(), MOVEFILE_REPLACE_EXISTING) != 0
               ? DWORD{ERROR_SUCCESS}
               : lastError();
  };
  const DWORD result = fileStep(to, [&] {
    // ReplaceFileW is tried only when no other program has the file open:
    // under Wine a failed one leaves a file of its own behind.
    switch (const DWORD error = openedByNoOneElse(fullTo)) {
      case ERROR_SUCCESS:
        break;
      case ERROR_FILE_NOT_FOUND:
        return move();  // a new output
      default:
        return error;
    }
    // Wine's ReplaceFileW takes the earlier file away before it renames the
    // new one to its name, and then finds the other name for it: the new
    // file would replace that other file (a link to the earlier one, say),
    // and the earlier one be lost. A rename finds the name itself. In a
    // folder too long for ReplaceFileW, a rename replaces the file too,
    // without listing the folder.
    if (!folderFitsReplaceFile(fullTo) || hasNameInOtherCaseBeside(fullTo)) return move();
    // An existing file is replaced as Windows programs save safely: the
    // file under the name keeps its attributes and security. ReplaceFileW
    // opens the new file shared with no one (Wine's does), so the hold is
    // let go of for that call alone, and taken again when it fails, for
    // the pause before the next try. That call is the one moment in a run
    // when its file is not held: a cleanup that opens the file just then
    // makes the replacing fail, the run ends with "Could not write file"
    // and the output name keeps what it held.
    letGo(hold);
    if (ReplaceFileW(fullTo.c_str(), fullFrom.c_str(), nullptr,
                     REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                     nullptr) != 0) {
      return DWORD{ERROR_SUCCESS};
    }
    const DWORD error = lastError();
    hold = holdOn(fullFrom);
    switch (error) {
      // The earlier file is gone (removed by another program, or by
      // ReplaceFileW, which then could not move the new one): the new one
      // still has its own name, and takes the output's.
      case ERROR_FILE_NOT_FOUND:
      case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
      case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
        return move();
      default:
        return error;
    }
  });
  return result == ERROR_SUCCESS;
}

bool removeFile(const FileName& name) {
  const DWORD error = fileStep(
      name, [&] { return DeleteFileW(name.c_str()) != 0 ? DWORD{ERROR_SUCCESS} : lastError(); });
  return error == ERROR_SUCCESS;
}

unsigned long processId() { return GetCurrentProcessId(); }
