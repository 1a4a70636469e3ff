#include "app/notifications.h"

#include <algorithm>
#include <limits>

#include "app/commands/community.h"
#include "app/overlays.h"
#include "app/settings.h"
#include "app/shell/shell.h"
#include "core/util/json_record.h"

namespace zorvik {

using nlohmann::json;

namespace {

// A JSON integer that fits a signed 64-bit integer.
std::optional<int64_t> as_int64(const json& value) {
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Clears the in-flight flag on every path that set it.
struct FetchingGuard {
  std::atomic<bool>& flag;
  ~FetchingGuard() { flag = false; }
};

}  // namespace

void notify_fetch_task(App& app, ApiClient client, const std::string& game, int64_t latest) {
  const auto file = app.settings_file();
  const json settings = load_settings(file);
  std::optional<int64_t> seen;
  if (auto it = settings.find("notifySeen"); it != settings.end()) seen = as_int64(*it);
  // Without a stored mark the launcher starts from the service's newest entry
  // and shows no backlog: it asks for that entry alone and marks it, unseen.
  // The mark is only ever set from entries received, never from `latest`
  // itself: a newest id beyond every real one would hide all that follow.
  // A newest id below the mark is a new start as well (an entry once carried
  // an id beyond every later one, or the service's ids began again after a
  // restore): a mark that no later id reaches would hide every notification.
  const bool new_start = !seen || latest < *seen;
  if (new_start ? latest <= 0 : *seen == latest) return;
  if (app.notify_fetching.exchange(true)) return;

  std::vector<json> entries;
  {
    FetchingGuard guard{app.notify_fetching};
    const int64_t after = new_start ? latest - 1 : *seen;
    auto reply = api_call<json>(client, "GET", "/launcher/notifications?after=" + std::to_string(after));
    if (!reply) return;
    if (auto it = reply->find("notifications"); reply->is_object() && it != reply->end() && it->is_array())
      entries.assign(it->begin(), it->end());
    std::optional<int64_t> max_id;
    for (const auto& entry : entries) {
      if (!entry.is_object()) continue;
      auto id = entry.find("id");
      if (id == entry.end()) continue;
      if (auto v = as_int64(*id)) max_id = std::max(max_id.value_or(*v), *v);
    }
    // Nor does the mark pass the service's newest: an entry with an absurd id
    // must not make every later notification look seen. Without an entry
    // that has an id, the mark stays and the next heartbeat asks again.
    if (max_id) {
      const int64_t mark = std::min(*max_id, latest);
      if (new_start || mark > *seen) save_settings(file, "notifySeen", mark);
    }
  }
  if (new_start) return;

  if (!entries.empty()) app.events.emit_to("main", "notify-new", std::to_string(entries.size()));
  const NotifySettings prefs = load_notify_settings(file);
  std::vector<json> kept;
  for (const auto& entry : entries)
    if (filter_notifications(entry, game, prefs)) kept.push_back(entry);
  if (!kept.empty()) show_notification(app, prefs, kept, game);
}

void start_notify_fetch(App& app, ApiClient client, std::string game, int64_t latest) {
  app.runtime.post_task([&app, client = std::move(client), game = std::move(game), latest] {
    notify_fetch_task(app, client, game, latest);
  });
}

bool filter_notifications(const json& entry, const std::string& game, const NotifySettings& settings) {
  if (entry.is_object()) {
    if (auto g = entry.find("game"); g != entry.end() && g->is_string() && g->get<std::string>() != game) return false;
  }
  if (settings.dnd) return false;
  std::string kind;
  if (entry.is_object())
    if (auto k = entry.find("kind"); k != entry.end() && k->is_string()) kind = k->get<std::string>();
  if (kind == "personal") return settings.personal;
  if (kind == "system") return settings.system;
  return settings.community;
}

ToastPlacement toast_placement(const Monitor& monitor, const std::string& corner) {
  const double s = monitor.scale_factor;
  const double z = std::clamp(monitor.height / s / 1080.0, 0.75, 1.5);
  // Whole pixels as the phone's placement cuts them; the corner arithmetic in
  // 64 bits, held in the position's range, so no monitor's values overflow it.
  const int64_t w = truncate_pixels(380.0 * z * s);
  const int64_t h = truncate_pixels(460.0 * z * s);
  const int64_t m = truncate_pixels(16.0 * s);
  const int64_t X = monitor.x, Y = monitor.y, W = monitor.width, H = monitor.height;
  ToastPlacement out;
  out.width = 380.0 * z;
  out.height = 460.0 * z;
  out.zoom = z;
  out.x = saturate_to_int32(ends_with(corner, "left") ? X + m : X + W - w - m);
  out.y = saturate_to_int32(corner.starts_with("bottom") ? Y + H - h - 4 * m : Y + m);
  return out;
}

void show_notification(App& app, const NotifySettings& settings, const std::vector<json>& entries,
                       const std::string& game) {
  Shell* shell = window_shell(app);
  if (shell == nullptr || !shell->has_window("notify")) return;
  if (auto monitor = shell->primary_monitor("notify"); monitor && *monitor) {
    const ToastPlacement p = toast_placement(**monitor, settings.corner);
    (void)shell->set_size_logical("notify", p.width, p.height);
    (void)shell->set_zoom("notify", p.zoom);
    (void)shell->set_position("notify", p.x, p.y);
  }
  (void)shell->set_ignore_cursor_events("notify", true);
  (void)shell->show("notify");
  json payload = json::object();
  payload["corner"] = settings.corner;
  payload["game"] = game;
  payload["items"] = json(entries);
  payload["seconds"] = settings.seconds;
  payload["sound"] = settings.sound;
  // A toast that comes while the toast window's page loads (again) would
  // reach no page and go with the load: it waits for the page, whose load
  // hands it over (tell_page_its_state). Decided on the event loop, where
  // the load is told, so that none falls between the two.
  auto give = [&app, shell, text = payload.dump(-1, ' ', false, json::error_handler_t::replace)] {
    if (shell->page_ready("notify"))
      app.events.emit_to("notify", "notify", text);
    else
      app.held_toasts.lock()->push_back(text);
  };
  if (shell->on_loop_thread())
    give();
  else
    shell->post(give);
}

void notify_test(App& app, const std::optional<std::string>& game) {
  const NotifySettings settings = load_notify_settings(app.settings_file());
  std::string g;
  if (game && game->size() <= 16 && std::all_of(game->begin(), game->end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    g = *game;
  const json entry = {{"body", "Thông báo sẽ hiện ở đây khi bạn đang chơi."},
                      {"createdAt", ""},
                      {"id", 0},
                      {"kind", "system"},
                      {"source", "test"},
                      {"title", "🔔 Thông báo thử"}};
  show_notification(app, settings, {entry}, g);
}

void register_notification_commands(CommandTable& table) {
  table.add("notify_get_settings", CommandKind::AtOnce, [](App& app, const Call&) -> CommandResult {
    return notify_settings_to_value(load_notify_settings(app.settings_file()));
  });
  table.add("notify_set_settings", CommandKind::AtOnce, [](App& app, const Call& call) -> CommandResult {
    auto settings = take_arg<NotifySettings>(call, "settings");
    if (!settings) return std::unexpected(settings.error());
    save_settings(app.settings_file(), "notify", notify_settings_to_value(*settings));
    return nullptr;
  });
  table.add("notify_test", CommandKind::AtOnce, [](App& app, const Call& call) -> CommandResult {
    auto game = take_arg<std::optional<std::string>>(call, "game");
    if (!game) return std::unexpected(game.error());
    notify_test(app, *game);
    return nullptr;
  });
  table.add("notify_history", CommandKind::Task,
            [](App& app, const Call&) -> CommandResult { return community_call(app, "GET", "/launcher/notifications"); });
}

}  // namespace zorvik
