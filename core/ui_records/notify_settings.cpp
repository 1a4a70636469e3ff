/*
 * Converts notification preferences between JSON and the record, in two ways: parsing and text
 * output go through the field table in NotifySettings, while the JSON object is assembled by hand.
 */
#include "core/ui_records/notify_settings.h"

namespace zorvik {

std::expected<NotifySettings, std::string> notify_settings_from_value(const nlohmann::json& value) {
  return rec::read_value<NotifySettings>(value);
}

std::expected<NotifySettings, std::string> notify_settings_arg_from_value(const nlohmann::json& value) {
  return rec::read_value<NotifySettings>(value);
}

std::string notify_settings_to_json(const NotifySettings& settings) { return rec::write_text(settings); }

nlohmann::json serialize_notify_corner(const std::string& corner) { return corner; }

nlohmann::json serialize_notify_seconds(uint32_t seconds) { return static_cast<uint64_t>(seconds); }

// The keys here repeat those in record_fields, so a field added there must be added here too, or
// this object lacks it.
nlohmann::json notify_settings_to_value(const NotifySettings& settings) {
  // Starting from an explicit object, since a default-constructed json is null.
  nlohmann::json value = nlohmann::json::object();
  value["system"] = settings.system;
  value["personal"] = settings.personal;
  value["community"] = settings.community;
  value["dnd"] = settings.dnd;
  value["sound"] = settings.sound;
  value["corner"] = serialize_notify_corner(settings.corner);
  value["seconds"] = serialize_notify_seconds(settings.seconds);
  return value;
}

}  // namespace zorvik
