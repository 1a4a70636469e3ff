/*
 * Checks the process table against real children made with fork(): one that starts and ends, and
 * one that changes its program while keeping its pid. A new table is empty until refresh() fills
 * it, so the tests refresh first and then look a pid up. Changes in a child are awaited by
 * polling, with a fixed number of tries.
 */
#include "platform/processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace zorvik::platform {
namespace {

// The result points at an element of the table's own list, so the tests look a pid up again after
// a refresh() instead of keeping the old pointer. Null when no entry has the pid.
const ProcessEntry* find_pid(const ProcessTable& table, uint32_t pid) {
  for (const auto& p : table.processes()) {
    if (p.pid == pid) return &p;
  }
  return nullptr;
}

TEST(LinuxProcessTable, FindsAStartedChildAndDropsItOnceEnded) {
  // Resolves links (/bin is often one to /usr/bin), so that the path can equal the exe_path in the
  // table.
  const std::filesystem::path sleep_exe = std::filesystem::canonical("/bin/sleep");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(sleep_exe.c_str(), "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  auto table = new_process_table();
  EXPECT_TRUE(table->processes().empty());
  // The child may still be between fork and exec for a moment.
  const ProcessEntry* entry = nullptr;
  for (int i = 0; i < 200; ++i) {
    table->refresh();
    entry = find_pid(*table, static_cast<uint32_t>(child));
    if (entry != nullptr && entry->exe_path == sleep_exe) break;
    usleep(10000);
  }
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->name, sleep_exe.filename().string());
  ASSERT_TRUE(entry->exe_path.has_value());
  EXPECT_EQ(*entry->exe_path, sleep_exe);
  // The start time is in seconds since the epoch. The child was forked just before `now` was read;
  // the 2 seconds above leave room for rounding.
  EXPECT_LE(static_cast<int64_t>(entry->start_time), now + 2);
  EXPECT_GE(static_cast<int64_t>(entry->start_time), now - 60);

  // The test program itself is in the table too.
  const ProcessEntry* self = find_pid(*table, current_process_id());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->exe_path, current_executable_path());

  // An ended child keeps its pid until it is reaped, so waitpid() has to come before the refresh
  // that expects it gone.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  table->refresh();
  EXPECT_EQ(find_pid(*table, static_cast<uint32_t>(child)), nullptr);
  EXPECT_NE(find_pid(*table, current_process_id()), nullptr);
}

TEST(LinuxProcessTable, ReadsAProcessAgainAfterItExecsAnotherProgram) {
  const std::filesystem::path sleep_exe = std::filesystem::canonical("/bin/sleep");
  // The pipe holds the child before its exec until the table has seen it running the test program.
  // If the parent ends early, read() gets end of file and the child exits with 126.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(go[1]);
    char byte;
    if (read(go[0], &byte, 1) != 1) _exit(126);
    execl(sleep_exe.c_str(), "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(go[0]);
  auto table = new_process_table();
  table->refresh();
  const ProcessEntry* before = find_pid(*table, static_cast<uint32_t>(child));
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->exe_path, current_executable_path());

  ASSERT_EQ(write(go[1], "x", 1), 1);
  close(go[1]);
  const ProcessEntry* after = nullptr;
  for (int i = 0; i < 500; ++i) {
    table->refresh();
    after = find_pid(*table, static_cast<uint32_t>(child));
    if (after != nullptr && after->exe_path == sleep_exe) break;
    usleep(10000);
  }
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->exe_path, sleep_exe);
  EXPECT_EQ(after->name, "sleep");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace zorvik::platform
