#include "platform/restart.h"

#include <windows.h>

#include <string>

namespace zorvik::platform {

// The new process is started, then this one ends at once.
void restart_executable(const std::filesystem::path& exe, const std::function<void()>& started) {
  std::wstring command = L"\"" + exe.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (started) started();
  }
  ExitProcess(0);
}

}  // namespace zorvik::platform
