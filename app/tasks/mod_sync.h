// The mod synchronisation of SCUM and The Isle: one background loop keeps the
// service's mods installed and verified in each game, publishes each game's
// mod status, and keeps the game's language in step with the installed
// translation. The mod commands (app/commands/mods.cpp) read the statuses and
// wake the loop.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "app/state.h"
#include "core/mods/records.h"

namespace zorvik {

// The loop's first pass comes this long after the start, the next ones after
// this interval or at once when mods_sync_now is raised.
inline constexpr Duration kModSyncFirstDelay = std::chrono::seconds(2);
inline constexpr Duration kModSyncInterval = std::chrono::seconds(600);

// Starts mods_sync_loop as a detached task (the setup hook calls this once),
// verifying mods with the build's release key.
void start_mods_sync_loop(App& app);
// The same with another release key (standard Base64), for tests.
void start_mods_sync_loop(App& app, std::string release_key);

// The loop itself: never ends but at program exit.
void mods_sync_loop(App& app, const std::string& release_key, std::stop_token stop);

// One game's pass ("scum" or "theisle"). The error is the text of a failed
// list call, an unreadable list or a failed plan task; everything else ends
// as a published status.
std::expected<void, std::string> mods_sync(App& app, std::string_view game, std::string_view release_key);

// Stores the game's status in Inner and then sends it (mods-status for SCUM,
// isle-mods-status for The Isle) to every window. Stores and their events
// keep one order under App::mods_status_mutex; Inner is locked for the store
// alone, and the text is written before any lock is taken.
void set_mods_status(App& app, std::string_view game, ModsStatus status);

// Called on the publishing thread with each status that set_mods_status or a
// pass of mods_sync publishes, its rows built and its text not yet written,
// before any lock is taken.
// None by default; tests set one to hold a publication at that point.
using ModsStatusProbe = std::function<void(std::string_view game, const ModsStatus& status)>;
void set_mods_status_probe(ModsStatusProbe probe);

// The game's install folder in the Steam libraries: "The Isle", or for SCUM
// the policy's installDirName when a policy is held, else "SCUM".
std::optional<std::filesystem::path> find_game_dir(App& app, std::string_view game);

// Sets the game's language to the first translation's culture, or restores
// the language the file had before the launcher's first change when none is
// left. Every failure is dropped.
void sync_game_culture(App& app, std::string_view game, const std::vector<ModEntry>& mods);

// The index of a game in Inner::reinstall_marks (0 SCUM, 1 The Isle).
std::optional<uint8_t> reinstall_mark_of(std::string_view game);

// Registers mods_info, isle_mods_info, mods_set_optional, mods_reinstall and
// game_compat (task commands; defined in app/commands/mods.cpp).
void register_mod_commands(CommandTable& table);

}  // namespace zorvik
