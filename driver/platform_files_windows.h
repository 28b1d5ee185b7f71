// For the Windows files only (platform_files_windows.cpp,
// platform_folders_windows.cpp): the locks by which a running conversion
// holds its temporary file, and how recently a file was written, which the
// cleanup of a killed run's files tests.
#ifndef CT2KESTRIX_DRIVER_PLATFORM_FILES_WINDOWS_H_
#define CT2KESTRIX_DRIVER_PLATFORM_FILES_WINDOWS_H_

#include <windows.h>

#include <cstdint>

// A lock on `length` bytes of `file` from `start` (0 and all ones: the
// whole file), which only this handle may read or write meanwhile, taken at
// once or not at all: ERROR_SUCCESS, ERROR_LOCK_VIOLATION while another
// handle (or, under Wine, any other process's lock on the Linux file) has a
// lock in the way, or another error where no locks can be taken. The file
// must be open for reading or writing. unlockBytes lets go of it.
DWORD lockBytes(HANDLE file, std::uint64_t start, std::uint64_t length);
void unlockBytes(HANDLE file, std::uint64_t start, std::uint64_t length);

// Whether the file was last written within kRecentlyWritten, or is dated
// later than now (a share's clock may be ahead).
bool writtenRecently(const FILETIME& written);

#endif  // CT2KESTRIX_DRIVER_PLATFORM_FILES_WINDOWS_H_
