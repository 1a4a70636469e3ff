#include "app/tasks/game_status.h"

#include <chrono>
#include <exception>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "app/snapshot.h"
#include "core/api/policy_games.h"
#include "core/games/hash_cache.h"
#include "core/games/launch_tracker.h"
#include "core/steam/steam.h"
#include "platform/folders.h"

namespace zorvik {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr Duration kWatchPeriod = 60s;

}  // namespace

std::shared_ptr<const GameSystem> system_game_system(const platform::Folders& folders) {
  static const std::shared_ptr<const GameSystem> system = [&folders] {
    auto made = std::make_shared<GameSystem>();
    made->steam = platform::make_system_steam_registry(folders);
    made->scripts = platform::make_system_script_runner();
    made->powershell = platform::powershell_program(folders);
    return std::shared_ptr<const GameSystem>(std::move(made));
  }();
  return system;
}

std::optional<GameEntry> selected_game_entry(const std::optional<Policy>& policy, const std::string& key) {
  if (!policy) return std::nullopt;
  for (auto& entry : policy_games(*policy)) {
    if (entry.key == key) return entry;
  }
  return std::nullopt;
}

GameLocation game_location(const std::optional<Policy>& policy, const std::string& key) {
  if (auto entry = selected_game_entry(policy, key)) return {entry->installDirName, entry->steamAppId};
  return {std::string(kDefaultInstallDir), kDefaultSteamAppId};
}

void set_game_status(App& app, GameStatus status) {
  auto inner = app.inner->lock();
  if (status.game != inner->selected_game) return;  // overtaken by another selection
  const GameStatus& old = inner->game_status;
  const bool changed = status.state != old.state || status.folder != old.folder;
  inner->game_status = std::move(status);
  if (changed) emit_state(app, *inner);
}

void status_refresh(App& app, const GameSystem& system) {
  std::string key;
  GameLocation location;
  bool already_ready = false;
  HashStoreHandle store;
  ScanPercentCell percent;
  {
    auto inner = app.inner->lock();
    key = inner->selected_game;
    location = game_location(inner->policy, key);
    already_ready = inner->game_status.state == kGameReady && inner->game_status.game == key;
    store = inner->hash_store;
    percent = inner->scan_percent;
  }

  std::optional<fs::path> folder;
  if (system.steam) {
    if (auto steam = find_steam_path(*system.steam))
      folder = find_in_steam_libraries(*steam, location.install_dir_name);
  }
  if (!folder) {
    set_game_status(app, new_game_status(kGameNoGame, key));
    return;
  }
  if (!has_file_check(key)) {
    set_game_status(app, new_game_status(kGameNone, key, folder));
    return;
  }
  auto build = read_app_build(*folder, location.steam_app_id);
  if (!build) {
    set_game_status(app, new_game_status(kGameUpdating, key, folder));
    return;
  }
  if (!already_ready) set_game_status(app, new_game_status(kGameHashing, key, folder));

  const auto cache = game_hashes_path(app.folders);
  std::vector<HashedFile> rows;
  try {
    EventSink& events = app.events;
    rows = app.runtime
               .run_blocking([&events, key, folder = *folder, store, percent, cache, stop = app.runtime.stop_token()] {
                 return run_gamefile_check_blocking(
                     [&events](uint8_t p) { events.emit("gamefiles-progress", std::to_string(p)); }, key,
                     folder, store, percent, cache, stop);
               })
               .get();
  } catch (const std::exception&) {
    rows.clear();  // the job ended abnormally: no rows this time, the next refresh checks again
  }
  // The program is ending: the check was cut short, its rows are incomplete.
  if (app.runtime.stop_requested()) return;

  GameStatus ready = new_game_status(kGameReady, key, folder);
  ready.files = std::move(rows);
  ready.build = std::move(build);
  set_game_status(app, std::move(ready));
}

void status_refresh(App& app) {
  status_refresh(app, *system_game_system(app.folders));
}

void status_watcher(App& app, std::shared_ptr<const GameSystem> system, std::stop_token stop) {
  if (auto cache = game_hashes_path(app.folders)) {
    HashStoreHandle store;
    {
      auto inner = app.inner->lock();
      store = inner->hash_store;
    }
    HashStore loaded;
    try {
      loaded = app.runtime.run_blocking([path = *cache] { return load_hash_store(path); }).get();
    } catch (const std::exception&) {
      loaded = HashStore{};
    }
    std::lock_guard lock(store->mutex);
    store->store = std::move(loaded);
  }
  for (;;) {
    status_refresh(app, *system);
    if (!sleep_unless_stopped(app.clock, kWatchPeriod, stop)) return;
  }
}

void start_status_watcher(App& app, std::shared_ptr<const GameSystem> system) {
  app.runtime.spawn_detached(
      [&app, system = std::move(system)](std::stop_token stop) { status_watcher(app, system, stop); });
}

void start_status_watcher(App& app) {
  start_status_watcher(app, system_game_system(app.folders));
}

void load_launch_file(App& app) {
  auto settings = settings_path(app.folders);
  if (!settings) return;
  const fs::path path = settings->parent_path() / "launch.json";
  LaunchTracker tracker = load_launch_tracker(path);
  auto inner = app.inner->lock();
  inner->launch_tracker = std::move(tracker);
  inner->launch_file = path;
}

}  // namespace zorvik
