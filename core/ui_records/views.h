// Views handed to the pages only: the mod status of one game with its rows,
// and the self-update status. Written, never read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json_record.h"

namespace zorvik {

// One row of a game's mod status.
struct ModView {
  std::string id;
  std::string name;
  std::string description;
  std::string version;
  uint64_t size = 0;
  bool optional = false;
  bool enabled = false;
  bool installed = false;
  std::string kind;  // "pak" or "locres"
  bool operator==(const ModView&) const = default;

  static constexpr std::string_view record_name = "ModView";
  static auto record_fields() {
    using R = ModView;
    return std::tuple{rec::required("id", &R::id),
                      rec::required("name", &R::name),
                      rec::required("description", &R::description),
                      rec::required("version", &R::version),
                      rec::required("size", &R::size),
                      rec::required("optional", &R::optional),
                      rec::required("enabled", &R::enabled),
                      rec::required("installed", &R::installed),
                      rec::required("kind", &R::kind)};
  }
};

// The mod synchronisation status of one game.
struct ModsStatus {
  std::string state;  // "checking", "ok", "syncing", "waiting", "no_game", "error"
  std::vector<ModView> mods;
  std::optional<std::string> current;
  std::optional<uint8_t> percent;
  std::optional<std::string> detail;
  bool operator==(const ModsStatus&) const = default;

  static constexpr std::string_view record_name = "ModsStatus";
  static auto record_fields() {
    using R = ModsStatus;
    return std::tuple{rec::required("state", &R::state), rec::required("mods", &R::mods),
                      rec::optional("current", &R::current), rec::optional("percent", &R::percent),
                      rec::optional("detail", &R::detail)};
  }
};

// The self-update status; `state` is one of the fixed status words.
struct UpdateStatus {
  std::string_view state;
  std::optional<std::string> version;
  std::optional<std::string> detail;
  bool operator==(const UpdateStatus&) const = default;

  static constexpr std::string_view record_name = "UpdateStatus";
  static auto record_fields() {
    using R = UpdateStatus;
    return std::tuple{rec::required("state", &R::state), rec::optional("version", &R::version),
                      rec::optional("detail", &R::detail)};
  }
};

std::string serialize_mods_status(const ModsStatus& status);
std::string serialize_mod_view(const ModView& row);
std::string serialize_update_status(const UpdateStatus& status);

}  // namespace zorvik
