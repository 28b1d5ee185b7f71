// For tests only: the converter, built from the same main and driver as
// ct2kestrix.exe, with some Windows calls answered as Microsoft documents
// them where Wine never does (tests/windows_answers.h). Which answers, the
// environment variable CT2KESTRIX_TEST_ANSWERS names, separated by commas;
// none without it. They are put in place before main starts.
//
// It is never shipped: the release packs ct2kestrix.exe alone.
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/windows_answers.h"

namespace {

// What an answer set puts in place; false when a call it answers is not
// imported (the converter would be tested unawares with the real call).
using Install = bool (*)();

// --- no-final-path: a drive whose files have no final path in any form.
// GetFinalPathNameByHandleW fails whatever form is asked for, as it does
// with ERROR_INVALID_FUNCTION on a drive that Windows' mount manager does
// not know, and the object name cannot be read either.
DWORD WINAPI finalPathUnknown(HANDLE, LPWSTR, DWORD, DWORD) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return 0;
}

NTSTATUS NTAPI objectNameUnknown(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG) {
  constexpr NTSTATUS kInvalidDeviceRequest = static_cast<NTSTATUS>(0xC0000010L);
  return kInvalidDeviceRequest;
}

StandIn<decltype(GetProcAddress)>* procedures = nullptr;

FARPROC WINAPI procedureOf(HMODULE module, LPCSTR name) {
  // A name, not an ordinal: the high bits of an ordinal's "pointer" are 0.
  if (reinterpret_cast<std::uintptr_t>(name) > 0xffff &&
      std::string_view(name) == "NtQueryObject") {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&objectNameUnknown));
  }
  return procedures->real()(module, name);
}

bool noFinalPath() {
  static StandIn<decltype(GetFinalPathNameByHandleW)> finalPath(
      "kernel32.dll", "GetFinalPathNameByHandleW", &finalPathUnknown);
  static StandIn<decltype(GetProcAddress)> procedureAddress("kernel32.dll", "GetProcAddress",
                                                            &procedureOf);
  procedures = &procedureAddress;
  return finalPath.inPlace() && procedureAddress.inPlace();
}

// --- The rename that gives the new file the output's name, answered as
// Windows may: refused for good (a file held, sharing nothing, for longer
// than the wait), or the run killed by the host's time-out
// (TerminateProcess, exit status kKilled) just before it or just after.
constexpr UINT kKilled = 9;

StandIn<decltype(MoveFileExW)>* renames = nullptr;

BOOL WINAPI renameRefused(LPCWSTR, LPCWSTR, DWORD) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

BOOL WINAPI killedBeforeRename(LPCWSTR, LPCWSTR, DWORD) {
  TerminateProcess(GetCurrentProcess(), kKilled);
  return FALSE;
}

BOOL WINAPI killedAfterRename(LPCWSTR from, LPCWSTR to, DWORD flags) {
  renames->real()(from, to, flags);
  TerminateProcess(GetCurrentProcess(), kKilled);
  return FALSE;
}

template <decltype(MoveFileExW)* answer>
bool renameAnswered() {
  static StandIn<decltype(MoveFileExW)> rename("kernel32.dll", "MoveFileExW", answer);
  renames = &rename;
  return rename.inPlace();
}

// --- permissions-refused: a share where this user may change files but
// not their permissions (a NAS that forces one user): an open that asks to
// change them (WRITE_DAC) is refused.
StandIn<decltype(CreateFileW)>* opens = nullptr;

HANDLE WINAPI openRefusingPermissions(LPCWSTR name, DWORD access, DWORD sharing,
                                      LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                      DWORD flags, HANDLE model) {
  if ((access & WRITE_DAC) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return opens->real()(name, access, sharing, security, disposition, flags, model);
}

bool permissionsRefused() {
  static StandIn<decltype(CreateFileW)> open("kernel32.dll", "CreateFileW",
                                             &openRefusingPermissions);
  opens = &open;
  return open.inPlace();
}

struct Answer {
  std::string_view name;
  Install install;
};

// clang-format off
// One row an answer set, by the name a test gives.
constexpr Answer kAnswers[] = {
  {"no-final-path", &noFinalPath},
  {"rename-refused", &renameAnswered<&renameRefused>},
  {"killed-before-rename", &renameAnswered<&killedBeforeRename>},
  {"killed-after-rename", &renameAnswered<&killedAfterRename>},
  {"permissions-refused", &permissionsRefused},
};
// clang-format on

[[noreturn]] void refuse(const char* why, std::string_view name) {
  std::fprintf(stderr, "answering converter: %s: %.*s\n", why, static_cast<int>(name.size()),
               name.data());
  std::fflush(stderr);
  ExitProcess(125);
}

struct AnswersInPlace {
  AnswersInPlace() {
    const char* const names = std::getenv("CT2KESTRIX_TEST_ANSWERS");
    std::string_view rest = names != nullptr ? names : "";
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::string_view name = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      const Answer* found = nullptr;
      for (const Answer& answer : kAnswers) {
        if (answer.name == name) found = &answer;
      }
      if (found == nullptr) refuse("no such answer", name);
      if (!found->install()) refuse("a call it answers is not imported", name);
    }
  }
};

const AnswersInPlace answersInPlace;

}  // namespace
