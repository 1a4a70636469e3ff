/*
 * Decides whether Play may start from a status record, and builds the rows such a record carries
 * from the service's mod list. The readiness test reads the flags and kind text set on the rows,
 * so the kind strings written in one place must match the one compared in the other.
 */
#include "core/mods/ready.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace zorvik {

bool mods_ready(const ModsStatus& status) {
  if (status.state == "ok") return true;
  if (status.state == "syncing" || status.state == "checking") return false;
  return std::none_of(status.mods.begin(), status.mods.end(),
                      [](const ModView& row) { return row.enabled && !row.installed && row.kind != "locres"; });
}

std::vector<ModView> mod_view_rows(const std::vector<ModEntry>& mods, const std::vector<std::string>& optional_ids,
                                   const std::function<bool(const ModEntry&)>& installed) {
  // The set holds views into `optional_ids`, which must outlive it.
  const std::unordered_set<std::string_view> switched_on(optional_ids.begin(), optional_ids.end());
  std::vector<ModView> rows;
  rows.reserve(mods.size());
  for (const ModEntry& mod : mods) {
    bool optional_translation = mod.optional && mod.kind == ModKind::locres;
    bool enabled = !optional_translation || switched_on.contains(mod.id);
    // With an empty test function no mod counts as installed. A kind of `unknown` is labelled
    // "pak" here, so it is treated like a mod pak by the readiness test.
    rows.push_back(ModView{mod.id, mod.name, mod.description, mod.version, mod.size, optional_translation, enabled,
                           installed ? installed(mod) : false, mod.kind == ModKind::locres ? "locres" : "pak"});
  }
  return rows;
}

}  // namespace zorvik
