// The compatibility gate: the installed game build judged against the build
// constraints of the wanted mods, per mod and overall.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/mods/records.h"

namespace zorvik {

// One wanted mod that carries build constraints.
struct CompatBundle {
  std::string id;
  std::string name;
  std::vector<std::string> verifiedBuilds;
  std::vector<std::string> incompatibleBuilds;
  std::optional<std::string> minBuild;
  std::optional<std::string> maxBuild;
  bool optional_translation = false;
  bool operator==(const CompatBundle&) const = default;
};

enum class CompatVerdict { compatible, unverified, incompatible, unreadable };
// Ordered: allow < warn < block.
enum class CompatGate { allow, warn, block };

std::string_view compat_verdict_text(CompatVerdict verdict);
std::string_view compat_gate_text(CompatGate gate);

struct CompatRow {
  std::string id;
  std::string name;
  CompatVerdict verdict = CompatVerdict::unreadable;
  CompatGate gate = CompatGate::warn;
  bool operator==(const CompatRow&) const = default;
};

struct CompatResult {
  std::vector<CompatRow> rows;               // in bundle order
  std::optional<std::string> installed_build;
  CompatGate gate = CompatGate::allow;       // the largest row gate
};

// The bundle of one mod; none when it carries no constraints.
std::optional<CompatBundle> compat_bundle_of(const ModEntry& mod);
// The wanted mods that apply to the game (every one for "scum", translations
// for "theisle", none for another key) and carry constraints.
std::vector<CompatBundle> collect_compat_bundles(const std::vector<ModEntry>& wanted, std::string_view game_key);
// wanted_mods of the list, then collect_compat_bundles.
std::vector<CompatBundle> compat_report(std::string_view game_key, const std::vector<ModEntry>& mods,
                                        const std::vector<std::string>& optional_ids);

CompatResult evaluate_compat(const std::vector<CompatBundle>& bundles, const std::optional<std::string>& installed_build);

// Rows as JSON objects {gate, id, name, verdict}.
std::vector<nlohmann::json> game_compat_rows(const std::vector<CompatRow>& rows);

// The answer of the game_compat command: {bundles, game, gate, installedBuild,
// verifiedBuilds (all bundles' verified builds, sorted, each once)}.
nlohmann::json game_compat_answer(std::string_view game_key, const std::vector<CompatBundle>& bundles,
                                  const std::optional<std::string>& installed_build);

}  // namespace zorvik
