// The mod commands of the pages: each game's mod status, switching optional
// translations, a forced reinstall, and the compatibility gate of the
// selected game's installed build.
#include <algorithm>
#include <string>

#include "app/command_error.h"
#include "app/settings.h"
#include "app/tasks/mod_sync.h"
#include "core/mods/compat.h"
#include "core/mods/paths.h"
#include "core/util/json_record.h"

namespace zorvik {
namespace {

constexpr std::string_view kBadGameText = "Game không hợp lệ.";
constexpr std::string_view kGameRunningText = "Thoát game trước khi cài lại mod.";
constexpr std::string_view kNoFolderText = "Không tìm thấy thư mục game trong Steam.";

// Only the copy is made under the lock; the conversion to JSON works on that copy.
CommandResult mods_info(App& app, bool isle) {
  ModsStatus status;
  {
    auto inner = app.inner->lock();
    status = isle ? inner->isle_mods : inner->scum_mods;
  }
  return rec::to_value(status);
}

CommandResult mods_set_optional(App& app, const Call& call) {
  auto id = take_arg<std::string>(call, "id");
  if (!id) return std::unexpected(id.error());
  auto enabled = take_arg<bool>(call, "enabled");
  if (!enabled) return std::unexpected(enabled.error());
  auto file = app.settings_file();
  std::vector<std::string> ids = load_optional_mods(file);
  // Erasing first keeps an id from being listed twice. With [a, b], enabling a gives [b, a] and
  // disabling it gives [b]; disabling an id that isn't listed changes nothing.
  std::erase(ids, *id);
  if (*enabled) ids.push_back(*id);
  save_settings(file, "optionalMods", nlohmann::json(ids));
  // Raised after the save, so a sync woken by it reads the new list. The temporary lock lasts to
  // the end of this statement.
  app.inner->lock()->mods_sync_now->raise();
  return nullptr;
}

CommandResult mods_reinstall(App& app, const Call& call) {
  auto game = take_arg<std::string>(call, "game");
  if (!game) return std::unexpected(game.error());
  // Doubles as the check of the game key: a key without a mark is refused.
  auto mark = reinstall_mark_of(*game);
  if (!mark) return std::unexpected(std::string(kBadGameText));
  // The lock is held for this test only and taken again after the folder search, so the search
  // runs without it.
  if (app.inner->lock()->game_running) return std::unexpected(std::string(kGameRunningText));
  if (!find_game_dir(app, *game)) return std::unexpected(std::string(kNoFolderText));
  auto inner = app.inner->lock();
  // Repeated requests before the sync has handled a mark leave a single one. The mark is stored
  // before the signal is raised, both under the same lock.
  if (std::find(inner->reinstall_marks.begin(), inner->reinstall_marks.end(), *mark) == inner->reinstall_marks.end())
    inner->reinstall_marks.push_back(*mark);
  inner->mods_sync_now->raise();
  return nullptr;
}

CommandResult game_compat(App& app) {
  std::string game;
  std::optional<ApiClient> client;
  std::optional<std::string> build;
  {
    auto inner = app.inner->lock();
    game = inner->selected_game;
    client = inner->client;
    // The status can still describe another game; `build` then stays empty, so that game's build
    // isn't used to judge this one.
    if (inner->game_status.game == game) build = inner->game_status.build;
  }
  std::vector<ModEntry> mods;
  // Any other game sends no request and goes on to the report with an empty mod list. For these
  // two, a failed request or an unreadable list ends the command, so an empty list isn't mistaken
  // for a game without mods.
  if (game == kScumKey || game == kIsleKey) {
    auto reply = api_call<nlohmann::json>(*client, "GET",
                                          game == kIsleKey ? "/launcher/mods?game=theisle" : "/launcher/mods");
    if (!reply) return std::unexpected(command_error_text(reply.error()));
    auto list = mod_list_from_value(*reply);
    if (!list) return std::unexpected(list.error());
    mods = std::move(list->mods);
  }
  // The optional mods are read from the settings file on each call, so a switch just saved by
  // mods_set_optional counts.
  std::vector<CompatBundle> bundles = compat_report(game, mods, load_optional_mods(app.settings_file()));
  return game_compat_answer(game, bundles, build);
}

}  // namespace

// Both status commands share mods_info; the flag picks the Isle's status or SCUM's.
void register_mod_commands(CommandTable& table) {
  table.add("mods_info", CommandKind::Task, [](App& app, const Call&) { return mods_info(app, false); });
  table.add("isle_mods_info", CommandKind::Task, [](App& app, const Call&) { return mods_info(app, true); });
  table.add("mods_set_optional", CommandKind::Task, mods_set_optional);
  table.add("mods_reinstall", CommandKind::Task, mods_reinstall);
  table.add("game_compat", CommandKind::Task, [](App& app, const Call&) { return game_compat(app); });
}

}  // namespace zorvik
