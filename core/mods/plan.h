// The mod sync plan of one game: which of the service's mods are wanted, which
// are in place (size and SHA-256 of the installed file), what to download and
// what is left over from earlier installs. Planning only reads the disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/mods/paths.h"
#include "core/mods/records.h"

namespace zorvik {

// Every mod of the list except an optional translation whose id is not among
// the member's switched-on ids; list order kept.
std::vector<ModEntry> wanted_mods(const std::vector<ModEntry>& mods, const std::vector<std::string>& optional_ids);
std::vector<ModEntry> select_wanted_mods(const std::vector<ModEntry>& mods,
                                         const std::vector<std::string>& optional_ids);

// Names of the culture folders (sorted by byte value) that hold our marker
// file, are no links, have a valid culture name, and lie inside the game folder.
std::vector<std::string> marked_culture_dirs(const std::string& localization_folder,
                                             const std::filesystem::path& game_dir);

struct SyncPlan {
  std::vector<ModEntry> downloads;               // wanted mods to fetch, in wanted order
  std::vector<std::filesystem::path> removals;   // files to delete, sorted by path
  std::vector<std::string> installed_ids;        // wanted mods found in place, in list order
  std::vector<std::string> paks_missing_sig;     // installed paks without their signature copy
  size_t installed_count = 0;
};

SyncPlan plan_mod_sync(const GamePaths& paths, const std::filesystem::path& game_dir,
                       const std::vector<ModEntry>& wanted);
// As plan_mod_sync, but every installable wanted mod is downloaded again.
SyncPlan plan_mod_reinstall(const GamePaths& paths, const std::filesystem::path& game_dir,
                            const std::vector<ModEntry>& wanted);

// What one pass hands to the pool for blocking work.
struct ModSyncJob {
  std::filesystem::path game_dir;
  std::vector<ModEntry> wanted;
  GamePaths paths;
  bool forced = false;
};

SyncPlan run_mod_sync_blocking(ModSyncJob job);

}  // namespace zorvik
