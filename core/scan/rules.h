// The scan's listings (process rows, window texts, driver names) and the
// four rule matchers over them: processes, windows and drivers by substring
// after Unicode lower-casing, executables by digest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/api/heartbeat_records.h"
#include "core/api/policy_records.h"
#include "core/scan/file_hash_cache.h"
#include "platform/drivers.h"
#include "platform/file_version.h"
#include "platform/processes.h"
#include "platform/windows.h"

namespace zorvik {

// One running process as the scan sees it.
struct ProcessRow {
  std::string name;
  std::optional<std::filesystem::path> exe_path;
  std::optional<std::string> product_name;      // ProductName of the executable
  std::optional<std::string> file_description;  // FileDescription of the executable
  uint64_t start_time = 0;                      // seconds since 1970
  uint32_t pid = 0;
  bool operator==(const ProcessRow&) const = default;
};

// Executable path -> its two version strings, read once per path.
using VersionCache = std::map<std::filesystem::path, platform::VersionStrings>;

// Executables above this size are never hashed by the scan.
inline constexpr uint64_t kMaxHashedExecutable = 64ull * 1024 * 1024;

// Refreshes the table and gives one row per process, with the version strings
// from the cache (read and stored on a path's first sight), sorted by name
// (bytes), then executable path (missing first, part by part), then pid.
std::vector<ProcessRow> list_processes(platform::ProcessTable& table, VersionCache& version_cache,
                                       platform::FileVersionReader& versions);

// processMatches: each row's name, ProductName and FileDescription,
// lower-cased and joined with "\n", against each lower-cased pattern; the
// first rule that occurs decides; one entry per (name, label).
std::vector<RuleMatch> match_process_rules(const std::vector<ProcessRow>& rows, const std::vector<ProcessRule>& rules);

// The text of one top-level window, appended unless the window is hidden or
// has neither title nor class name: the title, a blank and the class name in
// square brackets. Always asks the enumeration to go on.
bool window_text_proc(const platform::Window& window, std::vector<std::string>& texts);

// The texts of the visible top-level windows, in enumeration order.
std::vector<std::string> list_window_texts(platform::WindowSystem& windows);

// windowMatches and driverMatches: each name lower-cased against each
// lower-cased pattern; the entry names the item as it came, cut to 200
// characters; equal entries are kept.
std::vector<RuleMatch> match_name_rules(const std::vector<std::string>& names, const std::vector<ProcessRule>& rules);

// hashMatches: the executables of the rows (at most 64 MiB, through the
// cache) against the rules' digests, ASCII case ignored; one entry per
// (name, label).
std::vector<RuleMatch> match_hash_rules(const std::vector<ProcessRow>& rows, const std::vector<HashRule>& rules,
                                        FileHashCache& exe_hash_cache);

}  // namespace zorvik
