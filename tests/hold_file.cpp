// A Windows test program: holds a file open, as a virus scanner, a viewer
// or a running logger would, while another program runs.
//
//   hold_file FILE ACCESS SHARING TIME PROGRAM [ARGUMENT...]
//
// ACCESS and SHARING are letters of "rwd" (read, write, delete), or "-" for
// none. FILE, which must exist, is opened before PROGRAM starts and closed
// TIME milliseconds after, even while PROGRAM still runs, or when PROGRAM
// ends if TIME is "end". PROGRAM inherits the console's handles; when it
// has ended, the last line on standard error is
//
//   hold_file: ran for N ms
//
// the time from PROGRAM's start to its end, which leaves out Wine's own
// start. The exit status is PROGRAM's, or 125 when the file could not be
// opened or the program not started.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "tests/windows_command_line.h"

namespace {

constexpr int kCannotRun = 125;

// The letters of "rwd" as GENERIC_READ, GENERIC_WRITE and DELETE, or as the
// matching FILE_SHARE_ flags.
bool parseRights(const wchar_t* letters, bool sharing, DWORD& rights) {
  rights = 0;
  if (std::wcscmp(letters, L"-") == 0) return true;
  for (const wchar_t* c = letters; *c != 0; ++c) {
    switch (*c) {
      case L'r':
        rights |= sharing ? FILE_SHARE_READ : GENERIC_READ;
        break;
      case L'w':
        rights |= sharing ? FILE_SHARE_WRITE : GENERIC_WRITE;
        break;
      case L'd':
        rights |= sharing ? FILE_SHARE_DELETE : DELETE;
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  DWORD access, sharing;
  if (argc < 6 || !parseRights(argv[2], false, access) || !parseRights(argv[3], true, sharing)) {
    std::fprintf(stderr, "usage: hold_file FILE ACCESS SHARING TIME PROGRAM [ARGUMENT...]\n");
    return kCannotRun;
  }
  const bool untilEnd = std::wcscmp(argv[4], L"end") == 0;
  const DWORD time = untilEnd ? INFINITE : static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10));

  HANDLE file =
      CreateFileW(argv[1], access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_file: cannot open %ls (error %lu)\n", argv[1], GetLastError());
    return kCannotRun;
  }

  std::wstring line;
  for (int i = 5; i < argc; ++i) appendArgument(line, argv[i]);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(argv[5], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "hold_file: cannot start %ls (error %lu)\n", argv[5], GetLastError());
    CloseHandle(file);
    return kCannotRun;
  }
  CloseHandle(process.hThread);
  const ULONGLONG started = GetTickCount64();

  WaitForSingleObject(process.hProcess, time);
  CloseHandle(file);
  WaitForSingleObject(process.hProcess, INFINITE);
  std::fprintf(stderr, "hold_file: ran for %llu ms\n", GetTickCount64() - started);
  DWORD status = kCannotRun;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
