// The feature switches in force: kept in Inner (for the pages) and in the
// managed state FeaturesOn (for the overlays and hotkeys), and saved in the
// settings file so that the next start begins with them.
#pragma once

#include "app/state.h"
#include "core/api/policy_records.h"

namespace zorvik {

// The switches saved in the settings file (all off when missing or broken,
// absent switches on).
Features load_features(App& app);

// Puts a new set in force: FeaturesOn, the settings key `features`, the
// saved hotkeys applied again under the new switches, and the
// overlay windows whose switch is off are hidden (on the event-loop thread;
// a missing window is skipped). Windows whose switch is on are left as they
// are. Does not write Inner's feature_switches: the caller does.
void apply_features(App& app, const Features& features);

}  // namespace zorvik
