// Starting the launcher's executable anew in place of the running process.
#pragma once

#include <filesystem>

namespace zorvik::platform {

// Starts the executable at `exe` once this process has ended, then ends this
// process with exit code 0 at once (no clean-up runs; files that matter are
// written through a temporary file and a rename, so none is left half
// written). Does not return. When the new process cannot be prepared the
// process ends all the same.
[[noreturn]] void restart_executable(const std::filesystem::path& exe);

}  // namespace zorvik::platform
