// The game's language in its settings file: section "Internationalization",
// keys "Culture" and "Language", set to a culture and later restored to what
// the file held before the launcher first changed it.
#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zorvik {

inline constexpr std::string_view kCultureSection = "Internationalization";

// {"Culture": value or null, "Language": value or null} of the text.
nlohmann::json read_culture_values(std::string_view text);

// Sets both keys to `wanted`, or (none) restores the previous values kept in
// settings[previous_key] when the file still carries the applied culture.
// On the launcher's first change (no applied culture) `previous_slot`
// receives the file's earlier values, before anything is written. Writes only
// when the text changed, in the file's own encoding.
std::expected<void, std::error_code> apply_culture_to_ini(const std::filesystem::path& path,
                                                          std::optional<std::string_view> wanted,
                                                          std::optional<std::string_view> applied,
                                                          const nlohmann::json& settings,
                                                          std::string_view previous_key,
                                                          std::optional<nlohmann::json>& previous_slot);

}  // namespace zorvik
