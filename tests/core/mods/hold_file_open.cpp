// A second program for the Windows mod tests: it opens a file the way a
// running game does (no sharing, or sharing with a locked range), tells the
// test it holds it, and keeps it until the test ends it.
//   hold_file_open.exe <file> <ready-marker> [exclusive|locked]
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring mode = argc > 3 ? argv[3] : L"exclusive";
  const DWORD share = mode == L"locked" ? (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE) : 0;
  HANDLE file = ::CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  if (mode == L"locked") {
    OVERLAPPED at{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at)) return 4;
  }
  HANDLE ready = ::CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 5;
  ::CloseHandle(ready);
  // Bounded: a test that forgets to end it does not leave it behind for long.
  ::Sleep(120000);
  return 0;
}
