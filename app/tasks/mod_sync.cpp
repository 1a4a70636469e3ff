#include "app/tasks/mod_sync.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <map>
#include <mutex>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "app/command_error.h"
#include "app/settings.h"
#include "core/games/game_ini.h"
#include "core/games/game_language.h"
#include "core/mods/culture.h"
#include "core/mods/file_ops.h"
#include "core/mods/install.h"
#include "core/mods/paths.h"
#include "core/mods/plan.h"
#include "core/mods/ready.h"
#include "core/scan/text.h"
#include "core/steam/steam.h"
#include "core/util/json_record.h"
#include "platform/steam_registry.h"
#include "zorvik/build_config.h"

namespace zorvik {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWaitingText = "Thoát game để cập nhật mod.";

std::string_view list_path(std::string_view game) {
  return game == kIsleKey ? "/launcher/mods?game=theisle" : "/launcher/mods";
}

ModsStatus status_of(std::string state, std::vector<ModView> rows, std::optional<std::string> current = std::nullopt,
                     std::optional<uint8_t> percent = std::nullopt, std::optional<std::string> detail = std::nullopt) {
  return ModsStatus{std::move(state), std::move(rows), std::move(current), percent, std::move(detail)};
}

// Ids of the pass, looked up once per row of every publication.
using IdSet = std::unordered_set<std::string_view>;

std::mutex probe_mutex;
ModsStatusProbe status_probe;

ModsStatusProbe current_probe() {
  std::lock_guard lock(probe_mutex);
  return status_probe;
}

// Stores the status and sends its text. Stores and their events keep one
// order under the App's mods status lock; the Inner lock is held only for the
// store, never while the sink works on the text (the window shells check and
// copy it, a long list's text is hundreds of kilobytes), so the commands and
// loops that read Inner do not wait for the send.
// Answers the status it replaced, so that its rows are freed (or used again)
// outside the locks' short steps.
ModsStatus store_mods_status(App& app, std::string_view game, ModsStatus status, const std::string& text) {
  std::lock_guard order(app.mods_status_mutex);
  ModsStatus replaced;
  {
    auto inner = app.inner->lock();
    replaced = std::exchange(game == kIsleKey ? inner->isle_mods : inner->scum_mods, std::move(status));
  }
  app.events.emit(game == kIsleKey ? "isle-mods-status" : "mods-status", text);
  return replaced;
}

// Whether two rows are the same but for `installed`.
bool same_row(const ModView& a, const ModView& b) {
  return a.size == b.size && a.optional == b.optional && a.enabled == b.enabled && a.id == b.id &&
         a.name == b.name && a.description == b.description && a.version == b.version && a.kind == b.kind;
}

// The rows of one pass, with each row's text in both forms (installed or
// not), written once. Each publication of the pass sets the installed flags
// on the rows that the previous publication stored (given back by the store
// that replaces them) instead of copying every row again, and keeps the
// joined text of the rows, rewriting only the rows whose flag changed. The
// text is the one serialize_mods_status writes.
class PassRows {
 public:
  PassRows(const std::vector<ModEntry>& mods, const std::vector<std::string>& optional_ids)
      : mods_(mods), rows_(mod_view_rows(mods, optional_ids, {})) {
    texts_.reserve(rows_.size());
    for (ModView& row : rows_) {
      row.installed = true;
      std::string installed = serialize_mod_view(row);
      row.installed = false;
      texts_.push_back({serialize_mod_view(row), std::move(installed)});
    }
  }

  void publish(App& app, std::string_view game, ModsStatus status,
               const std::function<bool(const ModEntry&)>& installed) {
    status.mods = take_rows();
    for (size_t i = 0; i < mods_.size(); ++i) status.mods[i].installed = installed(mods_[i]);
    if (auto probe = current_probe()) probe(game, status);
    update_joined(status.mods);
    // The status without rows, its rows put between the brackets of "mods"
    // (the key after "state", whose value is a fixed word).
    std::string frame =
        serialize_mods_status(ModsStatus{status.state, {}, status.current, status.percent, status.detail});
    constexpr std::string_view kEmptyRows = "\"mods\":[]";
    const size_t at = frame.find(kEmptyRows) + kEmptyRows.size() - 1;
    std::string text;
    text.reserve(frame.size() + joined_.size());
    text.append(frame, 0, at);
    text += joined_;
    text.append(frame, at);
    ModsStatus replaced = store_mods_status(app, game, std::move(status), text);
    spare_ = std::move(replaced.mods);
  }

