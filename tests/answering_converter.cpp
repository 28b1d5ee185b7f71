// For tests only: the converter, built from the same main and driver as
// ct2kestrix.exe, with some Windows calls answered as Microsoft documents
// them where Wine never does (tests/windows_answers.h). Which answers, the
// environment variable CT2KESTRIX_TEST_ANSWERS names, separated by commas;
// none without it. They are put in place before main starts.
//
// It is never shipped: the release packs ct2kestrix.exe alone.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tests/windows_answers.h"

namespace {

// What an answer set puts in place; false when a call it answers is not
// imported (the converter would be tested unawares with the real call).
using Install = bool (*)();

// Whether `text` begins with `head`, case aside, as Windows compares names.
bool startsWithButCase(std::wstring_view text, std::wstring_view head) {
  return text.size() >= head.size() &&
         CompareStringOrdinal(text.data(), static_cast<int>(head.size()), head.data(),
                              static_cast<int>(head.size()), TRUE) == CSTR_EQUAL;
}

// NtQueryObject itself, which `standIn` answers for in its place.
decltype(&NtQueryObject) realObjectNameQuery(const ProcedureStandIn& standIn) {
  const FARPROC found = standIn.real(GetModuleHandleW(L"ntdll.dll"));
  return reinterpret_cast<decltype(&NtQueryObject)>(reinterpret_cast<void (*)()>(found));
}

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

bool noFinalPath() {
  static StandIn<decltype(GetFinalPathNameByHandleW)> finalPath(
      "kernel32.dll", "GetFinalPathNameByHandleW", &finalPathUnknown);
  static ProcedureStandIn objectName("NtQueryObject", asProcedure(&objectNameUnknown));
  return finalPath.inPlace() && objectName.inPlace();
}

// --- The calls that take a file's name, answered as a drive or a Windows
// version would: a name refused for its length, a device's name opened
// through its drive under Wine. Each set that needs them sets its part.

constexpr std::wstring_view kLong = L"\\\\?\\";

// Without long-path support (Windows 7; 10 and 11 without LongPathsEnabled):
// the error for a name whose full name has MAX_PATH characters or more and
// is not in the "\\?\" form; 0 when names of any length pass.
DWORD longNameError = 0;

// A drive without DOS names stands for drive Z: (Wine's "/"): its device,
// "\Device\ImDisk0"; empty when there is none.
std::wstring driveDevice;

decltype(&GetFullPathNameW) fullPathOf = nullptr;  // not answered: the call itself

bool refusedForItsLength(LPCWSTR name) {
  if (longNameError == 0 || name == nullptr || std::wstring_view(name).substr(0, 4) == kLong) {
    return false;
  }
  // The length of the full name, its NUL counted, as Windows makes it of a
  // relative one too.
  const DWORD size = fullPathOf(name, 0, nullptr, nullptr);
  return size > MAX_PATH;
}

// The name the call itself is given: a name on the drive without DOS
// names, opened through its device ("\\?\GLOBALROOT\Device\ImDisk0\tmp\x"),
// as the same name on Z: ("\\?\Z:\tmp\x"), where Wine finds it.
std::wstring passedOn(LPCWSTR name) {
  if (name == nullptr) return std::wstring();
  std::wstring given = name;
  const std::wstring root = L"\\\\?\\GLOBALROOT" + driveDevice + L"\\";
  if (!driveDevice.empty() && startsWithButCase(given, root)) {
    return L"\\\\?\\Z:\\" + given.substr(root.size());
  }
  return given;
}

LPCWSTR orNull(LPCWSTR given, const std::wstring& passed) {
  return given != nullptr ? passed.c_str() : nullptr;
}

decltype(&CreateFileW) createFile = nullptr;
decltype(&DeleteFileW) deleteFile = nullptr;
decltype(&FindFirstFileW) findFirstFile = nullptr;
decltype(&GetFileAttributesW) fileAttributes = nullptr;
decltype(&MoveFileExW) moveFile = nullptr;

HANDLE WINAPI createFileAnswered(LPCWSTR name, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                 HANDLE model) {
  if (refusedForItsLength(name)) {
    SetLastError(longNameError);
    return INVALID_HANDLE_VALUE;
  }
  const std::wstring passed = passedOn(name);
  return createFile(orNull(name, passed), access, share, security, disposition, flags, model);
}

BOOL WINAPI deleteFileAnswered(LPCWSTR name) {
  if (refusedForItsLength(name)) {
    SetLastError(longNameError);
    return FALSE;
  }
  return deleteFile(orNull(name, passedOn(name)));
}

HANDLE WINAPI findFirstFileAnswered(LPCWSTR name, LPWIN32_FIND_DATAW found) {
  if (refusedForItsLength(name)) {
    SetLastError(longNameError);
    return INVALID_HANDLE_VALUE;
  }
  const std::wstring passed = passedOn(name);
  return findFirstFile(orNull(name, passed), found);
}

DWORD WINAPI fileAttributesAnswered(LPCWSTR name) {
  if (refusedForItsLength(name)) {
    SetLastError(longNameError);
    return INVALID_FILE_ATTRIBUTES;
  }
  const std::wstring passed = passedOn(name);
  return fileAttributes(orNull(name, passed));
}

BOOL WINAPI moveFileAnswered(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (refusedForItsLength(from) || refusedForItsLength(to)) {
    SetLastError(longNameError);
    return FALSE;
  }
  const std::wstring passedFrom = passedOn(from);
  const std::wstring passedTo = passedOn(to);
  return moveFile(orNull(from, passedFrom), orNull(to, passedTo), flags);
}

// Puts the name-taking calls' stand-ins in place, once for every set that
// needs them.
bool nameCallsAnswered() {
  static StandIn<decltype(CreateFileW)> create("kernel32.dll", "CreateFileW", &createFileAnswered);
  static StandIn<decltype(DeleteFileW)> remove("kernel32.dll", "DeleteFileW", &deleteFileAnswered);
  static StandIn<decltype(FindFirstFileW)> find("kernel32.dll", "FindFirstFileW",
                                                &findFirstFileAnswered);
  static StandIn<decltype(GetFileAttributesW)> attributes("kernel32.dll", "GetFileAttributesW",
                                                          &fileAttributesAnswered);
  static StandIn<decltype(MoveFileExW)> move("kernel32.dll", "MoveFileExW", &moveFileAnswered);
  createFile = create.real();
  deleteFile = remove.real();
  findFirstFile = find.real();
  fileAttributes = attributes.real();
  moveFile = move.real();
  fullPathOf = &GetFullPathNameW;
  return create.inPlace() && remove.inPlace() && find.inPlace() && attributes.inPlace() &&
         move.inPlace();
}

// --- no-long-paths, no-long-paths-range: Windows without long-path
// support. Microsoft documents no error code for a name too long; Windows
// 7's file calls fail where they make an NT name of it
// (RtlDosPathNameToNtPathName_U) and give ERROR_PATH_NOT_FOUND, and some of
// Windows 10's ERROR_FILENAME_EXCED_RANGE.
bool noLongPaths() {
  longNameError = ERROR_PATH_NOT_FOUND;
  return nameCallsAnswered();
}

bool noLongPathsRange() {
  longNameError = ERROR_FILENAME_EXCED_RANGE;
  return nameCallsAnswered();
}

// --- no-dos-name, unlisted-folder: drives whose files have no DOS name.
// A RAM disk, a disk image, a Dokan drive that the mount manager does not
// know: GetFinalPathNameByHandleW fails with ERROR_INVALID_FUNCTION for a
// DOS name, and gives the device's own ("\Device\ImDisk0\..."). A share
// where a folder on the path cannot be listed: every normalized name fails
// with ERROR_ACCESS_DENIED; here the DOS name as opened too, so that only
// the device's name as opened is left ("\Device\Mup\club\logs\..."). The
// object name is the device's on both. Drive Z: plays the drive.

DWORD noDosNameError = ERROR_INVALID_FUNCTION;
bool normalizingRefused = false;

decltype(&GetFinalPathNameByHandleW) finalPathOf = nullptr;
decltype(&NtQueryObject) objectNameOf = nullptr;

// "\??\Z:\rest", Wine's object name of a file on Z:, as the device's
// name, "\Device\ImDisk0\rest"; empty for any other.
std::wstring deviceName(std::wstring_view object) {
  constexpr std::wstring_view kOnZ = L"\\??\\Z:\\";
  if (!startsWithButCase(object, kOnZ)) {
    return std::wstring();
  }
  return driveDevice + L"\\" + std::wstring(object.substr(kOnZ.size()));
}

// Wine's object name of an open file, "\??\Z:\...", read by the call itself.
std::wstring wineObjectName(HANDLE file) {
  std::vector<std::uint64_t> room((sizeof(OBJECT_NAME_INFORMATION) + 0x10000) /
                                  sizeof(std::uint64_t));
  ULONG length = 0;
  if (objectNameOf == nullptr ||
      objectNameOf(file, ObjectNameInformation, room.data(),
                   static_cast<ULONG>(room.size() * sizeof(std::uint64_t)), &length) != 0) {
    return std::wstring();
  }
  const UNICODE_STRING& name = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(room.data())->Name;
  return std::wstring(name.Buffer, name.Length / sizeof(wchar_t));
}

DWORD WINAPI finalPathWithoutDosName(HANDLE file, LPWSTR path, DWORD room, DWORD form) {
  const bool device = (form & VOLUME_NAME_NT) != 0;
  const bool opened = (form & FILE_NAME_OPENED) != 0;
  if ((form & (VOLUME_NAME_GUID | VOLUME_NAME_NONE)) != 0)
    return finalPathOf(file, path, room, form);
  if (!device || (normalizingRefused && !opened)) {
    SetLastError(device ? ERROR_ACCESS_DENIED : noDosNameError);
    return 0;
  }
  const std::wstring name = deviceName(wineObjectName(file));
  if (name.empty()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return 0;
  }
  // As the call counts: the length without its NUL, or the room needed with it.
  if (room <= name.size()) return static_cast<DWORD>(name.size() + 1);
  std::copy(name.begin(), name.end(), path);
  path[name.size()] = L'\0';
  return static_cast<DWORD>(name.size());
}

NTSTATUS NTAPI objectNameOfDevice(HANDLE file, OBJECT_INFORMATION_CLASS kind, PVOID information,
                                  ULONG size, PULONG written) {
  if (kind != ObjectNameInformation) return objectNameOf(file, kind, information, size, written);
  const std::wstring name = deviceName(wineObjectName(file));
  constexpr NTSTATUS kObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
  constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
  if (name.empty()) return kObjectNameNotFound;
  const ULONG needed =
      static_cast<ULONG>(sizeof(OBJECT_NAME_INFORMATION) + (name.size() + 1) * sizeof(wchar_t));
  if (written != nullptr) *written = needed;
  if (size < needed) return kInfoLengthMismatch;
  auto* const answer = static_cast<OBJECT_NAME_INFORMATION*>(information);
  auto* const text = reinterpret_cast<wchar_t*>(answer + 1);
  std::copy(name.begin(), name.end(), text);
  text[name.size()] = L'\0';
  answer->Name.Buffer = text;
  answer->Name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  answer->Name.MaximumLength = static_cast<USHORT>(answer->Name.Length + sizeof(wchar_t));
  return 0;
}

bool driveWithoutDosNames(const wchar_t* device) {
  driveDevice = device;
  static StandIn<decltype(GetFinalPathNameByHandleW)> finalPath(
      "kernel32.dll", "GetFinalPathNameByHandleW", &finalPathWithoutDosName);
  static ProcedureStandIn objectName("NtQueryObject", asProcedure(&objectNameOfDevice));
  finalPathOf = finalPath.real();
  objectNameOf = realObjectNameQuery(objectName);
  return finalPath.inPlace() && objectName.inPlace() && objectNameOf != nullptr &&
         nameCallsAnswered();
}

bool noDosName() {
  noDosNameError = ERROR_INVALID_FUNCTION;
  return driveWithoutDosNames(L"\\Device\\ImDisk0");
}

bool unlistedFolder() {
  noDosNameError = ERROR_ACCESS_DENIED;
  normalizingRefused = true;
  return driveWithoutDosNames(L"\\Device\\Mup\\club\\logs");
}

// --- error-mode: started by a host whose error mode is 0, the converter
// reports the mode it has when it first opens a file, on standard error:
// "answering converter: error mode 0x3".
decltype(&CreateFileW) createFileReporting = nullptr;

HANDLE WINAPI createFileReportingErrorMode(LPCWSTR name, DWORD access, DWORD share,
                                           LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                           DWORD flags, HANDLE model) {
  static bool reported = false;
  if (!reported) {
    reported = true;
    std::fprintf(stderr, "answering converter: error mode %#x\n", GetErrorMode());
  }
  return createFileReporting(name, access, share, security, disposition, flags, model);
}

bool errorModeReported() {
  SetErrorMode(0);
  static StandIn<decltype(CreateFileW)> create("kernel32.dll", "CreateFileW",
                                               &createFileReportingErrorMode);
  createFileReporting = create.real();
  return create.inPlace();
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

// --- device-namespace: the port that the test made COM7 stands for every
// port's device. Its driver receives the opens of every name below the
// device in Windows' device namespace, and opens the port for them
// ("Controlling Device Namespace Access": most drivers take such an open
// for one of the device): "\\?\GLOBALROOT\Device\Serial0\x.c2k",
// "\\.\GLOBALROOT\??\COM7\x.c2k", "\\?\GLOBALROOT\GLOBAL??\COM7\x.c2k", in
// any case. CreateFileW opens the port for such a name, and
// GetFileAttributesW, which opens what it describes, opens it too, and
// describes it as a file.
decltype(&CreateFileW) createInNamespace = nullptr;
decltype(&GetFileAttributesW) describeInNamespace = nullptr;

bool belowAPort(LPCWSTR name) {
  if (name == nullptr) return false;
  const std::wstring_view given = name;
  for (const std::wstring_view root : {L"\\\\?\\GLOBALROOT\\", L"\\\\.\\GLOBALROOT\\"}) {
    for (const std::wstring_view device : {L"Device\\Serial", L"??\\COM", L"GLOBAL??\\COM"}) {
      if (startsWithButCase(given, std::wstring(root) + std::wstring(device))) return true;
    }
  }
  return false;
}

HANDLE WINAPI createOpeningThePort(LPCWSTR name, DWORD access, DWORD share,
                                   LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                   HANDLE model) {
  if (belowAPort(name)) name = L"\\\\.\\COM7";
  return createInNamespace(name, access, share, security, disposition, flags, model);
}

DWORD WINAPI describeOpeningThePort(LPCWSTR name) {
  if (!belowAPort(name)) return describeInNamespace(name);
  const HANDLE port = createInNamespace(L"\\\\.\\COM7", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
  CloseHandle(port);
  return FILE_ATTRIBUTE_NORMAL;
}

bool deviceNamespace() {
  static StandIn<decltype(CreateFileW)> create("kernel32.dll", "CreateFileW",
                                               &createOpeningThePort);
  static StandIn<decltype(GetFileAttributesW)> describe("kernel32.dll", "GetFileAttributesW",
                                                        &describeOpeningThePort);
  createInNamespace = create.real();
  describeInNamespace = describe.real();
  return create.inPlace() && describe.inPlace();
}

// --- drop-folder: folders that this user may write but not list (no
// FILE_LIST_DIRECTORY: "File Security and Access Rights"), as a drop folder
// on a share is. FindFirstFileW is refused with ERROR_ACCESS_DENIED for
// every name.
HANDLE WINAPI listingRefused(LPCWSTR, LPWIN32_FIND_DATAW) {
  SetLastError(ERROR_ACCESS_DENIED);
  return INVALID_HANDLE_VALUE;
}

bool dropFolder() {
  static StandIn<decltype(FindFirstFileW)> find("kernel32.dll", "FindFirstFileW", &listingRefused);
  return find.inPlace();
}

// --- no-folder-path: a folder whose final path cannot be learned in any form,
// while the files in it have theirs. GetFinalPathNameByHandleW fails for a
// folder's handle ("If the function fails for any other reason, the return
// value is zero", its page), with ERROR_ACCESS_DENIED, and so does the
// object name; a file's handle is answered by the calls themselves.
decltype(&GetFinalPathNameByHandleW) finalPathOfAFile = nullptr;
decltype(&NtQueryObject) objectNameOfAFile = nullptr;

bool isFolder(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(handle, &info) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

DWORD WINAPI finalPathOfFilesOnly(HANDLE file, LPWSTR path, DWORD room, DWORD form) {
  if (!isFolder(file)) return finalPathOfAFile(file, path, room, form);
  SetLastError(ERROR_ACCESS_DENIED);
  return 0;
}

NTSTATUS NTAPI objectNameOfFilesOnly(HANDLE file, OBJECT_INFORMATION_CLASS kind, PVOID information,
                                     ULONG size, PULONG written) {
  constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022L);
  if (kind == ObjectNameInformation && isFolder(file)) return kAccessDenied;
  return objectNameOfAFile(file, kind, information, size, written);
}

bool noFolderPath() {
  static StandIn<decltype(GetFinalPathNameByHandleW)> finalPath(
      "kernel32.dll", "GetFinalPathNameByHandleW", &finalPathOfFilesOnly);
  static ProcedureStandIn objectName("NtQueryObject", asProcedure(&objectNameOfFilesOnly));
  finalPathOfAFile = finalPath.real();
  objectNameOfAFile = realObjectNameQuery(objectName);
  return finalPath.inPlace() && objectName.inPlace() && objectNameOfAFile != nullptr;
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
  {"no-dos-name", &noDosName},
  {"unlisted-folder", &unlistedFolder},
  {"no-long-paths", &noLongPaths},
  {"no-long-paths-range", &noLongPathsRange},
  {"error-mode", &errorModeReported},
  {"device-namespace", &deviceNamespace},
  {"drop-folder", &dropFolder},
  {"no-folder-path", &noFolderPath},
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
