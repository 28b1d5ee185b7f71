// For tests only, on Windows: a Windows call answered as Microsoft documents
// it where Wine never answers so (a rename refused for good, a drive
// without DOS names, a name too long without long-path support).
//
// A StandIn puts a function of the test's in the place of a Windows call in
// this executable's import address table, the table through which every
// call of its code into a DLL goes, for as long as the StandIn lives. The
// code under test is the code that ships, calling what it always calls; only
// the answer differs. A call that the code does not import by name (one it
// finds with GetProcAddress) is answered by a StandIn for GetProcAddress.
//
// The stand-in is a plain function of the call's own type, its calling
// convention included (WINAPI), and keeps what it needs in the test's own
// statics. One StandIn a call at a time.
#ifndef CT2KESTRIX_TESTS_WINDOWS_ANSWERS_H_
#define CT2KESTRIX_TESTS_WINDOWS_ANSWERS_H_

#include <windows.h>

#include <cstring>
#include <optional>
#include <vector>

// The slots of this executable's import address table that hold `function`
// of `dll` (its name without case, "kernel32.dll"); none when it is not
// imported by name.
std::vector<void**> importSlots(const char* dll, const char* function);

// Writes `value` into an import slot, which the loader left read-only.
void writeImportSlot(void** slot, void* value);

template <typename Function>
class StandIn {
 public:
  StandIn(const char* dll, const char* function, Function* standIn)
      : slots_(importSlots(dll, function)) {
    if (slots_.empty()) return;
    std::memcpy(&real_, slots_.front(), sizeof real_);
    void* value;
    std::memcpy(&value, &standIn, sizeof value);
    for (void** slot : slots_) writeImportSlot(slot, value);
  }
  ~StandIn() {
    void* value;
    std::memcpy(&value, &real_, sizeof value);
    for (void** slot : slots_) writeImportSlot(slot, value);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Whether the call was found among the imports and is answered by the
  // stand-in: a test asserts it, or it would test the real call unawares.
  bool inPlace() const { return !slots_.empty(); }
  // The call itself, for a stand-in that answers some calls and passes the
  // others on.
  Function* real() const { return real_; }

 private:
  std::vector<void**> slots_;
  Function* real_ = nullptr;
};

// A function as GetProcAddress gives one.
template <typename Function>
FARPROC asProcedure(Function* function) {
  // Through void (*)(), the one pointer type that GCC lets become any other
  // function's without a warning.
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

// A stand-in for a function that the code finds by name with GetProcAddress
// (NtQueryObject), not among its imports: while it lives, GetProcAddress
// answers `standIn` (nullptr: no such function) for that name, and asks
// Windows for every other. One at a time.
class ProcedureStandIn {
 public:
  ProcedureStandIn(const char* name, FARPROC standIn);
  ~ProcedureStandIn();
  ProcedureStandIn(const ProcedureStandIn&) = delete;
  ProcedureStandIn& operator=(const ProcedureStandIn&) = delete;

  // Whether GetProcAddress is among the imports and answered.
  bool inPlace() const;
  // What Windows itself gives for the name in `module`.
  FARPROC real(HMODULE module) const;

 private:
  const char* name_;
  std::optional<StandIn<decltype(GetProcAddress)>> lookUp_;
};

#endif  // CT2KESTRIX_TESTS_WINDOWS_ANSWERS_H_
