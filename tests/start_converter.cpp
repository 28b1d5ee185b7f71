// A Windows test program that starts the converter the way a host should:
// no console, standard input from NUL, standard output and standard error
// through pipes read at the same time, only those handles inherited, and a
// time limit. It is written to be copied (with windows_command_line.h); the
// whole-run tests run it under Wine.
//
//   start_converter [OPTION...] LIMIT OUT ERR PROGRAM [ARGUMENT...]
//
// PROGRAM (a full file name) is started with the command line "PROGRAM
// ARGUMENT...", each quoted as CommandLineToArgvW reads it back. If it has
// not ended LIMIT milliseconds after its start it is ended with
// TerminateProcess. The bytes it wrote to standard output and to standard
// error are written to the files OUT and ERR, and one line to standard
// output:
//
//   status=N timed_out=0|1 ms=N
//
// N being the exit status (decimal) and the milliseconds from just before
// CreateProcessW to the end of both pipes. Options:
//
//   --stderr pipe   standard error through a pipe of its own, read at the
//                   same time as standard output (the default);
//   --stderr nul    standard error to NUL (ERR stays empty);
//   --stderr after  standard error through a pipe read only once standard
//                   output has ended: the mistake that stops a converter
//                   whose standard error fills its pipe;
//   --no-handle-list  every inheritable handle inherited, not only the three;
//   --stray-handle  one more inheritable handle open when PROGRAM starts, as a
//                   pipe made at the same time for another child would be;
//                   the line then ends in " stray_inherited=0|1", whether
//                   PROGRAM got it (it is started suspended to find out).
//
//   start_converter --pipe-capacity
//
// prints "capacity=N": the bytes a pipe from CreatePipe with size 0 takes
// before its writer must wait for a reader.
//
// Exit status 0, or 125 when PROGRAM could not be started or a file not
// written.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "tests/windows_command_line.h"

namespace {

constexpr int kCannotRun = 125;

enum class ErrorMode { kPipe, kNul, kAfter };

bool parseErrorMode(const wchar_t* name, ErrorMode& mode) {
  if (std::wcscmp(name, L"pipe") == 0) {
    mode = ErrorMode::kPipe;
  } else if (std::wcscmp(name, L"nul") == 0) {
    mode = ErrorMode::kNul;
  } else if (std::wcscmp(name, L"after") == 0) {
    mode = ErrorMode::kAfter;
  } else {
    return false;
  }
  return true;
}

// A pipe whose write end the child inherits and whose read end it does not.
bool makePipe(HANDLE& read, HANDLE& write) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  if (!CreatePipe(&read, &write, &inheritable, 0)) return false;
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  return true;
}

// Everything from a pipe until its last write end is closed. ReadFile fails
// with ERROR_BROKEN_PIPE then; a read of 0 bytes is not the end.
void readAll(HANDLE pipe, std::string& bytes) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) bytes.append(buffer, got);
}

bool writeFile(const wchar_t* name, const std::string& bytes) {
  HANDLE file =
      CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  return CloseHandle(file) && ok;
}

