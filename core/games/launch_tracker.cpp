/*
 * Keeps a small record of a remembered press and the processes credited to it, and moves it to and
 * from a JSON file. Loading reads the text and parses it strictly, and any failure yields an empty
 * tracker rather than an error. Matching then updates the tracker in place against the current
 * process list, so a caller has to save afterwards for the changes to outlive the program.
 */
#include "core/games/launch_tracker.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "core/games/strict_json.h"
#include "core/util/read_file.h"
#include "core/util/synced_write.h"

namespace zorvik {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::optional<LaunchTracker> parse_launch_tracker(std::string_view text) {
  // Any key given twice, at any level, makes the file damaged.
  auto doc = strict_json::parse(text, [](std::size_t, std::string_view) { return true; });
  if (!doc || !doc->is_object()) return std::nullopt;
  LaunchTracker tracker;
  // An absent key and an explicit null both mean no press, while "launched" below is required and
  // must be an array.
  if (auto it = doc->find("playPressedAt"); it != doc->end() && !it->is_null()) {
    auto pressed = strict_json::read_u64(*it);
    if (!pressed) return std::nullopt;
    tracker.playPressedAt = *pressed;
  }
  auto launched = doc->find("launched");
  if (launched == doc->end() || !launched->is_array()) return std::nullopt;
  for (const auto& element : *launched) {
    if (!element.is_object()) return std::nullopt;
    auto pid = element.find("pid");
    auto started = element.find("started");
    if (pid == element.end() || started == element.end()) return std::nullopt;
    auto pid_value = strict_json::read_u64(*pid);
    auto started_value = strict_json::read_u64(*started);
    // The range test has to come before the narrowing cast: 4294967297 would otherwise become pid
    // 1.
    if (!pid_value || *pid_value > std::numeric_limits<uint32_t>::max() || !started_value)
      return std::nullopt;
    tracker.launched.push_back(GameProcess{static_cast<uint32_t>(*pid_value), *started_value});
  }
  return tracker;
}

LaunchTracker load_launch_tracker(const fs::path& path) {
  auto text = read_file_bytes(path, kSmallFileBytes);
  if (!text) return {};
  return parse_launch_tracker(*text).value_or(LaunchTracker{});
}

std::string launch_tracker_text(const LaunchTracker& tracker) {
  std::string out = "{\"playPressedAt\":";
  out += tracker.playPressedAt ? std::to_string(*tracker.playPressedAt) : "null";
  out += ",\"launched\":[";
  for (std::size_t i = 0; i < tracker.launched.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"pid\":" + std::to_string(tracker.launched[i].pid) +
           ",\"started\":" + std::to_string(tracker.launched[i].started) + "}";
  }
  out += "]}";
  return out;
}

std::expected<void, std::error_code> save_launch_tracker(const LaunchTracker& tracker, const fs::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    // The result is judged by ec, because the return value is also false when the folder already
    // exists.
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec);
  }
  // Through a temporary file and a rename: a kill mid-write leaves the last
  // whole file, never an empty one that forgets the adopted processes.
  return replace_file_synced(path, launch_tracker_text(tracker));
}

std::optional<bool> match_launched_processes(LaunchTracker& tracker, const std::vector<GameProcess>& running,
                                             uint64_t now) {
  auto is_running = [&](const GameProcess& p) { return std::ranges::find(running, p) != running.end(); };
  // Both pid and start time must match, so a reused pid with a new start time does not inherit the
  // old entry.
  std::erase_if(tracker.launched, [&](const GameProcess& p) { return !is_running(p); });

  // Written without sums so that values near the top of 64 bits cannot wrap.
  if (tracker.playPressedAt && now > kPressWindowSeconds &&
      *tracker.playPressedAt < now - kPressWindowSeconds) {
    tracker.playPressedAt.reset();
  }
  // Returning only here lets ended processes and an expired press be cleared even when nothing
  // runs.
  if (running.empty()) return std::nullopt;

  bool all_launched = true;
  for (const auto& process : running) {
    if (std::ranges::find(tracker.launched, process) != tracker.launched.end()) continue;
    const auto& pressed = tracker.playPressedAt;
    // With a press at 1000, start times from 995 to 1900 are accepted. Each subtraction runs only
    // when its result cannot be negative. The press is not used up, so it can adopt several
    // processes.
    const bool in_window =
        pressed && (process.started <= *pressed || process.started - *pressed <= kPressWindowSeconds) &&
        (*pressed <= process.started || *pressed - process.started <= kPressLeadSeconds);
    if (in_window) {
      tracker.launched.push_back(process);
    } else {
      all_launched = false;
    }
  }
  return all_launched;
}

uint64_t unix_seconds_from_ms(int64_t unix_ms) {
  // Negative input is caught before the cast, which would turn it into a huge value; 1999 gives 1.
  return unix_ms <= 0 ? 0 : static_cast<uint64_t>(unix_ms / 1000);
}

}  // namespace zorvik
