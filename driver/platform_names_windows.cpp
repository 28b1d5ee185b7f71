// The platform's files on Windows: names and final paths. Which names are
// file names at all and which name a device, a name with its folder and in
// its long form, the final path of an open file and of a folder's entry, the
// name shown on the console, the file that a name leads to through links,
// and whether two names lead to one file.
#include "driver/platform_names_windows.h"

#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "driver/platform_files.h"
#include "driver/platform_files_testing.h"
#include "driver/platform_steps_windows.h"

namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";    // "\\?\": no name changed
constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";  // "\\.\": Windows' devices
constexpr std::wstring_view kGlobalRoot = L"\\\\?\\GLOBALROOT";

bool startsWith(std::wstring_view text, std::wstring_view head) {
  return text.substr(0, head.size()) == head;
}

// Whether two names are the same but for case, as Windows compares names.
bool sameButCase(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The object name of an open file, as Windows' object manager keeps it:
// Windows names it after its device ("\Device\HarddiskVolume1\..."), Wine
// after its drive ("\??\C:\..."). Empty when it cannot be read.
FileName objectName(HANDLE file) {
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
  return FileName(name.Buffer, name.Length / sizeof(wchar_t));
}

// The forms of an open file's path that GetFinalPathNameByHandleW is asked
// for, in this order (whatNameOpened says why).
constexpr DWORD kPathForms[] = {
    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS,
    FILE_NAME_NORMALIZED | VOLUME_NAME_NT,
    FILE_NAME_OPENED | VOLUME_NAME_DOS,
    FILE_NAME_OPENED | VOLUME_NAME_NT,
};

// The path of an open file or folder in one of kPathForms: "\\?\C:\...",
// "\\?\UNC\server\share\..." or, the device's own, "\Device\ImDisk0\...";
// each part as it is spelled on the disk when normalized. Empty when it
// cannot be learned. Where GetFinalPathNameByHandleW gives none, the
// object name serves, when it is in the form asked for: "\??\C:\..." (Wine's)
// as "\\?\C:\..." for a DOS name, "\Device\..." as it is for the device's.
FileName finalPath(HANDLE file, DWORD form) {
  FileName path(MAX_PATH, L'\0');
  constexpr int kTries = 4;
  for (int tries = 0; tries < kTries; ++tries) {
    const DWORD length =
        GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), form);
    if (length == 0) break;
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);
  }
  constexpr std::wstring_view kDosDevices = L"\\??\\";
  constexpr std::wstring_view kDevices = L"\\Device\\";
  FileName object = objectName(file);
  if ((form & VOLUME_NAME_NT) == 0) {
    if (object.size() > kDosDevices.size() && startsWith(object, kDosDevices)) {
      return FileName(kLongPrefix) + object.substr(kDosDevices.size());
    }
  } else if (object.size() > kDevices.size() && startsWith(object, kDevices)) {
    return object;
  }
  return FileName();
}

// The layout of FILE_ID_INFO, which GetFileInformationByHandleEx (Windows
// Vista and newer) gives for the class FileIdInfo from Windows 8 on, and
// fails for on Windows 7; the headers, limited to Windows 7, declare
// neither.
struct FileIdInfo {
  ULONGLONG volumeSerialNumber;
  BYTE fileId[16];
};
constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);

// A handle on `name` for reading its identity, no access rights asked for;
// INVALID_HANDLE_VALUE when it cannot be opened, or names a device, which is
// no file and is not opened.
HANDLE openForIdentity(const FileName& name) {
  if (isDeviceName(name)) return INVALID_HANDLE_VALUE;
  return CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
}

}  // namespace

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

FileName fullName(const FileName& name) {
  if (startsWith(name, kLongPrefix)) return name;
  const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return name;
  FileName full(size, L'\0');
  const DWORD length = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return name;
  full.resize(length);
  return full;
}

