// Starting the launcher's executable anew in place of the running process.
#pragma once

#include <filesystem>
#include <functional>

namespace zorvik::platform {

// Starts the executable at `exe` in a new process and ends this process with
// exit code 0 at once (no clean-up runs; files that matter are written
// through a temporary file and a rename, so none is left half written). Does
// not return. When the new process cannot be prepared the process ends all
// the same. On Linux the new process waits until this one has ended; on
// Windows it starts at once, so the caller first gives up what a new start
// must not find held (the single-instance guard).
//
// `started`, when given (test hooks), runs after the new process has been
// started and before this one ends (Windows only: on Linux the new process
// waits for this one's end, so it is not called).
[[noreturn]] void restart_executable(const std::filesystem::path& exe, const std::function<void()>& started = {});

}  // namespace zorvik::platform