 private:
  // The rows the last store gave back when they are this pass's rows (the
  // status replaced was this pass's previous one), else a fresh copy.
  std::vector<ModView> take_rows() {
    std::vector<ModView> rows = std::move(spare_);
    spare_.clear();
    bool ours = rows.size() == rows_.size();
    for (size_t i = 0; ours && i < rows.size(); ++i) ours = same_row(rows[i], rows_[i]);
    if (!ours) rows = rows_;
    return rows;
  }

  // Brings the joined row text in line with the rows' installed flags.
  void update_joined(const std::vector<ModView>& rows) {
    std::vector<size_t> changed;
    if (flags_.size() == rows.size()) {
      for (size_t i = 0; i < rows.size() && changed.size() <= kMaxRewrites; ++i)
        if (flags_[i] != rows[i].installed) changed.push_back(i);
    }
    if (flags_.size() != rows.size() || changed.size() > kMaxRewrites) {
      flags_.resize(rows.size());
      offsets_.resize(rows.size());
      joined_.clear();
      for (size_t i = 0; i < rows.size(); ++i) {
        flags_[i] = rows[i].installed;
        if (i > 0) joined_ += ',';
        offsets_[i] = joined_.size();
        joined_ += texts_[i][flags_[i] ? 1 : 0];
      }
      return;
    }
    for (size_t i : changed) {
      const std::string& before = texts_[i][flags_[i] ? 1 : 0];
      flags_[i] = rows[i].installed;
      const std::string& after = texts_[i][flags_[i] ? 1 : 0];
      joined_.replace(offsets_[i], before.size(), after);
      const ptrdiff_t shift = static_cast<ptrdiff_t>(after.size()) - static_cast<ptrdiff_t>(before.size());
      for (size_t j = i + 1; j < offsets_.size(); ++j) offsets_[j] = static_cast<size_t>(offsets_[j] + shift);
    }
  }

  // More changed rows than this and the text is written anew.
  static constexpr size_t kMaxRewrites = 16;

  const std::vector<ModEntry>& mods_;
  std::vector<ModView> rows_;  // installed false throughout
  std::vector<std::array<std::string, 2>> texts_;
  std::vector<ModView> spare_;
  std::string joined_;           // the rows' texts joined by ','
  std::vector<size_t> offsets_;  // where each row's text starts in joined_
  std::vector<bool> flags_;      // the installed flags joined_ was written with
};

// What an install fetches and writes: two entries with the same key install
// the same file at the same place (the digest's case does not matter).
using DownloadKey = std::tuple<ModKind, std::string, std::optional<std::string>, std::string, uint64_t, std::string,
                               std::string>;

DownloadKey download_key(const ModEntry& m) {
  return {m.kind, m.fileName, m.culture, ascii_lower(m.sha256), m.size, m.signature, m.url};
}

void emit_progress(App& app, const std::string& name, uint8_t percent) {
  nlohmann::json payload = nlohmann::json::object();
  payload["name"] = name;
  payload["percent"] = percent;
  std::string text;
  rec::write_json(text, payload);
  app.events.emit("mods-progress", text);
}

}  // namespace

std::optional<uint8_t> reinstall_mark_of(std::string_view game) {
  if (game == kScumKey) return 0;
  if (game == kIsleKey) return 1;
  return std::nullopt;
}

void set_mods_status_probe(ModsStatusProbe probe) {
  std::lock_guard lock(probe_mutex);
  status_probe = std::move(probe);
}

void set_mods_status(App& app, std::string_view game, ModsStatus status) {
  // The text of a long list is built before the lock: only the send and the
  // store happen under it, so that they keep their order.
  if (auto probe = current_probe()) probe(game, status);
  const std::string text = serialize_mods_status(status);
  ModsStatus replaced = store_mods_status(app, game, std::move(status), text);
}