// A name in the "\\?\" or "\\.\" form names a file only when a drive, a
// share, a volume or a pipe's folder follows; anything else there is a
// device itself, which no file step opens: the open alone may raise a serial
// port's lines. GetFullPathNameW gives that form to whatever Windows takes
// for a device ("\\.\COM1" for "COM1.c2k", "sub\COM1.c2k", "COM1:"), so the
// names Windows knows need no list here. Below "GLOBALROOT", the root of
// Windows' object names, every name is a device's, whatever follows: a
// driver receives the opens of every name in its device's namespace, and
// most take them for opens of the device ("Controlling Device Namespace
// Access"), so "\\?\GLOBALROOT\Device\Serial0\x.c2k" and
// "\\?\GLOBALROOT\??\COM3\x.c2k" reach the ports. Only the converter's own
// names take that form (nameToOpen, for a file it has opened on a drive
// without DOS names), and namedAsFollowed takes them for what they are.
Named namedBy(const FileName& full) {
  if (!startsWith(full, kLongPrefix) && !startsWith(full, kDevicePrefix)) return Named::kFile;
  std::vector<std::wstring_view> parts;
  const std::wstring_view rest = std::wstring_view(full).substr(kLongPrefix.size());
  for (std::size_t at = 0; at <= rest.size();) {
    const std::size_t end = std::min(rest.find(L'\\', at), rest.size());
    if (end > at) parts.push_back(rest.substr(at, end - at));
    at = end + 1;
  }
  if (parts.size() == 1 && sameButCase(parts[0], L"NUL")) return Named::kNullDevice;
  if (parts.size() < 2) return Named::kDevice;
  const std::wstring_view first = parts[0];
  const bool drive =
      first.size() == 2 && first[1] == L':' &&
      ((first[0] >= L'A' && first[0] <= L'Z') || (first[0] >= L'a' && first[0] <= L'z'));
  constexpr std::wstring_view kVolume = L"Volume{";
  // "unix": Wine's own, for a file on no drive.
  if (drive || sameButCase(first, L"UNC") || sameButCase(first, L"pipe") ||
      sameButCase(first, L"unix") ||
      (first.size() > kVolume.size() && sameButCase(first.substr(0, kVolume.size()), kVolume))) {
    return Named::kFile;
  }
  return Named::kDevice;
}

namespace {

// Whether the full name is a pipe's, "\\.\pipe\NAME" (or "\\?\pipe\NAME"): a
// pipe that another program made, which Wine keeps in its server, not on
// Linux.
bool isPipeName(const FileName& full) {
  constexpr std::wstring_view kPipes = L"pipe\\";
  const std::wstring_view rest =
      std::wstring_view(full).substr(std::min(full.size(), kLongPrefix.size()));
  return (startsWith(full, kLongPrefix) || startsWith(full, kDevicePrefix)) &&
         rest.size() > kPipes.size() && sameButCase(rest.substr(0, kPipes.size()), kPipes);
}

// Whether a name that names a file by its form leads, under Wine, to one of
// the Linux machine's devices, a FIFO or a socket: by its name on a drive
// ("Z:\dev\ttyUSB0", "Z:\dev\pts\.\0") or through a Unix link ("radio.c2k"
// to /dev/ttyUSB0). Told without an open, since an open reaches the device:
// Wine 8 makes every open, one that asks for no access rights too, a Linux
// open(), which raises a serial line's DTR and RTS. This relies on Wine's
// NtQueryAttributesFile, which describes a regular file or a folder only:
// for anything else that stat() finds, through a link too, it fails with
// STATUS_INVALID_INFO_CLASS, which GetFileAttributesW gives as
// ERROR_INVALID_PARAMETER, while FindFirstFileW lists the name as a file of
// no bytes. Seen under Wine 8.0 for a character device (a pseudo-terminal,
// /dev/null, /dev/full, /dev/tty), a block device, a FIFO and a socket, and
// for a link to each; not for a file, a folder, a link to either, a name
// with nothing under it, nor a link that leads nowhere (those give
// ERROR_FILE_NOT_FOUND). Nothing else tells a FIFO from a serial line
// before an open: a FIFO is refused too. A file or folder on Windows has
// attributes to show; a name that Windows answers so is refused all the
// same.
bool isLinuxDevice(const FileName& name) {
  return GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES &&
         GetLastError() == ERROR_INVALID_PARAMETER;
}

}  // namespace

