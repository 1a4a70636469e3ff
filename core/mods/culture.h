// Which language a game should be set to for the translation in place, and
// which language the launcher last applied (kept in its settings).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/mods/records.h"

namespace zorvik {

// The settings keys of one game: the culture last applied and the file's
// values before the launcher's first change.
struct CultureKeys {
  std::string_view applied;
  std::string_view previous;
};
// "gameCulture"/"gameCulturePrev" for SCUM, "isleCulture"/"isleCulturePrev"
// for The Isle; none for another game.
std::optional<CultureKeys> culture_keys(std::string_view game_key);

// The culture of the first translation in the list, when it has a valid one;
// translations after the first are not looked at.
std::optional<std::string> wanted_culture(const std::vector<ModEntry>& mods);

// The applied culture kept under the key: a JSON string, else none.
std::optional<std::string> applied_culture(const nlohmann::json& settings, std::string_view key);

}  // namespace zorvik
