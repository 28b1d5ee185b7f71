#include "driver/platform_files.h"

#include <sys/stat.h>

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

// The log as opened, or nothing when it could not be opened or is a
// character device, which could be read for ever.
std::FILE* unlessCharacterDevice(std::FILE* log) {
  struct stat info;
  if (log != nullptr && fstat(fileno(log), &info) == 0 && (info.st_mode & S_IFMT) == S_IFCHR) {
    std::fclose(log);
    return nullptr;
  }
  return log;
}

}  // namespace

bool retryWhileHeld(const std::function<bool()>& step, const std::function<bool()>& held,
                    const std::function<void(std::chrono::milliseconds)>& pause) {
  for (const std::chrono::milliseconds wait : kHoldPauses) {
    if (step()) return true;
    if (!held()) return false;
    pause(wait);
  }
  return step();
}

#ifdef _WIN32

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

// The C runtime's FILE on a handle, which it then owns.
std::FILE* fileOnHandle(HANDLE handle) {
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (descriptor == -1) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(descriptor, "wb");
  if (file == nullptr) _close(descriptor);
  return file;
}

bool fileIdentity(const FileName& name, BY_HANDLE_FILE_INFORMATION& info) {
  // No access rights are asked for: only the identity is read.
  HANDLE file = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  return ok;
}

}  // namespace

std::string displayName(const FileName& name) {
  UINT page = GetConsoleOutputCP();
  if (page == 0) page = GetACP();
  const int length = static_cast<int>(name.size());
  // Best fit would show a letter the page lacks as another one ('ł' as
  // 'l'), naming another file; UTF-8 and a few other pages take no flags.
  for (const DWORD flags : {static_cast<DWORD>(WC_NO_BEST_FIT_CHARS), DWORD{0}}) {
    const char* fallback = flags != 0 ? "?" : nullptr;
    const int size = WideCharToMultiByte(page, flags, name.data(), length, nullptr, 0, fallback, nullptr);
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
  return unlessCharacterDevice(_wfopen(name.c_str(), L"rb"));
}

bool sameFile(const FileName& a, const FileName& b) {
  BY_HANDLE_FILE_INFORMATION infoA, infoB;
  return fileIdentity(a, infoA) && fileIdentity(b, infoB) &&
         infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
         infoA.nFileIndexHigh == infoB.nFileIndexHigh && infoA.nFileIndexLow == infoB.nFileIndexLow;
}

// Links are rare on Windows and need rights to make: an output that is one
// is replaced by the file.
std::optional<FileName> followLinks(const FileName& name) { return name; }

OutputKind probeOutput(const FileName& name) {
  if (!isValidName(name)) return OutputKind::unwritable;
  // Opened for writing without a change to it: this fails for a read-only
  // file, a folder, and a file another program holds without sharing it.
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? OutputKind::missing
                                                                          : OutputKind::unwritable;
  }
  const DWORD type = GetFileType(file);
  // The read-only attribute is asked for itself too: Wine run as root opens
  // such a file for writing all the same, and it could not be replaced.
  BY_HANDLE_FILE_INFORMATION info;
  const bool readOnly = type == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) != 0 &&
                        (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  CloseHandle(file);
  if (readOnly) return OutputKind::unwritable;
  return type == FILE_TYPE_DISK ? OutputKind::regular : OutputKind::device;
}

std::FILE* openInPlace(const FileName& name) { return _wfopen(name.c_str(), L"wb"); }

// A new file gets the folder's permissions, as any new file does.
std::FILE* createNew(const FileName& name, const FileName&) {
  if (!isValidName(name)) return nullptr;
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  std::FILE* opened = fileOnHandle(file);
  if (opened == nullptr) DeleteFileW(name.c_str());
  return opened;
}

bool replaceFile(const FileName& from, const FileName& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool removeFile(const FileName& name) { return DeleteFileW(name.c_str()) != 0; }

unsigned long processId() { return GetCurrentProcessId(); }

#else

std::string displayName(const FileName& name) { return name; }

std::FILE* openLog(const FileName& name) {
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
    return errno == ENOENT ? OutputKind::missing : OutputKind::unwritable;
  }
  if (S_ISDIR(info.st_mode)) return OutputKind::unwritable;
  if (!S_ISREG(info.st_mode)) return OutputKind::device;
  // Opened for writing without a change to it: fails for a read-only file.
  const int file = open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (file < 0) return OutputKind::unwritable;
  close(file);
  return OutputKind::regular;
}

std::FILE* openInPlace(const FileName& name) { return std::fopen(name.c_str(), "wb"); }

std::FILE* createNew(const FileName& name, const FileName& permissionsOf) {
  // O_EXCL: never an existing file, nor a link of that name. 0666 less the
  // umask, as for any file the program would create.
  const int file = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (file < 0) return nullptr;
  struct stat info;
  if (stat(permissionsOf.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    fchmod(file, info.st_mode & 0777);
  }
  std::FILE* opened = fdopen(file, "wb");
  if (opened == nullptr) {
    close(file);
    unlink(name.c_str());
  }
  return opened;
}

bool replaceFile(const FileName& from, const FileName& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool removeFile(const FileName& name) { return unlink(name.c_str()) == 0; }

unsigned long processId() { return static_cast<unsigned long>(getpid()); }

#endif
