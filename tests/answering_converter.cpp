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

struct Answer {
  std::string_view name;
  Install install;
};

// clang-format off
// One row an answer set, by the name a test gives.
constexpr Answer kAnswers[] = {
  {"no-final-path", &noFinalPath},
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
