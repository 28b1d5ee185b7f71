#include "tests/windows_answers.h"

#include <cstdint>

namespace {

// The import directory of the executable, as the PE format lays it out:
// one IMAGE_IMPORT_DESCRIPTOR a DLL, its Name the DLL's name, its
// OriginalFirstThunk the list of the functions imported (each by name or by
// ordinal) and its FirstThunk the slots, in the same order, that the loader
// filled with their addresses. All are offsets from the image's base.
template <typename T>
T* at(std::uint8_t* base, std::uintptr_t offset) {
  return reinterpret_cast<T*>(base + offset);
}

}  // namespace

std::vector<void**> importSlots(const char* dll, const char* function) {
  std::vector<void**> slots;
  auto* const base = reinterpret_cast<std::uint8_t*>(GetModuleHandleW(nullptr));
  const auto* const dos = at<IMAGE_DOS_HEADER>(base, 0);
  const auto* const nt = at<IMAGE_NT_HEADERS>(base, static_cast<std::uintptr_t>(dos->e_lfanew));
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return slots;
  for (auto* descriptor = at<IMAGE_IMPORT_DESCRIPTOR>(base, imports.VirtualAddress);
       descriptor->Name != 0; ++descriptor) {
    if (lstrcmpiA(at<char>(base, descriptor->Name), dll) != 0) continue;
    if (descriptor->OriginalFirstThunk == 0) continue;  // names not kept: nothing to tell by
    auto* names = at<IMAGE_THUNK_DATA>(base, descriptor->OriginalFirstThunk);
    auto* filled = at<IMAGE_THUNK_DATA>(base, descriptor->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++filled) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = at<IMAGE_IMPORT_BY_NAME>(base, names->u1.AddressOfData);
      if (lstrcmpA(reinterpret_cast<const char*>(byName->Name), function) == 0) {
        slots.push_back(reinterpret_cast<void**>(&filled->u1.Function));
      }
    }
  }
  return slots;
}

void writeImportSlot(void** slot, void* value) {
  DWORD was = 0;
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was);
  *slot = value;
  VirtualProtect(slot, sizeof *slot, was, &was);
  FlushInstructionCache(GetCurrentProcess(), slot, sizeof *slot);
}

namespace {

// The name that GetProcAddress answers for, and with what, while a
// ProcedureStandIn lives; and the stand-in for GetProcAddress itself.
const char* answeredName = nullptr;
FARPROC answeredProcedure = nullptr;
const StandIn<decltype(GetProcAddress)>* lookUp = nullptr;

FARPROC WINAPI procedureAnswered(HMODULE module, LPCSTR name) {
  // A name, not an ordinal: an ordinal's "pointer" has no bits above its
  // low 16.
  if (reinterpret_cast<std::uintptr_t>(name) > 0xffff && lstrcmpA(name, answeredName) == 0) {
    return answeredProcedure;
  }
  return lookUp->real()(module, name);
}

}  // namespace

ProcedureStandIn::ProcedureStandIn(const char* name, FARPROC standIn) : name_(name) {
  answeredName = name;
  answeredProcedure = standIn;
  lookUp_.emplace("kernel32.dll", "GetProcAddress", &procedureAnswered);
  lookUp = &*lookUp_;
}

ProcedureStandIn::~ProcedureStandIn() {
  lookUp_.reset();
  lookUp = nullptr;
  answeredName = nullptr;
  answeredProcedure = nullptr;
}

bool ProcedureStandIn::inPlace() const { return lookUp_->inPlace(); }

FARPROC ProcedureStandIn::real(HMODULE module) const {
  return lookUp_->inPlace() ? lookUp_->real()(module, name_) : GetProcAddress(module, name_);
}
