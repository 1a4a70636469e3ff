#include "app/overlays.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace zorvik {

Features current_features(App& app) { return *app.features_on.lock(); }

uint32_t truncate_pixels(double value) {
  if (!(value > 0)) return 0;
  if (value >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(value);
}

int32_t saturate_to_int32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

PhonePlacement phone_placement(const Monitor& monitor) {
  const double s = monitor.scale_factor;
  const double logical_height = monitor.height / s;
  double z = std::min(std::clamp(logical_height / 1080.0, 0.6, 1.5), (logical_height - 120.0) / 580.0);
  z = std::max(z, 0.4);
  const uint32_t w = truncate_pixels(300.0 * z * s);
  const uint32_t h = truncate_pixels(580.0 * z * s);
  const int32_t m = static_cast<int32_t>(24.0 * s);
  PhonePlacement out;
  out.width = 300.0 * z;
  out.height = 580.0 * z;
  out.zoom = z;
  out.x = monitor.x + static_cast<int32_t>(monitor.width) - static_cast<int32_t>(w) - m;
  out.y = monitor.y + static_cast<int32_t>(monitor.height) - static_cast<int32_t>(h) - 3 * m;
  return out;
}

void place_phone_window(App& app) {
  Shell* shell = window_shell(app);
  if (shell == nullptr || !shell->has_window("phone")) return;
  auto monitor = shell->current_monitor("phone");
  if (!monitor) monitor = shell->primary_monitor("phone");
  if (!monitor || !*monitor) return;
  const Monitor& m = **monitor;
  {
    auto stored = app.phone_monitor.lock();
    const PhoneMonitor seen{m.width, m.height, m.scale_factor};
    if (*stored == seen) return;
    *stored = seen;
  }
  const PhonePlacement p = phone_placement(m);
  (void)shell->set_size_logical("phone", p.width, p.height);
  (void)shell->set_zoom("phone", p.zoom);
  (void)shell->set_position("phone", p.x, p.y);
}

void phone_show(App& app, bool visible, bool focus) {
  Shell* shell = window_shell(app);
  if (shell == nullptr || !shell->has_window("phone")) return;
  if (visible && current_features(app).phone) {
    place_phone_window(app);
    (void)shell->show("phone");
    if (focus) (void)shell->set_focus("phone");
    return;
  }
  (void)shell->hide("phone");
}

void map_toggle(App& app) {
  Shell* shell = window_shell(app);
  if (shell == nullptr || !shell->has_window("map")) return;
  if (shell->is_visible("map").value_or(false)) {
    (void)shell->hide("map");
    app.events.emit_to("map", "map-hidden", "null");
    return;
  }
  if (current_features(app).map) {
    (void)shell->show("map");
    (void)shell->set_focus("map");
    app.events.emit_to("map", "map-shown", "null");
  } else {
    (void)shell->hide("map");
    app.events.emit_to("map", "map-hidden", "null");
  }
}

void notify_hide(App& app) {
  Shell* shell = window_shell(app);
  if (shell == nullptr || !shell->has_window("notify")) return;
  (void)shell->hide("notify");
}

void isle_hud_edit(App& app, bool on) {
  app.isle_hud_edit = on;
  Shell* shell = window_shell(app);
  if (shell == nullptr || !shell->has_window("islehud")) return;
  (void)shell->set_ignore_cursor_events("islehud", !on);
  if (on) {
    (void)shell->set_focusable("islehud", true);
    (void)shell->show("islehud");
    (void)shell->set_focus("islehud");
  } else {
    (void)shell->set_focusable("islehud", false);
  }
  const char* payload = on ? "true" : "false";
  app.events.emit_to("islehud", "hud-edit", payload);
  app.events.emit_to("main", "hud-edit", payload);
}

void tell_page_its_state(App& app, const std::string& label) {
  Shell* shell = window_shell(app);
  if (shell == nullptr || !shell->has_window(label)) return;
  // A new page starts as a page told nothing: out of the edit mode, hidden,
  // without an update's status; only what differs is told.
  const bool editing = app.isle_hud_edit.load();
  if (label == "main") {
    if (editing) app.events.emit_to("main", "hud-edit", "true");
    if (auto status = *app.update_status.lock()) app.events.emit_to("main", "update-status", *status);
  } else if (label == "map") {
    if (shell->is_visible("map").value_or(false)) app.events.emit_to("map", "map-shown", "null");
  } else if (label == "islehud") {
    if (editing) app.events.emit_to("islehud", "hud-edit", "true");
    if (app.hud_shown.load()) app.events.emit_to("islehud", "hud-shown", "null");
  } else if (label == "notify") {
    // The toasts that came while the page loaded are shown now (in a window
    // hidden meanwhile, not at all); those shown when the page before it
    // went are not shown again, and without new ones the window hides.
    std::vector<std::string> toasts = std::exchange(*app.held_toasts.lock(), {});
    if (shell->is_visible("notify").value_or(false)) {
      if (toasts.empty()) notify_hide(app);
      for (const std::string& toast : toasts) app.events.emit_to("notify", "notify", toast);
    }
  } else if (label == "phone") {
    // The handset's page shows and hides its window itself and starts put
    // away: a window left shown would hold a handset its page does not know
    // it shows (the hotkey then opens it rather than putting it away). A call
    // ringing shows it again at the page's first poll.
    if (shell->is_visible("phone").value_or(false)) (void)shell->hide("phone");
  }
}

}  // namespace zorvik
