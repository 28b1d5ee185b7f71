// For the Windows files only: the file step, which every call on a file's
// name goes through. Another program (a virus scanner, the search indexer,
// a sync client) may hold a file for a moment; a step that meets such a
// hold is tried again after a pause, and one that fails otherwise fails at
// once. The names (platform_names_windows.h) and the files
// (platform_files_windows.h) both take their steps from here.
#ifndef CT2KESTRIX_DRIVER_PLATFORM_STEPS_WINDOWS_H_
#define CT2KESTRIX_DRIVER_PLATFORM_STEPS_WINDOWS_H_

#include <windows.h>

#include <functional>

#include "driver/platform_files.h"

// Shared for reading, writing and deletion, as a file that other programs
// may open meanwhile is.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The error of the call that just failed, never ERROR_SUCCESS.
DWORD lastError();

// Runs a file step on `name`, again after a pause while another program
// holds the file. The step returns ERROR_SUCCESS or the error it met; the
// result is that of its last try.
DWORD fileStep(const FileName& name, const std::function<DWORD()>& step);

// CreateFileW's handle, or the error it met.
DWORD createFile(HANDLE& file, const FileName& name, DWORD access, DWORD share, DWORD disposition,
                 DWORD flags);

#endif  // CT2KESTRIX_DRIVER_PLATFORM_STEPS_WINDOWS_H_
