#include "driver/file_names.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

std::string withExtensionIfNone(const std::string& name, const char* extension) {
  return name.find('.') == std::string::npos ? name + extension : name;
}

}  // namespace

std::string completeLogName(const std::string& argument) {
  return withExtensionIfNone(argument, ".bin");
}

std::string completeOutputName(const std::string& argument) {
  return withExtensionIfNone(argument, ".c2k");
}

std::string outputNameForLog(const std::string& logName) {
  const std::size_t bin = logName.find(".bin");
  if (bin != std::string::npos) return logName.substr(0, bin) + ".c2k";

  // Both separators count, so that a Windows path means the same everywhere.
  const std::size_t separator = logName.find_last_of("/\\");
  const std::size_t component = separator == std::string::npos ? 0 : separator + 1;
  const std::size_t dot = logName.rfind('.');
  // A leading dot names a hidden file; it starts no extension.
  if (dot == std::string::npos || dot <= component) return logName + ".c2k";
  return logName.substr(0, dot) + ".c2k";
}

#ifdef _WIN32

namespace {

bool fileIdentity(const std::string& name, BY_HANDLE_FILE_INFORMATION& info) {
  // No access rights are asked for: only the identity is read.
  HANDLE file = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  return ok;
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION infoA, infoB;
  return fileIdentity(a, infoA) && fileIdentity(b, infoB) &&
         infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
         infoA.nFileIndexHigh == infoB.nFileIndexHigh && infoA.nFileIndexLow == infoB.nFileIndexLow;
}

#else

bool sameFile(const std::string& a, const std::string& b) {
  struct stat statA, statB;
  return stat(a.c_str(), &statA) == 0 && stat(b.c_str(), &statB) == 0 &&
         statA.st_dev == statB.st_dev && statA.st_ino == statB.st_ino;
}

#endif
