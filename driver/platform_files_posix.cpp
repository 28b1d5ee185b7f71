// The platform's files on POSIX systems: names are bytes, taken as they are.
#include "driver/platform_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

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

std::FILE* createNew(const FileName& name, const FileName& earlier) {
  // O_EXCL: never an existing file, nor a link of that name. 0666 less the
  // umask, as for any file the program would create.
  const int file = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (file < 0) return nullptr;
  struct stat info;
  if (stat(earlier.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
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
