// The member's notification toast preferences, kept in the settings file under
// `notify` and exchanged with the pages.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/util/json_record.h"

namespace zorvik {

// Every field has a default; NotifySettings{} is the record made up without input.
struct NotifySettings {
  bool system = true;
  bool personal = true;
  bool community = true;
  bool dnd = false;
  bool sound = true;
  std::string corner = "top-right";
  uint32_t seconds = 8;
  bool operator==(const NotifySettings&) const = default;

  static constexpr std::string_view record_name = "NotifySettings";
  static auto record_fields() {
    using R = NotifySettings;
    return std::tuple{rec::defaulted("system", &R::system, true),
                      rec::defaulted("personal", &R::personal, true),
                      rec::defaulted("community", &R::community, true),
                      rec::defaulted("dnd", &R::dnd, false),
                      rec::defaulted("sound", &R::sound, true),
                      rec::defaulted("corner", &R::corner, std::string("top-right")),
                      rec::defaulted("seconds", &R::seconds, uint32_t{8})};
  }
};

// The value stored under the settings key `notify`.
std::expected<NotifySettings, std::string> notify_settings_from_value(const nlohmann::json& value);
// The argument `settings` of the command that replaces the preferences; same rules.
std::expected<NotifySettings, std::string> notify_settings_arg_from_value(const nlohmann::json& value);
// Compact JSON text, the seven keys in declaration order.
std::string notify_settings_to_json(const NotifySettings& settings);
// A JSON object value with the seven keys (sorted, as the settings file holds them).
nlohmann::json notify_settings_to_value(const NotifySettings& settings);
nlohmann::json serialize_notify_corner(const std::string& corner);
nlohmann::json serialize_notify_seconds(uint32_t seconds);

}  // namespace zorvik
