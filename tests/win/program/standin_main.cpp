// Runner of the stand-in tests. Besides running them, the program serves as
// the https link handler a test registers while the launcher runs: started as
//   launcher_standin_tests.exe --link-log <file> <address>
// it appends <address> and a line break to <file> and ends, so a test sees
// every link the launcher handed to the system.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <string>

#include <gmock/gmock.h>

#include "win/win_text.h"

namespace {

int append_link(const wchar_t* file, const wchar_t* address) {
  const std::string line = zorvik::platform::win::to_utf8(address).value_or("<not UTF-16>") + "\n";
  // Appended in one write: several handlers may run at once.
  HANDLE out = CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const bool ok = WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) != FALSE;
  CloseHandle(out);
  return ok ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  int wide_argc = 0;
  wchar_t** wide_argv = CommandLineToArgvW(GetCommandLineW(), &wide_argc);
  if (wide_argv != nullptr && wide_argc >= 2 && std::wstring(wide_argv[1]) == L"--link-log") {
    const int code = wide_argc == 4 ? append_link(wide_argv[2], wide_argv[3]) : 2;
    LocalFree(wide_argv);
    return code;
  }
  if (wide_argv != nullptr) LocalFree(wide_argv);
  // ctest reads the test list from standard output: no CR before LF.
  _setmode(_fileno(stdout), _O_BINARY);
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
