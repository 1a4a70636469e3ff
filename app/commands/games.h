// The game library's commands: select_game, recheck, verify_game, eac_repair.
#pragma once

#include <memory>

#include "app/dispatch.h"
#include "app/tasks/game_status.h"

namespace zorvik {

inline constexpr std::string_view kSteamValidatePrefix = "steam://validate/";

CommandResult select_game(App& app, const Call& call, std::shared_ptr<const GameSystem> system);
CommandResult recheck(App& app, const GameSystem& system);
CommandResult verify_game(App& app);
CommandResult eac_repair(App& app, const GameSystem& system);

// Registers the four commands with the given system (the system's own when none).
void register_game_commands(CommandTable& table, std::shared_ptr<const GameSystem> system);
void register_game_commands(CommandTable& table);

}  // namespace zorvik