std::optional<fs::path> find_game_dir(App& app, std::string_view game) {
  std::string folder_name = "The Isle";
  if (game != kIsleKey) {
    folder_name = "SCUM";
    auto inner = app.inner->lock();
    if (inner->policy) folder_name = inner->policy->game.installDirName;
  }
  auto steam = find_steam_path(*app.steam);
  if (!steam) return std::nullopt;
  return find_in_steam_libraries(*steam, folder_name);
}

void sync_game_culture(App& app, std::string_view game, const std::vector<ModEntry>& mods) {
  auto keys = culture_keys(game);
  if (!keys) return;
  auto file = app.settings_file();
  std::optional<std::string> wanted = wanted_culture(mods);
  nlohmann::json settings = load_settings(file);
  std::optional<std::string> applied = applied_culture(settings, keys->applied);
  if (wanted == applied) return;  // both none, or the same text
  auto ini = game == kIsleKey ? isle_settings_ini_path(app.folders) : scum_settings_ini_path(app.folders);
  if (!ini) return;
  std::optional<nlohmann::json> previous;
  std::optional<std::string_view> wanted_view, applied_view;
  if (wanted) wanted_view = *wanted;
  if (applied) applied_view = *applied;
  auto done = apply_culture_to_ini(*ini, wanted_view, applied_view, settings, keys->previous, previous);
  if (previous) save_settings(file, keys->previous, *previous);
  if (done) save_settings(file, keys->applied, wanted ? nlohmann::json(*wanted) : nlohmann::json(nullptr));
}

