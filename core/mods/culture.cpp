#include "core/mods/culture.h"

#include "core/mods/paths.h"

namespace zorvik {

std::optional<CultureKeys> culture_keys(std::string_view game_key) {
  if (game_key == kScumKey) return CultureKeys{"gameCulture", "gameCulturePrev"};
  if (game_key == kIsleKey) return CultureKeys{"isleCulture", "isleCulturePrev"};
  return std::nullopt;
}

std::optional<std::string> wanted_culture(const std::vector<ModEntry>& mods) {
  for (const ModEntry& mod : mods) {
    if (mod.kind != ModKind::locres) continue;
    if (mod.culture && is_valid_culture(*mod.culture)) return *mod.culture;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> applied_culture(const nlohmann::json& settings, std::string_view key) {
  if (!settings.is_object()) return std::nullopt;
  auto it = settings.find(key);
  if (it == settings.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace zorvik
