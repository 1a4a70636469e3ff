/*
 * Runs restart_executable() in forked children and checks both ways it can go: an error handed
 * back to a caller that lives on, or the caller's end followed by the new program's start.
 * restart_in_child() turns each run into an Outcome; the successful case also waits for a marker
 * file that the started script writes.
 */
#include "platform/restart.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/platform/temp_dir.h"

namespace zorvik::platform {
namespace {

namespace fs = std::filesystem;

// The restart ends the process that calls it, so it is called in a child:
// its exit code and, when the call returned, the error it returned.
struct Outcome {
  // Stays -1 when the pipe could not be made or a signal ended the child; neither test expects
  // that value.
  int exit_code = -1;
  bool returned = false;
  int error = 0;
};

// Sets a child whose call returned apart from one that the restart itself ended with 0.
constexpr int kReturned = 42;

Outcome restart_in_child(const fs::path& exe) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // Only a call that returns gets past this line. The child's memory is its own, so the error
    // number goes back through the pipe, and _exit() then skips the exit handlers inherited from
    // the test program.
    const std::error_code error = restart_executable(exe);
    const int value = error.value();
    (void)!::write(fds[1], &value, sizeof value);
    ::_exit(kReturned);
  }
  ::close(fds[1]);
  Outcome outcome;
  int value = 0;
  // Blocks until the number arrives or all write ends are closed. End of file gives 0 bytes
  // instead of sizeof(int), which means that the call did not return.
  outcome.returned = ::read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value);
  outcome.error = value;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST(Restart, AnExecutableThatCannotBeStartedIsReportedAndTheProcessGoesOn) {
  test::TempDir dir("restart");
  const fs::path plain = dir.path() / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
  // With no execute bit for anyone, even root is refused with EACCES.
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(dir.path() / "folder");
  struct Row {
    const char* name;
    fs::path exe;
    int error;
  };
  const Row rows[] = {
      {"missing", dir.path() / "missing", ENOENT},
      {"a file without execute rights", plain, EACCES},
      {"a folder", dir.path() / "folder", EACCES},
  };
  for (const Row& row : rows) {
    const Outcome outcome = restart_in_child(row.exe);
    EXPECT_EQ(outcome.exit_code, kReturned) << row.name;
    EXPECT_TRUE(outcome.returned) << row.name;
    EXPECT_EQ(outcome.error, row.error) << row.name;
  }
}

TEST(Restart, TheNewProcessRunsOnceTheOldOneHasEnded) {
  test::TempDir dir("restart");
  const fs::path marker = dir.path() / "started";
  const fs::path program = dir.path() / "launcher";
  // The script writes "<marker>.part" and then renames it, so the marker appears with its whole
  // text and the loop below cannot find it half written.
  std::ofstream(program) << "#!/bin/sh\nprintf started > '" << marker.string() << ".part'\nmv '" << marker.string()
                         << ".part' '" << marker.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  const Outcome outcome = restart_in_child(program);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_FALSE(outcome.returned);
  // The new process waits for the old one's end, then runs (at most a minute).
  for (int i = 0; i < 1200 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(marker);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "started");
}

}  // namespace
}  // namespace zorvik::platform
