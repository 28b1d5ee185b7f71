// The platform's files on Windows: names and final paths. Which names are
// file names at all, a name with its folder, the final path of an open file
// and of a folder's entry, the name shown on the console, the file that a
// name leads to through links, and whether two names lead to one file.
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <vector>

#include "driver/platform_files.h"
#include "driver/platform_files_testing.h"
#include "driver/platform_files_windows.h"

namespace {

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
  const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return name;
  FileName full(size, L'\0');
  const DWORD length = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return name;
  full.resize(length);
  return full;
}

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