Named namedAsGiven(const FileName& name) {
  const FileName full = fullName(name);
  const Named named = namedBy(full);
  // A pipe's attributes are not asked for: on Windows that would open it,
  // taking the instance that the program which made it waits on.
  if (named != Named::kFile || isPipeName(full)) return named;
  return isLinuxDevice(name) ? Named::kDevice : Named::kFile;
}

Named namedAsFollowed(const FileName& name) {
  // As nameToOpen makes them, for a file that followLinks has opened.
  constexpr std::wstring_view kOnADevice = L"\\\\?\\GLOBALROOT\\Device\\";
  if (name.size() > kOnADevice.size() && startsWith(name, kOnADevice)) return Named::kFile;
  return namedAsGiven(name);
}

bool isDeviceName(const FileName& name) { return namedAsGiven(name) != Named::kFile; }

FileName longName(const FileName& name) {
  if (!isValidName(name)) return name;  // refused by every file step
  FileName full = fullName(name);
  if (startsWith(full, kLongPrefix) || startsWith(full, kDevicePrefix)) return full;
  if (startsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return FileName(kLongPrefix) + full;
  return full;
}

FileName nameToOpen(const FileName& finalPath) {
  constexpr std::wstring_view kDevices = L"\\Device\\";
  if (finalPath.size() > kLongPrefix.size() && startsWith(finalPath, kLongPrefix)) {
    return finalPath;
  }
  if (finalPath.size() > kDevices.size() && startsWith(finalPath, kDevices)) {
    return FileName(kGlobalRoot) + finalPath;
  }
  return FileName();
}

Opened whatNameOpened(HANDLE file, const FileName& name, FileName& target) {
  const FileName full = fullName(name);
  const std::size_t cut = full.find_last_of(L'\\');
  HANDLE folder = INVALID_HANDLE_VALUE;
  if (cut != FileName::npos && cut + 1 < full.size()) {
    createFile(folder, full.substr(0, cut + 1), 0, kShareAll, OPEN_EXISTING,
               FILE_FLAG_BACKUP_SEMANTICS);
  }
  FileName known;  // the file's own path in the first form that gives one
  Opened opened = Opened::kUnknown;
  for (const DWORD form : kPathForms) {
    const FileName path = finalPath(file, form);
    if (path.empty() || nameToOpen(path).empty()) continue;
    if (known.empty()) known = path;
    FileName entry = folder != INVALID_HANDLE_VALUE ? finalPath(folder, form) : FileName();
    if (entry.empty()) continue;
    if (entry.back() != L'\\') entry += L'\\';  // a drive's root ends with one
    entry += full.substr(cut + 1);
    opened = path == entry ? Opened::kEntry : Opened::kLinked;
    known = path;
    break;
  }
  if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
  if (opened == Opened::kUnknown && !known.empty()) opened = Opened::kLinked;
  if (opened == Opened::kLinked) target = nameToOpen(known);
  return opened;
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

// Two open files are one when their volumes and their ids on them agree:
// the 128-bit ids of FILE_ID_INFO where Windows gives them for both (8 and
// newer), since ReFS (a Dev Drive) gives 64-bit file indexes that need not
// be unique, and else the 64-bit index of each (Windows 7). The two are
// never mixed: a volume's serial number has 64 bits in one, 32 in the other.
bool sameOpenFile(HANDLE a, HANDLE b) {
  FileIdInfo idA, idB;
  if (GetFileInformationByHandleEx(a, kFileIdInfo, &idA, sizeof idA) != 0 &&
      GetFileInformationByHandleEx(b, kFileIdInfo, &idB, sizeof idB) != 0) {
    return idA.volumeSerialNumber == idB.volumeSerialNumber &&
           std::memcmp(idA.fileId, idB.fileId, sizeof idA.fileId) == 0;
  }
  BY_HANDLE_FILE_INFORMATION infoA, infoB;
  return GetFileInformationByHandle(a, &infoA) != 0 && GetFileInformationByHandle(b, &infoB) != 0 &&
         infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
         infoA.nFileIndexHigh == infoB.nFileIndexHigh && infoA.nFileIndexLow == infoB.nFileIndexLow;
}

bool isNamed(HANDLE file, const FileName& name) {
  // No access asked for: it opens beside any other handle.
  HANDLE named;
  if (createFile(named, name, 0, kShareAll, OPEN_EXISTING, 0) != ERROR_SUCCESS) return false;
  const bool same = sameOpenFile(file, named);
  CloseHandle(named);
  return same;
}

bool sameFile(const FileName& a, const FileName& b) {
  const HANDLE fileA = openForIdentity(a);
  const HANDLE fileB = fileA != INVALID_HANDLE_VALUE ? openForIdentity(b) : INVALID_HANDLE_VALUE;
  const bool same = fileB != INVALID_HANDLE_VALUE && sameOpenFile(fileA, fileB);
  if (fileB != INVALID_HANDLE_VALUE) CloseHandle(fileB);
  if (fileA != INVALID_HANDLE_VALUE) CloseHandle(fileA);
  return same;
}

// A link is followed to the final path of the file it leads to, in the
// form that opens it (whatNameOpened). Windows resolves the links itself;
// under Wine a Unix link to a file looks like that file to every other
// query (its attributes, its identity, a folder's listing), and the final
// path is what tells them apart: the name is no link when the final path of
// what it opens is that of the entry itself. A name that differs from its
// file's name on the disk only in case (Windows), or by a short name, is
// followed to that file's final path too, which names the same file. The
// link's file is written only when that name opens it again: Wine gives the
// final path of a file whose name ends in a dot or a space ("OUT.c2k.")
// without them, which names another file ("OUT.c2k") or none, and such a
// link is refused.
//
// Without the final path of the file that the name opens, in any form,
// whether the name is a link cannot be learned: such a name is refused,
// since replacing a link in Wine's way would put the new file in the place
// of the link and delete the file it leads to. (Wine shows a Unix link to
// Windows programs as no reparse point.)
//
// The file that a link leading nowhere names could be learned only by
// making it (a rename over the link would replace the link itself): such a
// link is refused. It is told from a name where nothing is: Windows lists the link
// itself, as a reparse point; Wine lists nothing, but fails with
// ERROR_NO_MORE_FILES for it and ERROR_FILE_NOT_FOUND for a free name. A
// folder that this user may write but not list (a drop folder) refuses the
// listing with ERROR_ACCESS_DENIED: there a name that shows no attributes
// either is free (a link leading nowhere shows its own on Windows).
//
// The null device's name is given back unopened, for probeOutput to take.
// A name that leads to any other device is refused: as its name tells
// (namedAsGiven), before any open, or as the open file shows. A pipe is no
// device: its name is given back.
std::optional<FileName> followLinks(const FileName& name) {
  if (!isValidName(name)) return name;  // refused by probeOutput
  switch (namedAsGiven(name)) {
    case Named::kNullDevice:
      return name;
    case Named::kDevice:
      return std::nullopt;
    case Named::kFile:
      break;
  }
  HANDLE file = INVALID_HANDLE_VALUE;
  const DWORD error = fileStep(name, [&] {
    // No access asked for: only its final path is read.
    return createFile(file, name, 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  });
  if (error == ERROR_SUCCESS) {
    const DWORD type = GetFileType(file);
    if (type != FILE_TYPE_DISK) {
      CloseHandle(file);
      if (type == FILE_TYPE_PIPE) return name;
      return std::nullopt;
    }
    FileName target;
    const Opened opened = whatNameOpened(file, name, target);
    const bool opensAgain = opened == Opened::kLinked && isNamed(file, target);
    CloseHandle(file);
    switch (opened) {
      case Opened::kEntry:
        return name;
      case Opened::kLinked:
        if (opensAgain) return target;
        return std::nullopt;
      case Opened::kUnknown:
        return std::nullopt;
    }
    return std::nullopt;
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
    if (listed == ERROR_ACCESS_DENIED &&
        GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) {
      const DWORD described = GetLastError();
      if (described == ERROR_FILE_NOT_FOUND || described == ERROR_PATH_NOT_FOUND) return name;
    }
  }
  return std::nullopt;
}
