// Whether a game's mods are in place enough for Play, and the rows of a
// game's mod status built from the service's list.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/mods/records.h"
#include "core/ui_records/views.h"

namespace zorvik {

// "ok": ready; "syncing" or "checking": not ready; any other state: ready
// unless an enabled row that is not installed is a mod pak (a missing
// translation never holds Play back).
bool mods_ready(const ModsStatus& status);

// One row per mod of the list, in list order. `optional` only for an
// optional translation, whose `enabled` says whether its id is switched on;
// `installed` is the installed test in force.
std::vector<ModView> mod_view_rows(const std::vector<ModEntry>& mods, const std::vector<std::string>& optional_ids,
                                   const std::function<bool(const ModEntry&)>& installed);

}  // namespace zorvik
