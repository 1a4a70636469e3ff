// The selected game's status: the refresh that finds the game through Steam
// and checks its files, the store that publishes a status, the watcher that
// refreshes every 60 seconds, and the start-up steps of the game library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/state.h"
#include "core/api/policy_records.h"
#include "core/games/game_status.h"
#include "platform/script_runner.h"
#include "platform/steam_registry.h"

namespace zorvik {

// What the game commands and the status watcher read and run on the machine.
struct GameSystem {
  std::shared_ptr<const platform::SteamRegistry> steam;
  std::shared_ptr<platform::ScriptRunner> scripts;
  std::filesystem::path powershell;  // the PowerShell host the runner starts
};

// The system's own: Steam's registry value, the process runner and the
// PowerShell host named by the folders' environment. Made once.
std::shared_ptr<const GameSystem> system_game_system(const platform::Folders& folders);

// The install folder name and Steam app id of a game key: the first policy
// entry with that key, else "SCUM" and 513710.
struct GameLocation {
  std::string install_dir_name;
  uint32_t steam_app_id = 0;
};
GameLocation game_location(const std::optional<Policy>& policy, const std::string& key);
// The first policy entry with the key, when a policy is held.
std::optional<GameEntry> selected_game_entry(const std::optional<Policy>& policy, const std::string& key);

// Computes the selected game's status afresh and stores each step with
// set_game_status; the file check runs on the blocking pool.
void status_refresh(App& app, const GameSystem& system);
// The same with the system's own Steam lookups.
void status_refresh(App& app);

// Stores the status when it belongs to the selected game; sends `state` when
// its state word or folder changed.
void set_game_status(App& app, GameStatus status);

// Loads the hash cache once, then refreshes for ever, 60 s apart. Ends only
// at program exit.
void status_watcher(App& app, std::shared_ptr<const GameSystem> system, std::stop_token stop);

// Setup hook: starts status_watcher as a detached task for the life of the program.
void start_status_watcher(App& app, std::shared_ptr<const GameSystem> system);
void start_status_watcher(App& app);

// Setup hook, before the heartbeat starts: loads launch.json of the launcher's
// roaming folder into Inner with its path; with no such folder the tracker
// stays empty and the path absent.
void load_launch_file(App& app);

}  // namespace zorvik
