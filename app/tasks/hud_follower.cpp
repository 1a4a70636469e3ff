#include "app/tasks/hud_follower.h"

#include <algorithm>

#include "app/commands/community.h"
#include "app/hotkeys.h"
#include "app/overlays.h"
#include "app/shell/shell.h"

namespace zorvik {

namespace {

constexpr std::string_view kHud = "islehud";
constexpr int32_t kMinFollowWidth = 320;
constexpr int32_t kMinFollowHeight = 240;

}  // namespace

void HudFollower::cycle(App& app) {
  Shell* shell = window_shell(app);
  if (shell == nullptr || !shell->has_window(kHud)) return;

  bool running = false;
  std::string game;
  std::vector<uint32_t> pids;
  {
    auto inner = app.inner->lock();
    running = inner->game_running;
    game = inner->selected_game;
    pids = inner->game_pids;
  }
  const bool editing = app.isle_hud_edit.load();
  const std::optional<platform::ForegroundWindow> front = app.foreground.foreground_window_rect();
  const bool game_in_front = front && std::find(pids.begin(), pids.end(), front->pid) != pids.end();

  if (game_in_front && front->width >= kMinFollowWidth && front->height >= kMinFollowHeight) {
    const Rect rect{front->x, front->y, front->width, front->height};
    if (last_ != rect) {
      (void)shell->unmaximize(kHud);
      (void)shell->set_position(kHud, rect.x, rect.y);
      (void)shell->set_size_physical(kHud, static_cast<uint32_t>(rect.width), static_cast<uint32_t>(rect.height));
      last_ = rect;
    }
  } else if (editing && !running) {
    if (last_) {
      (void)shell->maximize(kHud);
      last_.reset();
    }
  }

  const bool shown =
      editing || (running && current_features(app).isleMap && game == "theisle" && game_in_front);
  const bool visible = shell->is_visible(kHud).value_or(false);
  set_food_hotkeys(app, shown && !editing);

  if (shown && !visible) {
    app.mouse_hook.set_hud_zoom_mouse_callback([gate = app.hook_gate, handle = &app](int32_t step) {
      return gate->pass([&] { return emit_hud_zoom(*handle, step); }, false);
    });
    (void)shell->set_ignore_cursor_events(kHud, !editing);
    (void)shell->show(kHud);
    app.hud_shown = true;
    app.events.emit_to(kHud, "hud-shown", "null");
  } else if (!shown && visible) {
    (void)shell->hide(kHud);
    app.hud_shown = false;
    app.events.emit_to(kHud, "hud-hidden", "null");
  }
}

void start_hud_task(App& app) {
  app.runtime.spawn_detached([&app](std::stop_token stop) {
    HudFollower follower;
    while (sleep_unless_stopped(app.clock, kHudInterval, stop)) follower.cycle(app);
  });
}

bool emit_hud_zoom(App& app, int32_t step) {
  if (!app.hud_shown.load()) return false;
  app.events.emit_to(kHud, "hud-zoom", std::to_string(step));
  return true;
}

std::string isle_hud_map_path(const std::optional<std::string>& zones) {
  const std::string base = "/launcher/isle/map";
  if (!zones || zones->size() > 40) return base;
  for (char c : *zones)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return base;
  return base + "?zones=" + *zones;
}

CommandResult isle_hud_api(App& app, const Call& call) {
  auto zones = take_arg<std::optional<std::string>>(call, "zones");
  if (!zones) return std::unexpected(zones.error());
  return community_call(app, "GET", isle_hud_map_path(*zones));
}

}  // namespace zorvik
