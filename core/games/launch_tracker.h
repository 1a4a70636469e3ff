// The launch tracker: which running game processes were started through
// Play, mirrored in launch.json so that a restarted launcher still knows.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zorvik {

// One running game process; the same process only when both fields match.
struct GameProcess {
  uint32_t pid = 0;
  uint64_t started = 0;  // whole seconds since 1970-01-01 UTC
  bool operator==(const GameProcess&) const = default;
};

struct LaunchTracker {
  std::optional<uint64_t> playPressedAt;  // seconds since 1970; none when no press is remembered
  std::vector<GameProcess> launched;      // in the order they were adopted
  // Equality is the change test of the heartbeat exchange.
  bool operator==(const LaunchTracker&) const = default;
};

// A press is remembered this long, and adopts processes started up to this long after it.
inline constexpr uint64_t kPressWindowSeconds = 900;
// A process may have started this long before the press.
inline constexpr uint64_t kPressLeadSeconds = 5;

// The file's content; the empty tracker when it is missing, unreadable or damaged.
LaunchTracker load_launch_tracker(const std::filesystem::path& path);
// Strict reader of the file's text; none when it does not follow the format.
std::optional<LaunchTracker> parse_launch_tracker(std::string_view text);
// Compact JSON: {"playPressedAt":null,"launched":[{"pid":1,"started":2}]}.
std::string launch_tracker_text(const LaunchTracker& tracker);
// Creates the folder, then writes the text in place (create or truncate).
std::expected<void, std::error_code> save_launch_tracker(const LaunchTracker& tracker,
                                                         const std::filesystem::path& path);

// Drops ended processes, forgets a press older than the window, adopts new
// game processes started inside the press window. None when no game process
// runs; true when every running one counts as launched; false otherwise.
std::optional<bool> match_launched_processes(LaunchTracker& tracker, const std::vector<GameProcess>& running,
                                             uint64_t now);

// Whole seconds since 1970 of a wall-clock reading in milliseconds; 0 before 1970.
uint64_t unix_seconds_from_ms(int64_t unix_ms);

}  // namespace zorvik
