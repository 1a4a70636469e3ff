// The policy's rules over The Isle's own settings files: which files may be
// read, the INI reader, the `*` patterns and the rule operators.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/heartbeat_records.h"
#include "core/api/policy_records.h"

namespace zorvik {

inline constexpr uint64_t kMaxIniFileBytes = 1024 * 1024;
inline constexpr size_t kMaxIniKeyBytes = 100;
inline constexpr size_t kMaxIniValueChars = 100;
inline constexpr size_t kMaxIniViolations = 20;

struct IniEntry {
  std::string section;
  std::string key;
  std::string value;
  bool operator==(const IniEntry&) const = default;
};

// The settings of the listed files (below the configuration folder) that a
// rule hits, at most 20, in file order then entry order.
std::vector<IniViolation> check_isle_ini(const std::filesystem::path& config_folder, const IniCheck& check);

// At most one folder level, each part a safe folder name, ending in ".ini"
// (ASCII case ignored).
bool is_valid_ini_file_name(std::string_view name);

// The entries of the sections that a pattern accepts, in order of first
// appearance; a repeated key (ASCII case ignored) keeps its place and takes
// the later value.
std::vector<IniEntry> parse_ini_text(std::string_view text, const std::vector<std::string>& section_patterns);

// Whether the whole text matches the pattern, `*` standing for any run of
// characters, ASCII case ignored.
bool glob_match_ci(std::string_view pattern, std::string_view text);

bool ini_rule_matches(const IniRule& rule, std::string_view key, std::string_view value);

// From entries[next] on, the next entry that some rule hits (next is moved
// past it), or none at the end.
const IniEntry* next_ini_violation(const std::vector<IniEntry>& entries, size_t& next, const std::vector<IniRule>& rules);

}  // namespace zorvik
