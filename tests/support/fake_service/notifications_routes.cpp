// The member's notifications: GET /launcher/notifications lists those of the
// last seven days, newest first; with ?after=N only those whose id is above N
// (what the launcher fetches after a heartbeat announced a newer one).
#include <charconv>

#include "tests/support/fake_service/fake_service.h"

namespace zorvik::fake {

using nlohmann::json;

ZORVIK_FAKE_SERVICE_AREA(notifications) {
  server.Get("/launcher/notifications", [&state](const httplib::Request& req, httplib::Response& res) {
    if (!require_session(state, req, res)) return;
    std::optional<int64_t> after;
    if (req.has_param("after")) {
      const std::string text = req.get_param_value("after");
      int64_t value = 0;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return reply_error(res, 400, "after must be a notification id");
      after = value;
    }
    json all = state.sample("notifications");
    json kept = json::array();
    if (all.is_object() && all.contains("notifications") && all["notifications"].is_array())
      for (const json& entry : all["notifications"]) {
        const bool newer = !after || (entry.contains("id") && entry["id"].is_number_integer() &&
                                      entry["id"].get<int64_t>() > *after);
        if (newer) kept.push_back(entry);
      }
    reply_json(res, json{{"notifications", kept}});
  });
}

}  // namespace zorvik::fake
