// The program's delay-load helper. The system libraries it uses that are not
// among the system's known DLLs are linked through delay-import libraries
// (app/win/CMakeLists.txt), so that Windows does not look for them when the
// program starts: the loader's search for a program's imports begins with
// the program's own folder, where a file of the same name (a zip unpacked in
// Downloads beside other files) would be taken in place of the system's.
// This helper loads each one on its first call, from the system folder only
// (its own imports too), and writes the function's address into the
// program's import slot.
#include <windows.h>
#include <delayimp.h>

extern "C" IMAGE_DOS_HEADER __ImageBase;

// The zero record that ends the program's table of delay-import descriptors.
// The delay-import libraries put each library's descriptor in a section
// .text$2; the linker sorts the .text$ sections by name, so this one (.text$3,
// of the descriptors' alignment) comes right after the last of them. A build
// step (pe_delay_directory.cpp) checks that and points the program's
// delay-import directory at the table, which this toolchain's linker leaves
// empty; the loading below does not read the directory.
extern "C" __attribute__((section(".text$3"), used, aligned(16))) const ImgDelayDescr zorvik_delay_import_table_end{};

namespace {

template <class T>
T at(RVA rva) {
  return reinterpret_cast<T>(reinterpret_cast<BYTE*>(&__ImageBase) + rva);
}

[[noreturn]] void fail(DWORD code, DelayLoadInfo* info) {
  ULONG_PTR argument = reinterpret_cast<ULONG_PTR>(info);
  RaiseException(VcppException(ERROR_SEVERITY_ERROR, code), 0, 1, &argument);
  // A handler that goes on after the exception has nothing to call.
  ExitProcess(101);
}

}  // namespace

extern "C" FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr descr, FARPROC* slot) {
  const char* dll = at<const char*>(descr->rvaDLLName);
  auto* module = at<HMODULE*>(descr->rvaHmod);
  const auto* names = at<const IMAGE_THUNK_DATA*>(descr->rvaINT) + (slot - at<FARPROC*>(descr->rvaIAT));
  DelayLoadInfo info{sizeof(DelayLoadInfo), descr, slot, dll, {}, nullptr, nullptr, 0};
  if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
    info.dlp.fImportByName = FALSE;
    info.dlp.dwOrdinal = static_cast<DWORD>(IMAGE_ORDINAL(names->u1.Ordinal));
  } else {
    info.dlp.fImportByName = TRUE;
    info.dlp.szProcName = at<const IMAGE_IMPORT_BY_NAME*>(static_cast<RVA>(names->u1.AddressOfData))->Name;
  }

  HMODULE loaded = static_cast<HMODULE>(InterlockedCompareExchangePointer(reinterpret_cast<void**>(module), nullptr, nullptr));
  if (loaded == nullptr) {
    loaded = LoadLibraryExA(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (loaded == nullptr) {
      info.dwLastError = GetLastError();
      fail(ERROR_MOD_NOT_FOUND, &info);
    }
    // Two threads may load it at once: one handle is kept.
    void* before = InterlockedCompareExchangePointer(reinterpret_cast<void**>(module), loaded, nullptr);
    if (before != nullptr) {
      FreeLibrary(loaded);
      loaded = static_cast<HMODULE>(before);
    }
  }
  info.hmodCur = loaded;
  FARPROC function = info.dlp.fImportByName
                         ? GetProcAddress(loaded, info.dlp.szProcName)
                         : GetProcAddress(loaded, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(info.dlp.dwOrdinal)));
  if (function == nullptr) {
    info.dwLastError = GetLastError();
    fail(ERROR_PROC_NOT_FOUND, &info);
  }
  *slot = function;
  return function;
}
