// The file step on Windows: a call on a file's name, tried again while
// another program holds the file for a moment.
#include "driver/platform_steps_windows.h"

namespace {

// Whether another handle has the file `name` open: an open that shares
// nothing fails with a sharing violation while any other handle has it open
// for reading, writing or deletion (this process's own handles too). Opened
// for reading data alone, which an access list that denies writing, or a
// read-only share, still grants.
bool openElsewhere(const FileName& name) {
  const HANDLE file =
      CreateFileW(name.c_str(), FILE_READ_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(file);
  return false;
}

// Whether a file step that failed with `error` on `name` may succeed once
// another program lets go of the file: a sharing or lock violation, and
// access denied where Windows gives it for a hold. That is, as Microsoft
// documents the calls, a file being deleted (DeleteFileW: until its last
// handle is closed, "subsequent calls to CreateFile to open the file fail
// with ERROR_ACCESS_DENIED", and so does GetFileAttributesW, which opens it)
// and a rename over a file that another program has open (MoveFileExW; as
// Wine answers too). Access denied is also what a read-only file, a folder,
// an access list that denies the step and a read-only share give, for good,
// and then the file shows no sign of a hold: those fail at once. (Under
// Wine a file being deleted opens as any other until it is gone.)
bool heldForAMoment(DWORD error, const FileName& name) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return true;
    case ERROR_ACCESS_DENIED: {
      const DWORD attributes = GetFileAttributesW(name.c_str());
      // Being deleted: no attributes to show either.
      if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_ACCESS_DENIED;
      if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) return false;
      return openElsewhere(name);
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
