// Starting the launcher's executable anew in place of the running process.
#pragma once

#include <filesystem>
#include <functional>
#include <system_error>

namespace zorvik::platform {

// Starts the executable at `exe` in a new process and ends this process with
// exit code 0 (no clean-up runs; files that matter are written through a
// temporary file and a rename, so none is left half written). Returns only
// when the new process cannot be started, with the system's error; this
// process then goes on as it was.
//
// On Windows the new process is created suspended: `before_run` runs once it
// exists and before it runs, so that the caller gives up there what a new
// start must not find held (the single-instance guard), and nothing when the
// start fails. `started` (test hooks) runs once the new process runs and
// before this one ends.
//
// On Linux the new process must wait until this one has ended (its
// single-instance name ends with it), so what can be checked is checked
// before: that `exe` is a regular file this user may execute, and that the
// waiting child exists. A program the system then refuses to execute (the
// file's content) is found only after this process has ended. `before_run`
// and `started` are not called.
[[nodiscard]] std::error_code restart_executable(const std::filesystem::path& exe,
                                                 const std::function<void()>& before_run = {},
                                                 const std::function<void()>& started = {});

}  // namespace zorvik::platform
