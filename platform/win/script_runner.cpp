// The runner on Windows: CreateProcessW with CREATE_NO_WINDOW, the output on
// an anonymous pipe, polled every 100 ms, TerminateProcess past its limit.
// Only the pipe's write end and the null device are handed to the child, so
// two runs at once never hold each other's pipes open.
#include "platform/script_runner.h"

#include <windows.h>

#include <thread>
#include <vector>

#include "platform/folders.h"
#include "win/win_text.h"

namespace zorvik::platform {

void append_command_line_argument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

namespace {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void reset() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = nullptr;
  }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_ = nullptr;
};

std::optional<std::string> read_to_end(HANDLE pipe) {
  std::string out;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) return out;  // every writer has closed: the end
      return std::nullopt;
    }
    if (got == 0) return out;
    out.append(buffer, got);
  }
}

class WinScriptRunner final : public ScriptRunner {
 public:
  std::optional<std::string> run_captured(const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments,
                                          std::chrono::nanoseconds limit) override {
    std::wstring command_line;
    append_command_line_argument(command_line, program.wstring());
    for (const auto& arg : arguments) {
      auto wide = win::to_wide(arg);
      if (!wide) return std::nullopt;
      append_command_line_argument(command_line, *wide);
    }

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle read_end;
    Handle write_end;
    if (!CreatePipe(read_end.out(), write_end.out(), &inherit, 0)) return std::nullopt;
    SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    Handle null_device(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   OPEN_EXISTING, 0, nullptr));
    if (!null_device) return std::nullopt;

    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_buffer(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buffer.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return std::nullopt;
    HANDLE inherited[2] = {write_end.get(), null_device.get()};
    const bool listed = UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                  sizeof inherited, nullptr, nullptr) != 0;
    if (!listed) {
      DeleteProcThreadAttributeList(attrs);
      return std::nullopt;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = write_end.get();
    startup.StartupInfo.hStdError = null_device.get();
    startup.lpAttributeList = attrs;

    PROCESS_INFORMATION info{};
    const std::wstring application = program.wstring();
    const BOOL created = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                        &startup.StartupInfo, &info);
    DeleteProcThreadAttributeList(attrs);
    write_end.reset();
    null_device.reset();
    if (!created) return std::nullopt;
    Handle process(info.hProcess);
    Handle thread(info.hThread);

    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const DWORD state = WaitForSingleObject(process.get(), 0);
      if (state == WAIT_OBJECT_0) return read_to_end(read_end.get());
      if (state != WAIT_TIMEOUT) {
        TerminateProcess(process.get(), 1);
        return std::nullopt;
      }
      if (std::chrono::steady_clock::now() - start >= limit) {
        TerminateProcess(process.get(), 1);
        return std::nullopt;
      }
      Sleep(100);
    }
  }
};

}  // namespace

std::unique_ptr<ScriptRunner> make_system_script_runner() {
  return std::make_unique<WinScriptRunner>();
}

std::filesystem::path powershell_program(const Folders& folders) {
  return std::filesystem::path(
      win::to_wide(powershell_path(folders.environment("SystemRoot"))).value_or(L""));
}

}  // namespace zorvik::platform
