// The overlay windows: the phone's placement for its monitor, the map toggle,
// the island overlay's editing mode and the toast window's hide.
#include "app/overlays.h"

#include <algorithm>

#include "tests/app/overlays/overlays_fixture.h"

namespace zorvik {
namespace {

using test::OverlaysFixture;
using Calls = std::vector<std::string>;

// The calls addressed to one window, in order.
Calls calls_for(const test::FakeShell& shell, const std::string& label) {
  Calls out;
  for (const auto& c : shell.calls()) {
    const bool emit_to = c.rfind("emit_to " + label + " ", 0) == 0;
    const bool op = c.size() > label.size() && c.compare(c.size() - label.size() - 1, std::string::npos, " " + label) == 0;
    if (emit_to || op) out.push_back(c);
  }
  return out;
}

TEST(PhonePlacement, MonitorTable) {
  struct Case {
    Monitor monitor;
    double zoom;
    uint32_t physical_width, physical_height;
    int32_t x, y;
  };
  const Case cases[] = {
      {Monitor{.width = 1920, .height = 1080, .scale_factor = 1.0}, 1.0, 300, 580, 1596, 428},
      {Monitor{.width = 2560, .height = 1440, .scale_factor = 1.0}, 1440.0 / 1080, 400, 773, 2136, 595},
      {Monitor{.width = 1280, .height = 720, .scale_factor = 1.25}, 0.6, 225, 435, 1025, 195},
      // A monitor right of the primary one: its position is added.
      {Monitor{.width = 1920, .height = 1080, .x = 1920, .y = -200, .scale_factor = 1.0}, 1.0, 300, 580, 3516, 228},
      // 600 logical pixels high: the clamp's 0.6 (the height term is 0.83).
      {Monitor{.width = 1000, .height = 600, .scale_factor = 1.0}, 0.6, 180, 348, 796, 180},
      // 400: the height term (400 - 120) / 580; 300: the floor.
      {Monitor{.width = 800, .height = 400, .scale_factor = 1.0}, 280.0 / 580, 144, 280, 632, 48},
      {Monitor{.width = 600, .height = 300, .scale_factor = 1.0}, 0.4, 120, 232, 456, -4},
  };
  for (const auto& c : cases) {
    const PhonePlacement p = phone_placement(c.monitor);
    SCOPED_TRACE(std::to_string(c.monitor.width) + "x" + std::to_string(c.monitor.height));
    EXPECT_DOUBLE_EQ(p.zoom, c.zoom);
    EXPECT_DOUBLE_EQ(p.width, 300 * c.zoom);
    EXPECT_DOUBLE_EQ(p.height, 580 * c.zoom);
    EXPECT_EQ(truncate_pixels(p.width * c.monitor.scale_factor), c.physical_width);
    EXPECT_EQ(truncate_pixels(p.height * c.monitor.scale_factor), c.physical_height);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
  }
}

TEST_F(OverlaysFixture, PhoneIsPlacedOncePerMonitorSizeAndScale) {
  set_features(Features::all_on());
  shell.monitor = Monitor{.width = 2560, .height = 1440, .scale_factor = 1.0};
  phone_show(*app, true, true);
  EXPECT_EQ(calls_for(shell, "phone"),
            (Calls{"current_monitor phone", "set_size_logical 400.000000x773.333333 phone", "set_zoom 1.333333 phone",
                   "set_position 2136,595 phone", "show phone", "set_focus phone"}));

  // The same size and scale elsewhere on the desktop: no size, zoom or place.
  shell.clear_calls();
  shell.monitor = Monitor{.width = 2560, .height = 1440, .x = 2560, .scale_factor = 1.0};
  phone_show(*app, true, false);
  EXPECT_EQ(calls_for(shell, "phone"), (Calls{"current_monitor phone", "show phone"}));

  // Another scale places it again.
  shell.clear_calls();
  shell.monitor = Monitor{.width = 2560, .height = 1440, .scale_factor = 1.25};
  phone_show(*app, true, false);
  EXPECT_EQ(calls_for(shell, "phone").size(), 5u);
}

TEST_F(OverlaysFixture, PhoneSwitchOffOrNotVisibleHidesWithoutPlacing) {
  Features f = Features::all_on();
  f.phone = false;
  set_features(f);
  phone_show(*app, true, true);
  EXPECT_EQ(calls_for(shell, "phone"), (Calls{"hide phone"}));
  EXPECT_FALSE(app->phone_monitor.lock()->has_value());

  set_features(Features::all_on());
  shell.clear_calls();
  phone_show(*app, false, true);
  EXPECT_EQ(calls_for(shell, "phone"), (Calls{"hide phone"}));
}

TEST_F(OverlaysFixture, PhoneMonitorFallbacks) {
  // The window's monitor unknown: the primary monitor serves.
  shell.current_monitor_fails = true;
  shell.primary = Monitor{.width = 1920, .height = 1080, .scale_factor = 1.0};
  place_phone_window(*app);
  EXPECT_EQ(calls_for(shell, "phone"),
            (Calls{"current_monitor phone", "primary_monitor phone", "set_size_logical 300.000000x580.000000 phone",
                   "set_zoom 1.000000 phone", "set_position 1596,428 phone"}));

  // No monitor at all: nothing changes, and the stored monitor stays.
  shell.clear_calls();
  shell.current_monitor_fails = false;
  shell.monitor = std::nullopt;
  place_phone_window(*app);
  EXPECT_EQ(calls_for(shell, "phone"), (Calls{"current_monitor phone"}));
  EXPECT_EQ(*app->phone_monitor.lock(), (PhoneMonitor{1920, 1080, 1.0}));

  // Missing window: nothing at all.
  shell.clear_calls();
  shell.remove_window("phone");
  phone_show(*app, true, true);
  EXPECT_TRUE(shell.calls().empty());
}

TEST_F(OverlaysFixture, MapToggleTable) {
  struct Case {
    bool visible;
    bool visible_fails;
    bool map_on;
    Calls expected;
  };
  const Case cases[] = {
      {true, false, true, {"hide map", "emit_to map map-hidden null"}},
      {true, false, false, {"hide map", "emit_to map map-hidden null"}},  // the switch is not asked
      {false, false, true, {"show map", "set_focus map", "emit_to map map-shown null"}},
      {false, false, false, {"hide map", "emit_to map map-hidden null"}},
      {true, true, true, {"show map", "set_focus map", "emit_to map map-shown null"}},  // unknown counts as hidden
  };
  for (const auto& c : cases) {
    shell.visible_fails = false;
    (void)(c.visible ? shell.show("map") : shell.hide("map"));
    shell.visible_fails = c.visible_fails;
    shell.clear_calls();
    Features f = Features::all_on();
    f.map = c.map_on;
    set_features(f);
    map_toggle(*app);
    const Calls seen = calls_for(shell, "map");
    EXPECT_EQ(seen, c.expected) << "visible " << c.visible << " fails " << c.visible_fails << " map " << c.map_on;
  }
}

TEST_F(OverlaysFixture, IsleHudEditSwitchesInputAndTellsBothPages) {
  isle_hud_edit(*app, true);
  EXPECT_TRUE(app->isle_hud_edit.load());
  isle_hud_edit(*app, false);
  EXPECT_FALSE(app->isle_hud_edit.load());
  EXPECT_EQ(shell.calls(),
            (Calls{"set_ignore_cursor_events false islehud", "set_focusable true islehud", "show islehud",
                   "set_focus islehud", "emit_to islehud hud-edit true", "emit_to main hud-edit true",
                   "set_ignore_cursor_events true islehud", "set_focusable false islehud",
                   "emit_to islehud hud-edit false", "emit_to main hud-edit false"}));
  EXPECT_TRUE(*shell.is_visible("islehud")) << "leaving the editing mode does not hide it";

  // Without the window the flag is still stored and nothing is sent.
  shell.clear_calls();
  shell.remove_window("islehud");
  isle_hud_edit(*app, true);
  EXPECT_TRUE(app->isle_hud_edit.load());
  EXPECT_TRUE(shell.calls().empty());
}

TEST_F(OverlaysFixture, NotifyHideHidesOnlyTheToastWindow) {
  (void)shell.show("notify");
  notify_hide(*app);
  EXPECT_FALSE(*shell.is_visible("notify"));
  EXPECT_EQ(shell.calls(), (Calls{"show notify", "hide notify"}));
}

// A page loaded again starts from nothing: it is told what its window is in
// now, whatever it was told before (and not what it was told and is no more).
TEST_F(OverlaysFixture, APageThatLoadsIsToldItsWindowsStateNow) {
  struct Case {
    const char* what;
    std::string label;
    bool editing, hud_shown, map_visible, notify_visible;
    std::optional<std::string> update_status;
    Calls expected;  // all calls the load makes
  };
  const std::string ready = R"({"state":"ready","version":"1.2.0","detail":"r"})";
  const Case cases[] = {
      {"main at rest", "main", false, false, false, false, std::nullopt, {}},
      {"main while the overlay is edited", "main", true, false, false, false, std::nullopt,
       {"emit_to main hud-edit true"}},
      {"main with an update's status", "main", false, false, false, false, ready,
       {"emit_to main update-status " + ready}},
      {"the overlay edited", "islehud", true, false, false, false, std::nullopt, {"emit_to islehud hud-edit true"}},
      {"the overlay shown by its follower", "islehud", false, true, false, false, std::nullopt,
       {"emit_to islehud hud-shown null"}},
      {"the overlay hidden", "islehud", false, false, true, true, ready, {}},
      {"the map shown", "map", false, false, true, false, std::nullopt, {"emit_to map map-shown null"}},
      {"the map hidden", "map", true, true, false, true, ready, {}},
      {"the toast window shown: its toasts are gone", "notify", false, false, false, true, std::nullopt,
       {"hide notify"}},
      {"the toast window hidden", "notify", true, true, true, false, ready, {}},
      {"the phone", "phone", true, true, true, true, ready, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app->isle_hud_edit = c.editing;
    app->hud_shown = c.hud_shown;
    *app->update_status.lock() = c.update_status;
    (void)(c.map_visible ? shell.show("map") : shell.hide("map"));
    (void)(c.notify_visible ? shell.show("notify") : shell.hide("notify"));
    shell.clear_calls();
    tell_page_its_state(*app, c.label);
    EXPECT_EQ(shell.calls(), c.expected);
  }
  // The handset's page starts put away: its window shown is hidden with it.
  for (const bool phone_visible : {true, false}) {
    SCOPED_TRACE(phone_visible ? "the phone shown" : "the phone hidden");
    (void)(phone_visible ? shell.show("phone") : shell.hide("phone"));
    shell.clear_calls();
    tell_page_its_state(*app, "phone");
    EXPECT_EQ(shell.calls(), phone_visible ? Calls{"hide phone"} : Calls{});
  }
  // A window that is not there is told nothing.
  shell.remove_window("map");
  (void)shell.show("map");
  shell.clear_calls();
  tell_page_its_state(*app, "map");
  EXPECT_TRUE(shell.calls().empty());
}

}  // namespace
}  // namespace zorvik
