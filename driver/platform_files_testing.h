// For tests only.
//
// POSIX: createNew and removeUnlessHeld with a stand-in for the lock that
// takes a running conversion's hold, or tests for one.
//
// Another run's step can come between two steps of this one: between a new
// file's creation and its lock, or between a left file's open and its lock
// (platform_files_posix.cpp says why each is safe). A test meets those
// moments only by chance; through the stand-in it runs the other run's step
// in that very moment, every time, and then takes the lock itself. A
// stand-in that fails as a lock does on a file system without locks plays
// one. The functions of platform_files.h are these with no stand-in, so the
// path tested is the one shipped. (On Windows a test answers LockFileEx
// through tests/windows_answers.h instead.)
//
// Windows: the steps of followLinks and of the device check that work on
// names alone, which a test gives the names that a real folder seldom
// holds.
#ifndef CT2KESTRIX_DRIVER_PLATFORM_FILES_TESTING_H_
#define CT2KESTRIX_DRIVER_PLATFORM_FILES_TESTING_H_

#include <cstdio>
#include <functional>
#include <vector>

#include "driver/platform_files.h"

#ifdef _WIN32
// What a full name given to the converter names, as GetFullPathNameW makes
// it (which turns the names that Windows takes for devices into "\\.\"
// names: "COM1.c2k" into "\\.\COM1").
enum class Named {
  kFile,        // a file, folder or pipe, or nothing yet: an ordinary name
  kNullDevice,  // the null device: "\\.\NUL"
  kDevice,      // any other device: a port, the console, a volume, a disk, any name in
                // Windows' device namespace ("\\?\GLOBALROOT\...")
};
Named namedBy(const FileName& full);

// The name by which a file step opens the file of a final path that Windows
// gave: a DOS one ("\\?\C:\...", "\\?\UNC\...") as it is, and a device's
// own ("\Device\ImDisk0\...", on a drive without DOS names) through the root
// of Windows' object names ("\\?\GLOBALROOT\Device\ImDisk0\..."). Empty for
// any other: no name a file step takes.
FileName nameToOpen(const FileName& finalPath);
#else
// The locks themselves, taken at once or not at all: 0, or -1 with errno
// set (EAGAIN while another open file holds a lock in the way). The
// writer's, on the byte at kHoldOffset; the cleanup's, on the whole file.
int lockNewFile(int file);
int lockLeftFile(int file);

// Called instead of one of them, and returns as it does.
using LockStandIn = std::function<int(int file)>;

// createNew, with `lockNew` called to lock the file just made.
std::FILE* createNew(const FileName& name, const FileName& earlier, FileHold& hold, NotMade& why,
                     const LockStandIn& lockNew);

// removeUnlessHeld, with `lockLeft` called to lock the file just opened.
bool removeUnlessHeld(const FileName& name, const LockStandIn& lockLeft);
#endif

#endif  // CT2KESTRIX_DRIVER_PLATFORM_FILES_TESTING_H_
