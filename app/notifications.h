// The community's notifications: fetched after a heartbeat round when the
// service names a newer one than the stored `notifySeen`, counted to `main`,
// filtered by the member's preferences and shown as a toast in the `notify`
// window, in the chosen corner of the primary monitor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "app/shell/shell.h"
#include "app/state.h"
#include "core/ui_records/notify_settings.h"

namespace zorvik {

// Fetches the entries after `notifySeen` (at most one fetch at a time),
// moves `notifySeen` up to the highest id received (never beyond `latest`),
// sends `notify-new` and shows what the preferences let through. A first run
// (no `notifySeen`) asks only for the entry `latest` and marks it, showing
// nothing.
void notify_fetch_task(App& app, ApiClient client, const std::string& game, int64_t latest);

// Started by the heartbeat after a round: a task of its own, not awaited.
void start_notify_fetch(App& app, ApiClient client, std::string game, int64_t latest);

bool filter_notifications(const nlohmann::json& entry, const std::string& game, const NotifySettings& settings);

// The toast window's physical geometry on a monitor, and the zoom of its page.
struct ToastPlacement {
  double width = 0;  // logical
  double height = 0;
  double zoom = 1;
  int32_t x = 0;
  int32_t y = 0;
};
ToastPlacement toast_placement(const Monitor& monitor, const std::string& corner);

void show_notification(App& app, const NotifySettings& settings, const std::vector<nlohmann::json>& entries,
                       const std::string& game);

void notify_test(App& app, const std::optional<std::string>& game);

// notify_get_settings, notify_set_settings, notify_test (answered at once)
// and notify_history (a task).
void register_notification_commands(CommandTable& table);

}  // namespace zorvik
