// For tests only.
//
// POSIX: createNew and removeUnlessHeld with a stand-in for the flock() that
// takes a running conversion's hold, or tests for one.
//
// Another run's step can come between two steps of this one: between a new
// file's creation and its lock, or between a left file's open and its lock
// (platform_files_posix.cpp says why each is safe). A test meets those
// moments only by chance; through the stand-in it runs the other run's step
// in that very moment, every time, and then takes the lock itself. A
// stand-in that fails as flock() does on a file system without locks plays
// one. The functions of platform_files.h are these with no stand-in, so the
// path tested is the one shipped. Windows holds a file from the moment it
// is made: there is no such moment.
//
// Windows: the steps of followLinks, replaceFile and the device check that
// work on names alone, which a test gives the names that a real folder
// seldom holds.
#ifndef CT2KESTRIX_DRIVER_PLATFORM_FILES_TESTING_H_
#define CT2KESTRIX_DRIVER_PLATFORM_FILES_TESTING_H_

#include <cstdio>
#include <functional>
#include <vector>

#include "driver/platform_files.h"

#ifdef _WIN32
// What a full name names, as GetFullPathNameW makes it (which turns the
// names that Windows takes for devices into "\\.\" names: "COM1.c2k" into
// "\\.\COM1").
enum class Named {
  kFile,        // a file, folder or pipe, or nothing yet: an ordinary name
  kNullDevice,  // the null device: "\\.\NUL"
  kDevice,      // any other device: a port, the console, a volume, a disk
};
Named namedBy(const FileName& full);

// The name by which a file step opens the file of a final path that Windows
// gave: a DOS one ("\\?\C:\...", "\\?\UNC\...") as it is, and a device's
// own ("\Device\ImDisk0\...", on a drive without DOS names) through the root
// of Windows' object names ("\\?\GLOBALROOT\Device\ImDisk0\..."). Empty for
// any other: no name a file step takes.
FileName nameToOpen(const FileName& finalPath);

// Whether `names`, a folder's listing, holds a name other than `name` that
// differs from it only in case. replaceFile renames rather than replaces
// where one does (Wine's ReplaceFileW would replace that other file), and
// the file under the name then loses what only ReplaceFileW keeps: its
// creation time, security and other data streams.
bool hasNameInOtherCase(const FileName& name, const std::vector<FileName>& names);
#else
// Called instead of flock(file, LOCK_EX | LOCK_NB), and returns as it does:
// 0, or -1 with errno set.
using LockStandIn = std::function<int(int file)>;

// createNew, with `lockNew` called to lock the file just made.
std::FILE* createNew(const FileName& name, const FileName& earlier, FileHold& hold, NotMade& why,
                     const LockStandIn& lockNew);

// removeUnlessHeld, with `lockLeft` called to lock the file just opened.
bool removeUnlessHeld(const FileName& name, const LockStandIn& lockLeft);
#endif

#endif  // CT2KESTRIX_DRIVER_PLATFORM_FILES_TESTING_H_