// Writes single bytes into a fresh pipe, without waiting, until it takes no
// more.
int printPipeCapacity() {
  HANDLE read, write;
  if (!CreatePipe(&read, &write, nullptr, 0)) return kCannotRun;
  DWORD mode = PIPE_NOWAIT;
  if (!SetNamedPipeHandleState(write, &mode, nullptr, nullptr)) return kCannotRun;
  unsigned long capacity = 0;
  const char byte = 'x';
  DWORD written = 0;
  while (capacity < (64ul << 20) && WriteFile(write, &byte, 1, &written, nullptr) && written == 1)
    ++capacity;
  std::printf("capacity=%lu\n", capacity);
  CloseHandle(write);
  CloseHandle(read);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wcscmp(argv[1], L"--pipe-capacity") == 0) return printPipeCapacity();

  ErrorMode errorMode = ErrorMode::kPipe;
  bool handleList = true, strayHandle = false;
  int i = 1;
  for (; i < argc && std::wcsncmp(argv[i], L"--", 2) == 0; ++i) {
    if (std::wcscmp(argv[i], L"--stderr") == 0 && i + 1 < argc &&
        parseErrorMode(argv[i + 1], errorMode)) {
      ++i;
    } else if (std::wcscmp(argv[i], L"--no-handle-list") == 0) {
      handleList = false;
    } else if (std::wcscmp(argv[i], L"--stray-handle") == 0) {
      strayHandle = true;
    } else {
      break;
    }
  }
  if (argc - i < 4 || std::wcsncmp(argv[i], L"--", 2) == 0) {
    std::fprintf(stderr,
                 "usage: start_converter [--stderr pipe|nul|after] [--no-handle-list] "
                 "[--stray-handle] LIMIT OUT ERR PROGRAM [ARGUMENT...]\n"
                 "       start_converter --pipe-capacity\n");
    return kCannotRun;
  }
  const DWORD limit = static_cast<DWORD>(std::wcstoul(argv[i], nullptr, 10));
  const wchar_t* outName = argv[i + 1];
  const wchar_t* errName = argv[i + 2];
  const wchar_t* program = argv[i + 3];
  std::wstring line;
  for (int a = i + 3; a < argc; ++a) appendArgument(line, argv[a]);

  // Standard input: NUL, which reads as empty. The same handle takes
  // standard error when that goes to NUL.
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inheritable, OPEN_EXISTING, 0, nullptr);
  HANDLE outRead, outWrite;
  HANDLE errRead = nullptr, errWrite = nul;
  if (nul == INVALID_HANDLE_VALUE || !makePipe(outRead, outWrite) ||
      (errorMode != ErrorMode::kNul && !makePipe(errRead, errWrite))) {
    std::fprintf(stderr, "start_converter: cannot make the handles (error %lu)\n", GetLastError());
    return kCannotRun;
  }
  HANDLE strayRead = nullptr, strayWrite = nullptr;
  if (strayHandle && !makePipe(strayRead, strayWrite)) return kCannotRun;

  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul;
  startup.StartupInfo.hStdOutput = outWrite;
  startup.StartupInfo.hStdError = errWrite;

  // Only these handles are inherited, each named once, whatever else is
  // inheritable at this moment (Windows Vista and newer). The list must stay
  // in place until CreateProcessW has returned.
  std::vector<HANDLE> inherited = {nul, outWrite};
  if (errWrite != nul) inherited.push_back(errWrite);
  std::vector<char> attributes;
  DWORD flags = DETACHED_PROCESS;
  if (handleList) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.resize(size);
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) ||
        !UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                   nullptr)) {
      std::fprintf(stderr, "start_converter: cannot list the handles (error %lu)\n",
                   GetLastError());
      return kCannotRun;
    }
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  if (strayHandle) flags |= CREATE_SUSPENDED;

  LARGE_INTEGER frequency, started, ended;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&started);
  PROCESS_INFORMATION process = {};
  const bool created = CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                      nullptr, &startup.StartupInfo, &process);
  const DWORD createError = GetLastError();
  if (handleList) DeleteProcThreadAttributeList(startup.lpAttributeList);
  // The child has its own copies now. Closing ours is what lets the reads
  // end when the child ends.
  CloseHandle(outWrite);
  if (errWrite != nul) CloseHandle(errWrite);
  CloseHandle(nul);
  if (!created) {
    std::fprintf(stderr, "start_converter: cannot start %ls (error %lu)\n", program, createError);
    return kCannotRun;
  }

  // Whether the child holds a copy of the stray pipe's write end: with ours
  // closed, the pipe is broken unless it does.
  int strayInherited = -1;
  if (strayHandle) {
    CloseHandle(strayWrite);
    strayInherited = PeekNamedPipe(strayRead, nullptr, 0, nullptr, nullptr, nullptr) ? 1 : 0;
    CloseHandle(strayRead);
    ResumeThread(process.hThread);
  }
  CloseHandle(process.hThread);

  // Both pipes read at the same time, one thread each, so that neither fills
  // while the other is waited on.
  std::string out, err;
  std::thread outReader, errReader;
  if (errorMode == ErrorMode::kAfter) {
    outReader = std::thread([&] {
      readAll(outRead, out);
      readAll(errRead, err);
    });
  } else {
    outReader = std::thread(readAll, outRead, std::ref(out));
    if (errRead != nullptr) errReader = std::thread(readAll, errRead, std::ref(err));
  }

  const bool timedOut = WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT;
  if (timedOut) {
    TerminateProcess(process.hProcess, ERROR_TIMEOUT);
    WaitForSingleObject(process.hProcess, INFINITE);  // TerminateProcess does not wait
  }
  outReader.join();
  if (errReader.joinable()) errReader.join();
  QueryPerformanceCounter(&ended);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(outRead);
  if (errRead != nullptr) CloseHandle(errRead);

  if (!writeFile(outName, out) || !writeFile(errName, err)) {
    std::fprintf(stderr, "start_converter: cannot write %ls or %ls\n", outName, errName);
    return kCannotRun;
  }
  const long long ms = (ended.QuadPart - started.QuadPart) * 1000 / frequency.QuadPart;
  std::printf("status=%lu timed_out=%d ms=%lld", status, timedOut ? 1 : 0, ms);
  if (strayHandle) std::printf(" stray_inherited=%d", strayInherited);
  std::printf("\n");
  return 0;
}
