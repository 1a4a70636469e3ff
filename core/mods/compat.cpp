#include "core/mods/compat.h"

#include <algorithm>

#include "core/mods/paths.h"
#include "core/mods/plan.h"

namespace zorvik {

std::string_view compat_verdict_text(CompatVerdict verdict) {
  switch (verdict) {
    case CompatVerdict::compatible: return "compatible";
    case CompatVerdict::unverified: return "unverified";
    case CompatVerdict::incompatible: return "incompatible";
    case CompatVerdict::unreadable: return "unreadable";
  }
  return "unreadable";
}

std::string_view compat_gate_text(CompatGate gate) {
  switch (gate) {
    case CompatGate::allow: return "allow";
    case CompatGate::warn: return "warn";
    case CompatGate::block: return "block";
  }
  return "warn";
}

std::optional<CompatBundle> compat_bundle_of(const ModEntry& mod) {
  const BuildConstraints& build = mod.build;
  bool constrained = !build.verifiedBuilds.empty() || !build.incompatibleBuilds.empty() || build.minBuild.has_value() ||
                     build.maxBuild.has_value();
  if (!constrained) return std::nullopt;
  return CompatBundle{mod.id,
                      mod.name,
                      build.verifiedBuilds,
                      build.incompatibleBuilds,
                      build.minBuild,
                      build.maxBuild,
                      mod.optional && mod.kind == ModKind::locres};
}

std::vector<CompatBundle> collect_compat_bundles(const std::vector<ModEntry>& wanted, std::string_view game_key) {
  std::vector<CompatBundle> bundles;
  for (const ModEntry& mod : wanted) {
    bool applies = game_key == kScumKey || (game_key == kIsleKey && mod.kind == ModKind::locres);
    if (!applies) continue;
    if (auto bundle = compat_bundle_of(mod)) bundles.push_back(std::move(*bundle));
  }
  return bundles;
}

std::vector<CompatBundle> compat_report(std::string_view game_key, const std::vector<ModEntry>& mods,
                                        const std::vector<std::string>& optional_ids) {
  return collect_compat_bundles(wanted_mods(mods, optional_ids), game_key);
}

CompatResult evaluate_compat(const std::vector<CompatBundle>& bundles,
                             const std::optional<std::string>& installed_build) {
  CompatResult result;
  result.installed_build = installed_build;
  auto listed = [](const std::vector<std::string>& builds, const std::string& build) {
    return std::find(builds.begin(), builds.end(), build) != builds.end();
  };
  for (const CompatBundle& bundle : bundles) {
    CompatRow row{bundle.id, bundle.name, CompatVerdict::unreadable, CompatGate::warn};
    if (installed_build) {
      if (listed(bundle.incompatibleBuilds, *installed_build)) {
        row.verdict = CompatVerdict::incompatible;
        row.gate = bundle.optional_translation ? CompatGate::warn : CompatGate::block;
      } else if (listed(bundle.verifiedBuilds, *installed_build)) {
        row.verdict = CompatVerdict::compatible;
        row.gate = CompatGate::allow;
      } else {
        row.verdict = CompatVerdict::unverified;
        row.gate = CompatGate::warn;
      }
    }
    result.gate = std::max(result.gate, row.gate);
    result.rows.push_back(std::move(row));
  }
  return result;
}

std::vector<nlohmann::json> game_compat_rows(const std::vector<CompatRow>& rows) {
  std::vector<nlohmann::json> out;
  out.reserve(rows.size());
  for (const CompatRow& row : rows) {
    nlohmann::json value = nlohmann::json::object();
    value["id"] = row.id;
    value["name"] = row.name;
    value["verdict"] = std::string(compat_verdict_text(row.verdict));
    value["gate"] = std::string(compat_gate_text(row.gate));
    out.push_back(std::move(value));
  }
  return out;
}

nlohmann::json game_compat_answer(std::string_view game_key, const std::vector<CompatBundle>& bundles,
                                  const std::optional<std::string>& installed_build) {
  CompatResult result = evaluate_compat(bundles, installed_build);
  std::vector<std::string> verified;
  for (const CompatBundle& bundle : bundles)
    verified.insert(verified.end(), bundle.verifiedBuilds.begin(), bundle.verifiedBuilds.end());
  std::sort(verified.begin(), verified.end());
  verified.erase(std::unique(verified.begin(), verified.end()), verified.end());
  nlohmann::json answer = nlohmann::json::object();
  answer["game"] = std::string(game_key);
  answer["installedBuild"] = installed_build ? nlohmann::json(*installed_build) : nlohmann::json(nullptr);
  answer["verifiedBuilds"] = verified;
  answer["gate"] = std::string(compat_gate_text(result.gate));
  answer["bundles"] = game_compat_rows(result.rows);
  return answer;
}

}  // namespace zorvik
