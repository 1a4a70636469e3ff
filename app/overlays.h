// The four overlay windows drawn over the game (phone, map, notify, islehud):
// shown, hidden, focused and placed here, never created or destroyed. Sizes
// are logical pixels, positions physical ones, and pixel values are
// truncated. Every window operation's error is dropped.
#pragma once

#include <optional>

#include "app/shell/shell.h"
#include "app/state.h"

namespace zorvik {

// The switches in force (a copy of FeaturesOn).
Features current_features(App& app);

void phone_show(App& app, bool visible, bool focus);
void map_toggle(App& app);
void notify_hide(App& app);
void isle_hud_edit(App& app, bool on);

// The page of window `label` has loaded, first or again: it starts from
// nothing, so it is told the state its window is in now, as the back end
// would have told it as that state came (main and the island overlay: the
// edit mode; the map: shown; the island overlay: shown by its follower;
// main: the self-update's status). A toast window shown when its page loads
// has lost its toasts, which are of their moment and are not shown again: it
// hides, as its page asks once its last toast has gone. The phone's page
// starts put away, so its window shown hides too. Event-loop thread.
void tell_page_its_state(App& app, const std::string& label);

// Sizes the phone window to its monitor and puts it in the bottom-right
// corner; does nothing while the monitor keeps its size and scale.
void place_phone_window(App& app);

// The phone window's geometry for a monitor: logical size, zoom and
// physical position.
struct PhonePlacement {
  double width = 0;
  double height = 0;
  double zoom = 1;
  int32_t x = 0;
  int32_t y = 0;
};
PhonePlacement phone_placement(const Monitor& monitor);

// A floating-point pixel value cut to whole pixels (negative values give 0).
uint32_t truncate_pixels(double value);

// A pixel position held in the signed 32-bit range.
int32_t saturate_to_int32(int64_t value);

}  // namespace zorvik
