/*
 * Puts a set of feature switches in force: shared state first, then the settings file, then the
 * hotkeys. Overlays switched off are hidden last, in a task posted to the shell.
 */
#include "app/features.h"

#include "app/hotkeys.h"
#include "app/settings.h"
#include "app/shell/shell.h"

namespace zorvik {

Features load_features(App& app) { return load_features(app.settings_file()); }

void apply_features(App& app, const Features& features) {
  *app.features_on.lock() = features;
  save_settings(app.settings_file(), "features", rec::to_value(features));
  // This reads the switches back from features_on, so the assignment above must come first.
  apply_saved_hotkeys(app);
  std::vector<std::string> hide;
  if (!features.map) hide.emplace_back("map");
  if (!features.phone) hide.emplace_back("phone");
  if (!features.notifications) hide.emplace_back("notify");
  if (hide.empty()) return;
  if (Shell* shell = window_shell(app)) {
    shell->post([shell, hide] {
      for (const auto& label : hide) (void)shell->hide(label);  // a missing window is skipped
    });
  }
}

}  // namespace zorvik
