// The play command: the checks before a launch, then the launch through
// Steam into the community server.
#pragma once

#include <functional>
#include <memory>

#include "app/dispatch.h"
#include "app/tasks/game_status.h"
#include "core/play/play_rules.h"

namespace zorvik {

// What Play calls outside Inner: the selected game's status refresh (waited
// for, its file check included) and the Steam rights check (run on the
// blocking pool).
struct PlayDeps {
  std::function<void(App&)> refresh_status;
  std::function<SteamRights(App&)> read_steam_rights;
};

// status_refresh and read_steam_elevation through the system's runner.
PlayDeps play_deps(std::shared_ptr<const GameSystem> system);

// One Play press: null once the game was handed to Steam, otherwise the text
// the page shows. One call at a time in the process; a second one meanwhile
// is refused at once.
CommandResult play(App& app, const PlayDeps& deps);

// Registers `play` (a task command) with the given system (the system's own
// when none).
void register_play_commands(CommandTable& table, std::shared_ptr<const GameSystem> system);
void register_play_commands(CommandTable& table);

}  // namespace zorvik
