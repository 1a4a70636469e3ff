/*
 * Turns parsed JSON values of the mod list reply into typed records through the shared record
 * reader, which is driven by each type's `record_fields`, and maps the kind text by hand.
 */
#include "core/mods/records.h"

namespace zorvik {

std::expected<ModKind, std::string> mod_kind_from_value(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(rec::invalid_type(value, "a string"));
  const auto& text = value.get_ref<const std::string&>();
  if (text == "pak") return ModKind::pak;
  if (text == "locres") return ModKind::locres;
  // An unfamiliar kind is a value rather than a failure, so the entry that carries it can still be
  // read.
  return ModKind::unknown;
}

std::expected<ModList, std::string> mod_list_from_value(const nlohmann::json& value) {
  return rec::read_value<ModList>(value);
}
std::expected<ModEntry, std::string> mod_entry_from_value(const nlohmann::json& value) {
  return rec::read_value<ModEntry>(value);
}
std::expected<BuildConstraints, std::string> build_constraints_from_value(const nlohmann::json& value) {
  return rec::read_value<BuildConstraints>(value);
}

}  // namespace zorvik
