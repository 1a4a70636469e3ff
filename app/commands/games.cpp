/*
 * Switches the selected game, refreshes its status, asks Steam to verify its files, and repairs
 * EAC by running its setup, clearing its cache and ending with that same verification. The shared
 * state is App's Inner, read and changed under its lock; commands that do slow work copy out what
 * they need and release it first. select_game posts status_refresh as a task and answers at once
 * with a snapshot, while recheck runs it to the end before raising heartbeat_now.
 */
#include "app/commands/games.h"

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "app/snapshot.h"
#include "core/games/eac_repair.h"
#include "core/steam/steam.h"
#include "core/util/links.h"
#include "core/util/path_text.h"
#include "platform/folders.h"

namespace zorvik {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGameRunningText = "Thoát hẳn game rồi mới sửa EAC.";
constexpr std::string_view kNoEntryText = "Chưa chọn game.";
constexpr std::string_view kNoSetupText =
    "Thư mục game thiếu bộ cài EAC: Steam sẽ tải lại khi kiểm tra file.";
constexpr std::string_view kSetupDoneText = "Trình cài EAC chạy xong.";
constexpr std::string_view kDeclinedText = "Cần bấm Yes ở hộp quyền Administrator thì mới sửa được EAC.";
constexpr std::string_view kCacheDeletedText = "Đã xoá cache EAC.";
constexpr std::string_view kVerifyingText = "Steam đang kiểm tra file game: chờ xong rồi bấm Vào game.";

std::string folder_not_found_text(const std::string& name) {
  return "Không tìm thấy thư mục " + name + " trong thư viện Steam.";
}

CommandResult fail(std::string text) {
  return std::unexpected(std::move(text));
}

// With no system given, the default is asked for on each command call. Callers dereference the
// returned pointer within one full expression, so the temporary outlives the command it is passed
// to.
std::shared_ptr<const GameSystem> system_or_default(App& app,
                                                    const std::shared_ptr<const GameSystem>& system) {
  return system ? system : system_game_system(app.folders);
}

}  // namespace

CommandResult select_game(App& app, const Call& call, std::shared_ptr<const GameSystem> system) {
  auto key = take_arg<std::string>(call, "key");
  if (!key) return std::unexpected(key.error());
  auto inner = app.inner->lock();
  // Choosing the game that is already selected keeps its status and posts no refresh, but still
  // answers a snapshot.
  if (*key != inner->selected_game) {
    // Replacing the status at once keeps the snapshot below from showing the earlier game's state
    // under the new key.
    inner->game_status = new_game_status(kGameIdle, *key);
    // Posted under the lock: the refresh's first step waits for it and so sees the new key.
    app.runtime.post_task([&app, system = std::move(system)] { status_refresh(app, *system); });
  }
  inner->selected_game = *key;
  // The lock is still held, so the key and the status in the snapshot belong together. The false
  // turns parse exceptions off: text that didn't parse would give a discarded value instead of a
  // throw.
  auto snapshot =
      nlohmann::json::parse(serialize_status_snapshot(build_status_snapshot(*inner)), nullptr, false);
  return snapshot;
}

CommandResult recheck(App& app, const GameSystem& system) {
  bool hashing = false;
  {
    auto inner = app.inner->lock();
    // Copied out because status_refresh takes the lock itself and so must be called after this
    // block ends.
    hashing = inner->game_status.state == kGameHashing;
  }
  if (!hashing) status_refresh(app, system);
  {
    // Raised after the refresh so that the heartbeat can find the new status, and also when
    // hashing made the refresh unnecessary to start.
    auto inner = app.inner->lock();
    inner->heartbeat_now->raise();
  }
  return nullptr;
}

CommandResult verify_game(App& app) {
  uint32_t app_id = kDefaultSteamAppId;
  {
    auto inner = app.inner->lock();
    if (auto entry = selected_game_entry(inner->policy, inner->selected_game)) app_id = entry->steamAppId;
  }
  if (auto opened = app.links.open_link(std::string(kSteamValidatePrefix) + std::to_string(app_id));
      !opened) {
    return fail(std::move(opened.error()));
  }
  return nullptr;
}

