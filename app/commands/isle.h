// The Isle's section of the community service: species, events, the
// dinosaur being played, the points shop, deaths and revives, reports,
// leaderboards and statistics; and the food request of the two food hotkeys.
#pragma once

#include <string>

#include "app/dispatch.h"
#include "app/state.h"

namespace zorvik {

CommandResult isle_species(App& app, const Call& call);
CommandResult isle_events(App& app, const Call& call);
CommandResult isle_dino(App& app, const Call& call);
CommandResult isle_shop(App& app, const Call& call);          // `itemId`?: GET without, POST with
CommandResult isle_deaths(App& app, const Call& call);        // `days` (at most 90 sent)
CommandResult isle_revive(App& app, const Call& call);        // `deathId`, `reason`, `message`
CommandResult isle_reports(App& app, const Call& call);       // `deathId`?
CommandResult isle_report(App& app, const Call& call);        // `target`, `rule`, `deathId`?, `at`?, `message`
CommandResult isle_leaderboards(App& app, const Call& call);  // `days` (at most 366 sent)
CommandResult isle_stats_me(App& app, const Call& call);      // `days` (at most 366 sent)

// One food press: POST "/launcher/isle/food" with {"dir": direction}. Its
// outcome, success or failure, is dropped.
void food_task(SharedInner inner, std::string direction);
// Starts food_task for "next" or "prev" on the worker pool and returns at once.
void food_hotkey_action(App& app, std::string direction);

void register_isle_commands(CommandTable& table);

}  // namespace zorvik
