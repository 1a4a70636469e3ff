// Process list from a Toolhelp32 snapshot; start time and executable path
// from the process itself, read once per process.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include "platform/processes.h"

#include <windows.h>
#include <tlhelp32.h>

#include <unordered_map>

#include "utf16_lossy.h"

namespace zorvik::platform {
namespace {

// FILETIME (100 ns since 1601) to whole seconds since 1970; 0 before that.
uint64_t unix_seconds(const FILETIME& ft) {
  constexpr uint64_t kEpochDelta = 116444736000000000ULL;
  uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return t < kEpochDelta ? 0 : (t - kEpochDelta) / 10000000ULL;
}

struct Known {
  ProcessEntry entry;
  DWORD parent = 0;
};

void read_details(ProcessEntry& entry) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.pid);
  if (process == nullptr) return;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (GetProcessTimes(process, &created, &exited, &kernel, &user)) entry.start_time = unix_seconds(created);
  std::wstring buffer(32768, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  if (QueryFullProcessImageNameW(process, 0, buffer.data(), &size) && size > 0) {
    buffer.resize(size);
    entry.exe_path = std::filesystem::path(buffer);
  }
  CloseHandle(process);
}

class WinProcessTable final : public ProcessTable {
 public:
  void refresh() override {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;  // the table stays as it was
    std::unordered_map<DWORD, Known> next;
    std::vector<DWORD> order;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof(pe);
    for (BOOL more = Process32FirstW(snapshot, &pe); more; more = Process32NextW(snapshot, &pe)) {
      size_t length = 0;
      while (length < MAX_PATH && pe.szExeFile[length] != L'\0') ++length;
      std::string name = detail::utf8_from_utf16_lossy(pe.szExeFile, length);
      auto it = known_.find(pe.th32ProcessID);
      // A process id that comes back with the same name and parent is taken
      // to be the same process; anything else is read afresh.
      if (it != known_.end() && it->second.entry.name == name && it->second.parent == pe.th32ParentProcessID) {
        next.emplace(pe.th32ProcessID, std::move(it->second));
      } else {
        Known k;
        k.entry.name = std::move(name);
        k.entry.pid = pe.th32ProcessID;
        k.parent = pe.th32ParentProcessID;
        read_details(k.entry);
        next.insert_or_assign(pe.th32ProcessID, std::move(k));
      }
      order.push_back(pe.th32ProcessID);
    }
    CloseHandle(snapshot);
    known_ = std::move(next);
    rows_.clear();
    rows_.reserve(order.size());
    for (DWORD pid : order) {
      auto it = known_.find(pid);
      if (it != known_.end()) rows_.push_back(it->second.entry);
    }
  }

  const std::vector<ProcessEntry>& processes() const override { return rows_; }

 private:
  std::unordered_map<DWORD, Known> known_;
  std::vector<ProcessEntry> rows_;
};

}  // namespace

std::unique_ptr<ProcessTable> new_process_table() { return std::make_unique<WinProcessTable>(); }

uint32_t current_process_id() { return GetCurrentProcessId(); }

std::optional<std::filesystem::path> current_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

bool debugger_attached() { return IsDebuggerPresent() != FALSE; }

}  // namespace zorvik::platform
