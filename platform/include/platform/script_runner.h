// Runs a helper program hidden and collects what it prints: the PowerShell
// host of the launcher's Windows scripts.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::platform {

class Folders;

class ScriptRunner {
 public:
  virtual ~ScriptRunner() = default;
  // Starts `program` with `arguments`: no window, standard output to a pipe,
  // standard error to the null device, standard input, environment and
  // current folder inherited. Asks at once, then every 100 ms, whether it has
  // ended. Once it has (whatever its exit code) the pipe is read to its end
  // and its bytes are the result. None when it cannot be started, when the
  // query fails or the limit passes first (the process is then terminated; a
  // program it started is not), or when the pipe cannot be read. The output
  // is read only after the end, so it must fit in the pipe's buffer.
  virtual std::optional<std::string> run_captured(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments,
                                                  std::chrono::nanoseconds limit) = 0;
};

// Windows: CreateProcessW. Linux: posix_spawn (a program without a folder is
// looked up on PATH).
std::unique_ptr<ScriptRunner> make_system_script_runner();

// SystemRoot (C:\Windows when none) followed by
// \System32\WindowsPowerShell\v1.0\powershell.exe, as text.
std::string powershell_path(const std::optional<std::string>& system_root);

#ifdef _WIN32
// Appends `arg` to a Windows command line (a space first when the line is not
// empty), quoted so that CommandLineToArgvW and the C runtime give it back
// unchanged.
void append_command_line_argument(std::wstring& line, const std::wstring& arg);
#endif

// The PowerShell host of this system. Windows: powershell_path of the
// environment's SystemRoot. Linux: "pwsh", looked up on PATH.
std::filesystem::path powershell_program(const Folders& folders);

}  // namespace zorvik::platform
