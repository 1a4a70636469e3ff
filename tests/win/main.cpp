// Test runner of the Windows platform tests. Besides running the tests, the
// program serves as a stand-in URL handler: started as
//   win_platform_tests.exe --link-probe <marker file> <target>
// it writes <target> (UTF-8) into the marker file and ends, so a test can see
// what the Windows shell handed over.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include <gmock/gmock.h>

#include "win/win_text.h"

namespace {

int run_link_probe(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const std::string target = zorvik::platform::win::to_utf8(argv[3]).value_or("<not UTF-16>");
  const std::wstring marker = argv[2];
  const std::wstring partial = marker + L".part";
  FILE* file = _wfopen(partial.c_str(), L"wb");
  if (file == nullptr) return 3;
  std::fwrite(target.data(), 1, target.size(), file);
  std::fclose(file);
  // Appear whole or not at all.
  return MoveFileExW(partial.c_str(), marker.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  int wide_argc = 0;
  wchar_t** wide_argv = CommandLineToArgvW(GetCommandLineW(), &wide_argc);
  if (wide_argv != nullptr && wide_argc >= 2 && std::wstring(wide_argv[1]) == L"--link-probe") {
    const int code = run_link_probe(wide_argc, wide_argv);
    LocalFree(wide_argv);
    return code;
  }
  if (wide_argv != nullptr) LocalFree(wide_argv);

  // ctest reads the test list from standard output: no CR before LF.
  _setmode(_fileno(stdout), _O_BINARY);
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
