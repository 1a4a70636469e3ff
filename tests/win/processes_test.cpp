/*
 * Checks the process table against two processes whose facts the test knows: a suspended copy of
 * this program and the program itself. The table is refreshed once while the copy exists and once
 * after it has ended, so both its appearance and its removal are seen.
 */
#include "platform/processes.h"

#include <windows.h>

#include <chrono>

#include <gtest/gtest.h>

namespace zorvik::platform {
namespace {

// The result points at an entry of the table, so the test looks up again after a refresh rather
// than keeping it.
const ProcessEntry* find_pid(const ProcessTable& table, uint32_t pid) {
  for (const auto& p : table.processes()) {
    if (p.pid == pid) return &p;
  }
  return nullptr;
}

// A second copy of this test program, started suspended so that it runs no
// test of its own.
struct SuspendedChild {
  PROCESS_INFORMATION info{};
  bool started = false;

  explicit SuspendedChild(const std::filesystem::path& exe) {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    // `CreateProcessW` may write into the command line, hence a string of its own with a mutable
    // buffer.
    std::wstring command = L"\"" + exe.wstring() + L"\" --gtest_list_tests";
    started = CreateProcessW(exe.wstring().c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                             nullptr, nullptr, &si, &info) != FALSE;
  }
  void end() {
    if (!started) return;
    TerminateProcess(info.hProcess, 0);
    // `TerminateProcess` returns before the process is gone; without the wait the next refresh
    // could still list it.
    WaitForSingleObject(info.hProcess, 10000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    // Makes the destructor's later call do nothing, so the handles are closed once.
    started = false;
  }
  ~SuspendedChild() { end(); }
};

TEST(WinProcessTable, FindsAStartedProcessWithNameStartTimeAndPath) {
  auto exe = current_executable_path();
  ASSERT_TRUE(exe.has_value());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  SuspendedChild child(*exe);
  ASSERT_TRUE(child.started);
  const uint32_t pid = child.info.dwProcessId;

  auto table = new_process_table();
  EXPECT_TRUE(table->processes().empty());
  table->refresh();
  const ProcessEntry* entry = find_pid(*table, pid);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->name, exe->filename().string());
  ASSERT_TRUE(entry->exe_path.has_value());
  // Compares the files, not the spelling of their paths.
  EXPECT_TRUE(std::filesystem::equivalent(*entry->exe_path, *exe));
  // `now` was taken in whole seconds before the start; a minute either way allows for rounding and
  // a slow start.
  EXPECT_GE(static_cast<int64_t>(entry->start_time), now - 60);
  EXPECT_LE(static_cast<int64_t>(entry->start_time), now + 60);

  const ProcessEntry* self = find_pid(*table, current_process_id());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->name, exe->filename().string());

  child.end();
  table->refresh();
  EXPECT_EQ(find_pid(*table, pid), nullptr);
  EXPECT_NE(find_pid(*table, current_process_id()), nullptr);
}

}  // namespace
}  // namespace zorvik::platform
