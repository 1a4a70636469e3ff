// The self-update: the start-up check of the update state file, the loop that
// asks the service for a newer launcher, installs it and restarts into it, and
// the restart deferred until `main` gains the focus with the game closed.
// Every step reaches the pages as the event `update-status`.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

#include "app/state.h"

namespace zorvik {

inline constexpr Duration kUpdateFirstDelay = std::chrono::seconds(3);
inline constexpr Duration kUpdateInterval = std::chrono::seconds(1800);
inline constexpr Duration kUpdateGameRecheck = std::chrono::seconds(30);
inline constexpr Duration kRestartPause = std::chrono::milliseconds(800);
inline constexpr Duration kPendingRestartPause = std::chrono::milliseconds(600);
// Byte cap of the full download when the reply gives no size (200 MiB).
inline constexpr uint64_t kFullDownloadCap = 209'715'200;

inline constexpr std::string_view kWaitingDetail = "sẽ cập nhật khi bạn thoát game";
inline constexpr std::string_view kBadDirectiveDetail = "chỉ thị cập nhật sai chữ ký — bỏ qua";
inline constexpr std::string_view kMismatchDetail = "máy chủ trả bản không khớp chỉ thị đã ký";
inline constexpr std::string_view kInvalidImageDetail =
    "bản tải về bị hỏng nên đã bỏ qua, launcher hiện tại vẫn dùng bình thường";

// What the self-update works with: the release key, the running executable's
// path (as it was when the program started: the swap renames the running
// file) and the restart into an executable. Tests give their own.
struct SelfUpdateSystem {
  std::string release_key;
  std::optional<std::filesystem::path> executable;
  // Ends the program and starts the executable anew. The real one returns
  // only when the new process cannot be started, with the system's error; a
  // test's returns no error for a restart that took place.
  std::function<std::error_code(const std::filesystem::path& exe)> restart;
  // Whether a verified image replaces the executable. A Linux build checks
  // and verifies only: the releases are Windows executables.
  bool installs = true;
};

// The text a cycle ends with when the image verified but is not installed.
inline constexpr std::string_view kNotInstalledDetail =
    "update verified; this build does not install Windows launcher images";
// The build's release key, the executable this process was started from and
// the platform's restart.
SelfUpdateSystem system_self_update();

// Sends `update-status` {state, version, detail} (in that order, null for
// none) to every window.
void emit_update_status(App& app, std::string_view state, const std::optional<std::string>& version,
                        const std::optional<std::string>& detail);

// Asks the event loop to end the program with the code; returns at once.
void exit_application(App& app, int code);
// Ends the program and starts its executable anew. Returns the system's error
// when the new process cannot be started (the program goes on).
std::error_code restart_application(const SelfUpdateSystem& system);

// After a restart into a freshly installed image failed with `error`: puts
// the previous executable back, drops the staged version from the update
// state file, clears the pending restart and gives the text "failed" shows
// (the system's description of the error).
std::string undo_failed_restart(App& app, const std::filesystem::path& exe, std::error_code error);

// The start-up check: confirms or drops a staged update against the running
// executable, records the running version, and removes the swap's leftovers.
void post_update_check(App& app, const std::filesystem::path& exe);

// One check cycle. The error text ends the cycle with "failed"; `restarted`
// tells that the restart was called (nothing of the task runs after it). A
// restart that cannot start the new image undoes the install and ends the
// cycle with the start's error text.
struct UpdateCycleEnd {
  std::optional<std::string> error;
  bool restarted = false;
};
UpdateCycleEnd run_update_cycle(App& app, const SelfUpdateSystem& system, const std::stop_token& stop);

// The loop: first cycle 3 s after start, then every 1800 s; only sleeps while
// a restart is pending.
void self_update_task(App& app, const SelfUpdateSystem& system, std::stop_token stop);

// Restarts (after "restarting" and 600 ms) unless the game runs; a restart
// that cannot start the new image undoes the install and sends "failed".
void apply_pending_restart(App& app, const SelfUpdateSystem& system, std::stop_token stop);

// Gives the App its start_pending_restart and starts self_update_task as a
// detached task.
void start_self_update(App& app, SelfUpdateSystem system);

}  // namespace zorvik