// The checks that can refuse come first, so nothing on the machine is touched until the game is
// closed, its entry is known and its folder is found. After that a missing or failing setup only
// adds a line to the report, and the later steps still run.
CommandResult eac_repair(App& app, const GameSystem& system) {
  bool running = false;
  std::optional<GameEntry> entry;
  {
    auto inner = app.inner->lock();
    running = inner->game_running;
    entry = selected_game_entry(inner->policy, inner->selected_game);
  }
  if (running) return fail(std::string(kGameRunningText));
  if (!entry) return fail(std::string(kNoEntryText));

  std::optional<fs::path> folder;
  // No Steam lookup, no Steam path and no matching library folder all end in the same answer,
  // naming the game.
  if (system.steam) {
    if (auto steam = find_steam_path(*system.steam))
      folder = find_in_steam_libraries(*steam, entry->installDirName);
  }
  if (!folder) return fail(folder_not_found_text(entry->name));

  std::vector<std::string> report;
  if (auto setup = find_eac_setup(*folder)) {
    ElevatedOutcome outcome;
    // An exception from the pool ends the repair, whereas an error the installer run reports as
    // its outcome doesn't.
    try {
      auto scripts = system.scripts;
      auto powershell = system.powershell;
      outcome = app.runtime
                    .run_blocking([scripts, powershell, setup = *setup] {
                      return run_elevated_installer(*scripts, powershell, setup);
                    })
                    .get();
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    // Cancelled is the one outcome that returns here, before the cache is deleted or Steam is
    // asked. A nonzero exit code is reported with its number and the repair goes on.
    switch (outcome.kind) {
      case ElevatedOutcome::Kind::Exit:
        report.push_back(outcome.exit_code == 0
                             ? std::string(kSetupDoneText)
                             : "Trình cài EAC thoát với mã " + std::to_string(outcome.exit_code) + ".");
        break;
      case ElevatedOutcome::Kind::Cancelled:
        return fail(std::string(kDeclinedText));
      case ElevatedOutcome::Kind::Error:
        report.push_back("Trình cài EAC lỗi: " + outcome.message + ".");
        break;
    }
  } else {
    report.emplace_back(kNoSetupText);
  }

  // Without APPDATA the step is skipped. The error_code form makes a missing folder read as false
  // instead of throwing, and the report mentions the cache only when remove_tree succeeded.
  if (auto appdata = app.folders.environment("APPDATA")) {
    const fs::path cache = path_from_utf8(*appdata) / "EasyAntiCheat";
    std::error_code ec;
    // A link or junction inside (or the cache folder itself being one) is
    // deleted itself: what it leads to is never emptied.
    if (fs::is_directory(cache, ec) && remove_tree(cache)) report.emplace_back(kCacheDeletedText);
  }

  // When the link can't be opened, the answer is that error alone, without the report lines
  // gathered so far.
  if (auto opened =
          app.links.open_link(std::string(kSteamValidatePrefix) + std::to_string(entry->steamAppId));
      !opened) {
    return fail(std::move(opened.error()));
  }
  report.emplace_back(kVerifyingText);

  // A setup exit code of 0 and a deleted cache give three sentences in one text, separated by
  // single spaces.
  std::string text;
  for (std::size_t i = 0; i < report.size(); ++i) {
    if (i > 0) text += ' ';
    text += report[i];
  }
  return nlohmann::json(text);
}

// A null `system` is accepted here and resolved when a command runs, because App isn't available
// at registration.
void register_game_commands(CommandTable& table, std::shared_ptr<const GameSystem> system) {
  table.add("select_game", CommandKind::Task, [system](App& app, const Call& call) {
    return select_game(app, call, system_or_default(app, system));
  });
  table.add("recheck", CommandKind::Task,
            [system](App& app, const Call&) { return recheck(app, *system_or_default(app, system)); });
  table.add("verify_game", CommandKind::Task, [](App& app, const Call&) { return verify_game(app); });
  table.add("eac_repair", CommandKind::Task,
            [system](App& app, const Call&) { return eac_repair(app, *system_or_default(app, system)); });
}

void register_game_commands(CommandTable& table) {
  register_game_commands(table, nullptr);
}

}  // namespace zorvik
