// Records of the mod list reply: the files the service wants installed in one
// game. Read from an already parsed JSON value; never written.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json_record.h"

namespace zorvik {

// What a listed file is: a mod package, a translation file, or a kind the
// launcher does not know (never installed).
enum class ModKind { pak, locres, unknown };

// "pak" and "locres" by their exact bytes, every other text `unknown`;
// anything but a string fails.
std::expected<ModKind, std::string> mod_kind_from_value(const nlohmann::json& value);

}  // namespace zorvik

namespace zorvik::rec {
template <>
struct Kind<ModKind> {
  static constexpr bool optional_kind = false;
  static std::string expecting() { return "a string"; }
  static std::expected<ModKind, std::string> read(const json& v) { return mod_kind_from_value(v); }
};
}  // namespace zorvik::rec

namespace zorvik {

// Game builds with which a file is known to work or to fail; build ids are texts.
struct BuildConstraints {
  std::vector<std::string> verifiedBuilds;
  std::vector<std::string> incompatibleBuilds;
  std::optional<std::string> minBuild;
  std::optional<std::string> maxBuild;
  bool operator==(const BuildConstraints&) const = default;

  static constexpr std::string_view record_name = "BuildConstraints";
  static auto record_fields() {
    using R = BuildConstraints;
    return std::tuple{rec::defaulted("verifiedBuilds", &R::verifiedBuilds, std::vector<std::string>{}),
                      rec::defaulted("incompatibleBuilds", &R::incompatibleBuilds, std::vector<std::string>{}),
                      rec::optional("minBuild", &R::minBuild), rec::optional("maxBuild", &R::maxBuild)};
  }
};

// One file of the list.
struct ModEntry {
  std::string id;
  std::string name;
  std::string version;
  std::string fileName;
  std::string sha256;
  uint64_t size = 0;
  std::string signature;  // standard Base64 of the Ed25519 signature
  std::string url;        // absolute address or a path on the service
  std::string description;
  bool optional = false;
  ModKind kind = ModKind::pak;
  std::optional<std::string> culture;
  BuildConstraints build;
  bool joinCritical = false;
  bool operator==(const ModEntry&) const = default;

  static constexpr std::string_view record_name = "ModEntry";
  static auto record_fields() {
    using R = ModEntry;
    return std::tuple{rec::required("id", &R::id),
                      rec::required("name", &R::name),
                      rec::required("version", &R::version),
                      rec::required("fileName", &R::fileName),
                      rec::required("sha256", &R::sha256),
                      rec::required("size", &R::size),
                      rec::required("signature", &R::signature),
                      rec::required("url", &R::url),
                      rec::defaulted("description", &R::description, std::string()),
                      rec::defaulted("optional", &R::optional, false),
                      rec::defaulted("kind", &R::kind, ModKind::pak),
                      rec::optional("culture", &R::culture),
                      rec::defaulted("build", &R::build, BuildConstraints{}),
                      rec::defaulted("joinCritical", &R::joinCritical, false)};
  }
};

// The reply of the mod list call of one game.
struct ModList {
  std::vector<ModEntry> mods;
  bool operator==(const ModList&) const = default;

  static constexpr std::string_view record_name = "ModList";
  static auto record_fields() { return std::tuple{rec::required("mods", &ModList::mods)}; }
};

// Readers of parsed values; a failure's text is the synchronisation's failure text.
std::expected<ModList, std::string> mod_list_from_value(const nlohmann::json& value);
std::expected<ModEntry, std::string> mod_entry_from_value(const nlohmann::json& value);
std::expected<BuildConstraints, std::string> build_constraints_from_value(const nlohmann::json& value);

}  // namespace zorvik
