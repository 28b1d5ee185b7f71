// For the Windows files only (platform_files_windows.cpp,
// platform_folders_windows.cpp): names and what they lead to. Which names
// are file names at all and which name a device, a name with its folder,
// whether two open files are one, and whether a name is a file's own entry
// or a link to it. Its file steps are those of platform_steps_windows.h.
#ifndef CT2KESTRIX_DRIVER_PLATFORM_NAMES_WINDOWS_H_
#define CT2KESTRIX_DRIVER_PLATFORM_NAMES_WINDOWS_H_

#include <windows.h>

#include "driver/platform_files.h"
#include "driver/platform_files_testing.h"

// Whether the name is well-formed UTF-16 without a NUL: every high surrogate
// followed by a low one, and no low one alone. Windows would take a lone
// surrogate into a file name that no other program can spell.
bool isValidName(const FileName& name);

// The name with its folder, as GetFullPathNameW makes it; the name itself
// when it cannot, and a name in the "\\?\" form, which every file call takes
// as it is: GetFullPathNameW makes even such a name another, stripping the
// dots and blanks at its end ("OUT.c2k." becomes "OUT.c2k", another file).
FileName fullName(const FileName& name);

// What a name given to the converter (the command line's, as longName makes
// it) leads to, told before any open, since the open alone may raise a
// serial port's lines: by its full name (namedBy), and, for a file's name,
// by what Wine finds under it on Linux, where a device, a FIFO or a socket
// is a device (platform_names_windows.cpp says how it is told). Nothing is
// opened.
Named namedAsGiven(const FileName& name);

// What a name that followLinks gave leads to: as given (namedAsGiven), but
// that a name in Windows' device namespace is one that it made itself, for
// a file it opened (nameToOpen): as given, followLinks refuses such a name.
Named namedAsFollowed(const FileName& name);

// Whether a name given to the converter leads to a device, the null device
// included (namedAsGiven).
bool isDeviceName(const FileName& name);

// Whether two open files are one file (sameFile says how it is told).
bool sameOpenFile(HANDLE a, HANDLE b);

// Whether `name` leads to the open `file` now.
bool isNamed(HANDLE file, const FileName& name);

// What the open `file` is to `name`, the name it was opened by.
enum class Opened {
  kEntry,    // the entry of that name itself: no link
  kLinked,   // another file, which a link of that name leads to
  kUnknown,  // nothing tells: no path of the file in any form
};

// Tells whether `file`, opened by `name`, is that name's own entry or the
// file that a link of that name leads to; for kLinked, `target` is the name
// that opens that file (nameToOpen). The final path of the file (its name
// with every link on the way resolved) is compared with that of the entry:
// the final path of the folder that holds it, and its last part as given.
// The folder is the one that Windows itself takes for the name's
// (GetFullPathNameW), and may be reached through links: its final path
// resolves them too. Both are asked for in the same form, the first that
// Windows gives for both: the DOS name, then the device's own (VOLUME_NAME_NT),
// as on a drive that the mount manager does not know (RAM disks, disk
// images, some Dokan drives: ERROR_INVALID_FUNCTION for a DOS name); each
// normalized, then as opened, for a share where a folder on the path cannot
// be listed (ERROR_ACCESS_DENIED when normalizing). The two are compared
// exactly, case included: Wine finds a name in any case, and a link OUT.c2k
// to out.c2k must not pass for out.c2k's own entry. When the entry's path is
// unknown in every form, a file whose own path is known is taken as linked,
// to that path: the file that the name opens, link or not.
//
// GetFinalPathNameByHandleW is asked again with the room it says it needs,
// its NUL counted, for as long as that grows (the path may grow meanwhile, a
// folder renamed). Wine 8's fails for a final path longer than 267
// characters, with ERROR_MORE_DATA whatever the room: the object name that
// it is made from is then asked for itself, in full.
Opened whatNameOpened(HANDLE file, const FileName& name, FileName& target);

#endif  // CT2KESTRIX_DRIVER_PLATFORM_NAMES_WINDOWS_H_