std::expected<void, std::string> mods_sync(App& app, std::string_view game, std::string_view release_key) {
  auto paths = game_paths_for(game);
  if (!paths) return std::unexpected("no mod synchronisation for " + std::string(game));
  ApiClient client = app.inner->lock()->client;

  auto reply = api_call<nlohmann::json>(client, "GET", list_path(game));
  if (!reply) return std::unexpected(command_error_text(reply.error()));
  auto list = mod_list_from_value(*reply);
  if (!list) return std::unexpected(list.error());
  std::vector<ModEntry> mods = std::move(list->mods);
  if (game == kIsleKey)
    std::erase_if(mods, [](const ModEntry& m) { return m.kind != ModKind::locres; });

  std::vector<std::string> optional_ids = load_optional_mods(app.settings_file());
  std::vector<ModEntry> wanted = select_wanted_mods(mods, optional_ids);
  PassRows pass_rows(mods, optional_ids);
  auto publish = [&](ModsStatus status, const std::function<bool(const ModEntry&)>& installed) {
    pass_rows.publish(app, game, std::move(status), installed);
  };

  auto game_dir = find_game_dir(app, game);
  if (!game_dir) {
    publish(status_of(wanted.empty() ? "ok" : "no_game", {}), [](const ModEntry&) { return false; });
    return {};
  }

  uint8_t mark = *reinstall_mark_of(game);
  bool forced = false;
  {
    auto inner = app.inner->lock();
    forced = std::find(inner->reinstall_marks.begin(), inner->reinstall_marks.end(), mark) !=
             inner->reinstall_marks.end();
  }
  auto clear_mark = [&] {
    auto inner = app.inner->lock();
    std::erase(inner->reinstall_marks, mark);
  };

  SyncPlan plan;
  try {
    plan = app.runtime.run_blocking([job = ModSyncJob{*game_dir, wanted, *paths, forced}]() mutable {
                         return run_mod_sync_blocking(std::move(job));
                       })
               .get();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("mod plan task failed: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("mod plan task failed"));
  }

  // First installed test: the id is a wanted mod's and among the plan's
  // installed ids. The ids passing it, and those of the mods installed in
  // this pass that are wanted, make up `in_place_ids`, so that each row's
  // test is one lookup.
  IdSet wanted_ids;
  for (const ModEntry& m : wanted) wanted_ids.insert(m.id);
  IdSet found_installed;
  for (const std::string& id : plan.installed_ids)
    if (wanted_ids.contains(id)) found_installed.insert(id);
  auto first_test = [&](const ModEntry& m) { return found_installed.contains(m.id); };

  if (plan.downloads.empty() && plan.removals.empty() && plan.paks_missing_sig.empty()) {
    clear_mark();
    bool running = app.inner->lock()->game_running;
    if (!running) sync_game_culture(app, game, wanted);
    publish(status_of("ok", {}), first_test);
    return {};
  }

  if (app.inner->lock()->game_running) {
    publish(status_of("waiting", {}, std::nullopt, std::nullopt, std::string(kWaitingText)), first_test);
    return {};
  }
  clear_mark();

  std::vector<std::string> failures;
  RemovalOutcome removed = remove_stale_files(*paths, *game_dir, plan.removals);
  for (const auto& [path, error] : removed.failures)
    failures.push_back("không xoá được " + path_text(path.filename()) + ": " + write_error_text(error));
  // Each signature copy once, however often the list names its pak.
  std::vector<std::string> missing_sigs;
  for (std::string& name : plan.paks_missing_sig)
    if (std::find(missing_sigs.begin(), missing_sigs.end(), name) == missing_sigs.end())
      missing_sigs.push_back(std::move(name));
  if (auto sigs = write_mod_sigs(*paths, *game_dir, missing_sigs); !sigs)
    failures.push_back("không ghi được file .sig vào thư mục game: " + write_error_text(sigs.error()));

  // Second installed test: the first, or the id was installed in this pass
  // and is a wanted mod's.
  IdSet in_place_ids = found_installed;
  auto second_test = [&](const ModEntry& m) { return in_place_ids.contains(m.id); };
  ModProgress progress = [&app](const std::string& name, uint8_t percent) { emit_progress(app, name, percent); };
  // A list may name one file many times: each distinct file is installed
  // once, and an entry of a file already tried in this pass takes that
  // outcome (its id counts as installed when the install succeeded; a
  // failure is told once).
  std::map<DownloadKey, bool> tried;
  for (const ModEntry& mod : plan.downloads) {
    auto [outcome, first] = tried.try_emplace(download_key(mod), false);
    if (first) {
      publish(status_of("syncing", {}, mod.name, uint8_t{0}), second_test);
      auto done = install_mod(client, *paths, *game_dir, mod, release_key, progress);
      outcome->second = done.has_value();
      if (!done) failures.push_back(mod.name + ": " + install_failure_text(done.error()));
    }
    if (outcome->second && wanted_ids.contains(mod.id)) in_place_ids.insert(mod.id);
  }

  std::vector<ModEntry> in_place;
  for (const ModEntry& m : wanted)
    if (second_test(m)) in_place.push_back(m);
  sync_game_culture(app, game, in_place);

  if (failures.empty()) {
    publish(status_of("ok", {}), second_test);
  } else {
    std::string detail;
    for (size_t i = 0; i < failures.size(); ++i) {
      if (i > 0) detail += "; ";
      detail += failures[i];
    }
    publish(status_of("error", {}, std::nullopt, std::nullopt, std::move(detail)), second_test);
  }
  return {};
}

void mods_sync_loop(App& app, const std::string& release_key, std::stop_token stop) {
  std::shared_ptr<Signal> wake = app.inner->lock()->mods_sync_now;
  std::mutex mutex;
  std::condition_variable stopped;
  // Program exit ends the waits at once.
  std::stop_callback on_stop(stop, [&] {
    { std::lock_guard lock(mutex); }
    stopped.notify_all();
    wake->raise();
  });
  {
    std::unique_lock lock(mutex);
    app.clock.wait_until(lock, stopped, app.clock.now() + kModSyncFirstDelay, [&] { return stop.stop_requested(); });
  }
  while (!stop.stop_requested()) {
    for (std::string_view game : {kScumKey, kIsleKey}) {
      if (stop.stop_requested()) return;
      auto done = mods_sync(app, game, release_key);
      if (!done) {
        ModsStatus copy;
        {
          auto inner = app.inner->lock();
          copy = game == kIsleKey ? inner->isle_mods : inner->scum_mods;
        }
        copy.state = "error";
        copy.detail = done.error();
        copy.current.reset();
        copy.percent.reset();
        set_mods_status(app, game, std::move(copy));
      }
    }
    if (stop.stop_requested()) return;
    wake->wait_for(app.clock, kModSyncInterval);
  }
}

void start_mods_sync_loop(App& app) { start_mods_sync_loop(app, build::kReleaseKeyBase64); }

void start_mods_sync_loop(App& app, std::string release_key) {
  app.runtime.spawn_detached(
      [&app, key = std::move(release_key)](std::stop_token stop) { mods_sync_loop(app, key, stop); });
}

}  // namespace zorvik
