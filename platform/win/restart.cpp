#include "platform/restart.h"

#include <windows.h>

#include <string>

namespace zorvik::platform {

namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

}  // namespace

// The new process is created suspended, the caller's step runs, then the new
// process runs and this one ends at once.
std::error_code restart_executable(const std::filesystem::path& exe, const std::function<void()>& before_run,
                                   const std::function<void()>& started) {
  std::wstring command = L"\"" + exe.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                      &startup, &process))
    return last_error();
  if (before_run) before_run();
  if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
    const std::error_code error = last_error();
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return error;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (started) started();
  ExitProcess(0);
}

}  // namespace zorvik::platform
