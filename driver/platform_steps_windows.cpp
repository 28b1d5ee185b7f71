// The file step on Windows: a call on a file's name, tried again while
// another program holds the file for a moment.
#include "driver/platform_steps_windows.h"

namespace {

// Whether a file step that failed with `error` on `name` may succeed once
// another program lets go of the file: a sharing or lock violation. Access
// denied is what a held file and one being deleted give too (a rename over
// a file that is open), but also a read-only file, a folder and a name this
// user may not create: those fail at once.
bool heldForAMoment(DWORD error, const FileName& name) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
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

}  // namespace

DWORD lastError() {
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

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

DWORD createFile(HANDLE& file, const FileName& name, DWORD access, DWORD share, DWORD disposition,
                 DWORD flags) {
  file = CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
  return file != INVALID_HANDLE_VALUE ? ERROR_SUCCESS : lastError();
}
