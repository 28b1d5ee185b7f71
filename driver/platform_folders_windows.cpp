// The platform's files on Windows: listing a folder and cleaning it up.
// The names in a folder, of any length; and removing a file that a killed
// run left, never one that a running conversion holds nor a link.
#include <windows.h>

#include <cstdint>
#include <vector>

#include "driver/platform_files.h"
#include "driver/platform_files_testing.h"
#include "driver/platform_files_windows.h"
#include "driver/platform_names_windows.h"

// Through FindFirstFileW, which takes a name of any length: the C runtime's
// listing (MinGW's _wopendir, which the standard library's
// directory_iterator calls) lists the current folder for one longer than
// MAX_PATH.
std::vector<FileName> namesInFolder(const FileName& folder) {
  std::vector<FileName> names;
  if (!isValidName(folder)) return names;
  // "" names the current folder, "C:" that of drive C:: their names are
  // "*" and "C:*". "\\?\C:" is the root of drive C: ("\\?\C:\*").
  const bool separated = folder.empty() || folder.back() == L'\\' || folder.back() == L'/' ||
                         (folder.size() == 2 && folder.back() == L':');
  const FileName pattern = folder + (separated ? L"*" : L"\\*");
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

namespace {

// Whether a run that no handle here shows holds the open `file`, which no
// other program has open: one in another Wine prefix, or the Linux build,
// whose locks Wine's server sees (createNew says how). Where no locks can
// be taken, whether the file was written lately (`info`).
bool heldByAnotherRun(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info) {
  constexpr std::uint64_t kWhole = ~std::uint64_t{0};
  switch (lockBytes(file, 0, kWhole)) {
    case ERROR_SUCCESS:
      return false;  // let go of when the handle is closed
    case ERROR_LOCK_VIOLATION:
      return true;
    default:
      return writtenRecently(info.ftLastWriteTime);
  }
}

}  // namespace

bool removeUnlessHeld(const FileName& name) {
  // Never a device: under Wine a Unix link of such a name may lead to one (a
  // serial port), and the open alone would reach it. The name is made from
  // the output's as followLinks gave it (namedAsFollowed).
  if (!isValidName(name) || namedAsFollowed(name) != Named::kFile) return false;
  // Tried once: a file that another program holds is left as it is.
  // Opened for writing too, which the lock below needs.
  const HANDLE file = CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES | GENERIC_WRITE, 0,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // A regular file only: no folder, no link, nor what a link leads to. A
  // read-only one cannot be deleted.
  //
  // On Windows FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link, a
  // junction or a cloud file's placeholder itself, and its attributes show a
  // reparse point. Under Wine a Unix link to a file opens as the file it
  // leads to, whatever the flag, with that file's attributes, and deleting
  // through the handle deletes that file. What tells them apart there is the
  // handle's final path: the name with every link resolved, which is the
  // entry that the deletion takes away. When it is the final path of the
  // entry of that name in its folder, exactly, case included, the handle is
  // on that very entry, and an entry that resolves to itself is no link
  // (whatNameOpened, as followLinks tells a link). Compared without case, a
  // link OUT.c2k.12.tmp to out.c2k.12.tmp would pass. A file whose final
  // path cannot be learned in any form is left. Shared with no one, the
  // file cannot be renamed or replaced by another Windows program
  // meanwhile.
  BY_HANDLE_FILE_INFORMATION info;
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  FileName target;
  const bool removed =
      GetFileInformationByHandle(file, &info) != 0 &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      whatNameOpened(file, name, target) == Opened::kEntry && !heldByAnotherRun(file, info) &&
      SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
  CloseHandle(file);  // and with it the file, when marked
  return removed;
}
