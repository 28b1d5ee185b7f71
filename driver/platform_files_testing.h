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
// Windows: the step of followLinks that works on names alone, which a test
// gives the names that a real folder seldom holds.
#ifndef CT2KESTRIX_DRIVER_PLATFORM_FILES_TESTING_H_
#define CT2KESTRIX_DRIVER_PLATFORM_FILES_TESTING_H_

#include <cstdio>
#include <functional>
#include <vector>

#include "driver/platform_files.h"

#ifdef _WIN32
// A final path as an ordinary name where it has one: "\\?\C:\..." as
// "C:\...", "\\?\UNC\server\..." as "\\server\...", when no longer than an
// ordinary name may be (MAX_PATH, its NUL counted). Any other (a longer one,
// Wine's "\\?\unix\...", a volume's "\\?\Volume{...}\...") as it is.
FileName ordinaryName(const FileName& path);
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
