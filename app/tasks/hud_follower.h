// The island overlay follower: every 500 ms it lays `islehud` over The
// Isle's client area while the game is in front, shows and hides it with the
// game, switches the food shortcuts with it and installs the Alt+wheel zoom
// callback when it first shows it. It runs for the life of the program.
#pragma once

#include <cstdint>
#include <optional>

#include "app/dispatch.h"
#include "app/state.h"

namespace zorvik {

inline constexpr Duration kHudInterval = std::chrono::milliseconds(500);

// One follower's memory between cycles: the rectangle `islehud` was last
// moved and sized to (physical pixels).
class HudFollower {
 public:
  struct Rect {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
  };
  // One cycle (without its sleep).
  void cycle(App& app);
  const std::optional<Rect>& last_applied() const { return last_; }

 private:
  std::optional<Rect> last_;
};

// Starts the follower as a detached task on the App's clock.
void start_hud_task(App& app);

// The wheel callback of the mouse hook: while the overlay is shown, sends
// `hud-zoom` with the step to `islehud` and swallows the wheel event.
bool emit_hud_zoom(App& app, int32_t step);

// The command isle_hud_api: the overlay's map data, for the zones the page
// names when they are up to 40 hex digits.
CommandResult isle_hud_api(App& app, const Call& call);
std::string isle_hud_map_path(const std::optional<std::string>& zones);

}  // namespace zorvik
