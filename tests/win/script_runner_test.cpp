#include "platform/script_runner.h"

#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "win/win_text.h"

namespace zorvik::platform {
namespace {

using namespace std::chrono_literals;

// Started as "<this program> --script-child <mode> ..." the test program
// acts as the runner's child before the tests start:
//   print <hex bytes>      writes the bytes to standard output, exits with 3
//   args <...>             writes its arguments as UTF-8, one a line
//   both                   writes "err" to standard error and "out" to standard output
//   sleep <pid file>       writes "started", its process id into the file, then sleeps a minute
struct ScriptChild {
  ScriptChild() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 3 || std::wstring(argv[1]) != L"--script-child") {
      if (argv != nullptr) LocalFree(argv);
      return;
    }
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    auto write = [](HANDLE h, const std::string& bytes) {
      DWORD written = 0;
      WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    };
    const std::wstring mode = argv[2];
    UINT code = 0;
    if (mode == L"print" && argc == 4) {
      std::string bytes;
      const std::wstring hex = argv[3];
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(std::wstring(hex.substr(i, 2)), nullptr, 16));
      }
      write(out, bytes);
      code = 3;
    } else if (mode == L"args") {
      std::string text;
      for (int i = 3; i < argc; ++i) text += win::to_utf8(argv[i]).value_or("?") + "\n";
      write(out, text);
    } else if (mode == L"both") {
      write(GetStdHandle(STD_ERROR_HANDLE), "err");
      write(out, "out");
    } else if (mode == L"sleep" && argc == 4) {
      write(out, "started\n");
      std::ofstream(std::filesystem::path(argv[3])) << GetCurrentProcessId();
      Sleep(60000);
    }
    LocalFree(argv);
    ExitProcess(code);
  }
};
const ScriptChild script_child;

std::filesystem::path this_program() {
  std::wstring path(MAX_PATH * 4, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(WinScriptRunner, ReadsTheChildsOutputWhateverItsExitCode) {
  auto runner = make_system_script_runner();
  const std::string text = "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t\r\nexit=0\n";
  EXPECT_EQ(runner->run_captured(this_program(), {"--script-child", "print", hex(text)}, 60s), text);
  EXPECT_EQ(runner->run_captured(this_program(), {"--script-child", "print", ""}, 60s), "");
  // Standard error goes to the null device.
  EXPECT_EQ(runner->run_captured(this_program(), {"--script-child", "both"}, 60s), "out");
}

TEST(WinScriptRunner, ArgumentsArriveUnchanged) {
  auto runner = make_system_script_runner();
  const std::vector<std::string> args = {
      "-NoProfile", "a b", "", "q\"uote", "back\\slash\\", "\\\\\"x", "Tr\xC3\xB2 ch\xC6\xA1i"};
  std::vector<std::string> all = {"--script-child", "args"};
  all.insert(all.end(), args.begin(), args.end());
  std::string expected;
  for (const auto& a : args) expected += a + "\n";
  EXPECT_EQ(runner->run_captured(this_program(), all, 60s), expected);
}

TEST(WinScriptRunner, KillsAChildThatRunsOverItsLimit) {
  auto runner = make_system_script_runner();
  const auto pid_file =
      std::filesystem::temp_directory_path() / (L"zorvik-runner-" + std::to_wstring(GetCurrentProcessId()));
  std::filesystem::remove(pid_file);
  // It has printed before the limit passes: still no output.
  EXPECT_EQ(runner->run_captured(this_program(), {"--script-child", "sleep", pid_file.string()}, 3s),
            std::nullopt);
  std::ifstream in(pid_file);
  DWORD pid = 0;
  in >> pid;
  in.close();
  std::filesystem::remove(pid_file);
  ASSERT_NE(pid, 0u) << "the child did not start";
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process != nullptr) {
    // Terminated, not merely left running: it ends well before its minute.
    EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    EXPECT_EQ(code, 1u);
    CloseHandle(process);
  }
}

TEST(WinScriptRunner, AProgramThatDoesNotExistGivesNoOutput) {
  auto runner = make_system_script_runner();
  EXPECT_EQ(runner->run_captured(L"C:\\no\\such\\powershell.exe", {"-NoProfile"}, 5s), std::nullopt);
}

TEST(WinScriptRunner, PowershellProgramComesFromSystemRoot) {
  auto folders = make_system_folders();
  const auto root = folders->environment("SystemRoot");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(
      powershell_program(*folders),
      std::filesystem::path(*win::to_wide(*root + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe")));
  EXPECT_EQ(powershell_path(std::nullopt), "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
}

}  // namespace
}  // namespace zorvik::platform
