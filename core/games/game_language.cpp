/*
 * Reads, sets and restores the two culture keys in a game's settings text. apply_culture_to_ini
 * reads the file once, edits the text in memory through ini_get and ini_set, and replaces the file
 * at the end. The snapshot from read_culture_values leaves through previous_slot; a later restore
 * needs it handed back inside settings under previous_key.
 */
#include "core/games/game_language.h"

#include "core/games/game_ini.h"

namespace zorvik {

using json = nlohmann::json;

namespace {

constexpr std::string_view kKeys[] = {"Culture", "Language"};

}  // namespace

json read_culture_values(std::string_view text) {
  json values = json::object();
  for (auto key : kKeys) {
    auto value = ini_get(text, kCultureSection, key);
    values[std::string(key)] = value ? json(*value) : json(nullptr);
  }
  return values;
}

std::expected<void, std::error_code> apply_culture_to_ini(const std::filesystem::path& path,
                                                          std::optional<std::string_view> wanted,
                                                          std::optional<std::string_view> applied,
                                                          const json& settings, std::string_view previous_key,
                                                          std::optional<json>& previous_slot) {
  auto file = read_text_file(path);
  if (!file) return std::unexpected(file.error());
  std::string text = file->text;

  if (wanted) {
    // A snapshot taken while a culture is applied would record the launcher's own value: going
    // from de to fr must leave the slot alone.
    if (!applied) previous_slot = read_culture_values(text);
    for (auto key : kKeys) text = ini_set(text, kCultureSection, key, *wanted);
  } else {
    bool carries = false;
    for (auto key : kKeys) {
      auto value = ini_get(text, kCultureSection, key);
      // One matching key is enough, and both are then rewritten: with de applied, Culture=de and
      // Language=fr still restores the pair.
      if ((value && applied && *value == *applied) || (!value && !applied)) carries = true;
    }
    if (carries) {
      json previous = json::object();
      if (settings.is_object()) {
        if (auto it = settings.find(std::string(previous_key)); it != settings.end() && it->is_object()) {
          previous = *it;
        }
      }
      for (auto key : kKeys) {
        // Stays empty for a null, absent or non-string value, which makes ini_set remove the key.
        std::optional<std::string> value;
        if (auto it = previous.find(std::string(key)); it != previous.end() && it->is_string()) {
          value = it->get<std::string>();
        }
        text = ini_set(text, kCultureSection, key,
                       value ? std::optional<std::string_view>(*value) : std::nullopt);
      }
    }
  }

  if (text == file->text) return {};
  return replace_text_file(path, text, file->encoding);
}

}  // namespace zorvik
