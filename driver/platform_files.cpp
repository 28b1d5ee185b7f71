/*
 * Platform-independent file helpers: refusing an opened character device, and retrying a held file
 * step through kHoldPauses.
 */
#include "driver/platform_files.h"

#include <sys/stat.h>

std::FILE* unlessCharacterDevice(std::FILE* file) {
  struct stat info;
  if (file != nullptr && fstat(fileno(file), &info) == 0 && (info.st_mode & S_IFMT) == S_IFCHR) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

bool retryWhileHeld(const std::function<bool()>& step, const std::function<bool()>& held,
                    const std::function<void(std::chrono::milliseconds)>& pause) {
  for (const std::chrono::milliseconds wait : kHoldPauses) {
    if (step()) return true;
    if (!held()) return false;
    pause(wait);
  }
  // After the last of the twelve pauses the step gets one final try: thirteen tries at most.
  return step();
}
