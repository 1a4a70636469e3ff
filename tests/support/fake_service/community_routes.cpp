// The community's public lists, the general forwards of the pages and the
// tips, whose on/off switch and read marks the service keeps per member.
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "tests/support/fake_service/fake_service.h"

namespace zorvik::fake {

using nlohmann::json;

namespace {
bool is_game_key(const std::string& key) {
  if (key.empty() || key.size() > 16) return false;
  for (char c : key)
    if (c < 'a' || c > 'z') return false;
  return true;
}

// What the member changed of the tips: the switch and the tips read.
struct TipsState {
  std::mutex mutex;
  std::optional<bool> enabled;
  std::set<std::string> seen;

  // The sample with the member's changes.
  json view(const ServiceState& state) {
    json tips = state.sample("tips");
    if (!tips.is_object()) return nullptr;
    std::lock_guard lock(mutex);
    if (enabled) tips["enabled"] = *enabled;
    if (tips.contains("tips") && tips["tips"].is_array())
      for (json& tip : tips["tips"])
        if (tip.is_object() && seen.contains(text_field(tip, "id"))) tip["seen"] = true;
    return tips;
  }
};
}  // namespace

ZORVIK_FAKE_SERVICE_AREA(community) {
  server.Get("/launcher/games", [&state](const httplib::Request&, httplib::Response& res) {
    reply_json(res, state.sample("games"));
  });
  server.Get("/launcher/server-status", [&state](const httplib::Request&, httplib::Response& res) {
    reply_json(res, state.sample("server-status"));
  });
  server.Get("/launcher/season", [&state](const httplib::Request&, httplib::Response& res) {
    reply_json(res, state.sample("season"));
  });
  for (const char* what : {"features", "rules"}) {
    server.Get(std::string("/launcher/") + what, [&state, what](const httplib::Request& req, httplib::Response& res) {
      const std::string game = req.get_param_value("game");
      if (!is_game_key(game)) return reply_error(res, 400, "Game không hợp lệ");
      json all = state.sample(what);
      if (!all.is_object() || !all.contains(game)) return reply_error(res, 404, "Không có dữ liệu cho game này");
      reply_json(res, all[game]);
    });
  }
  auto tips = std::make_shared<TipsState>();
  server.Get("/launcher/tips", [&state, tips](const httplib::Request& req, httplib::Response& res) {
    if (require_session(state, req, res)) reply_json(res, tips->view(state));
  });
  // {"enabled": true, false or null, "seen": a tip's id or null}: the switch
  // set and the tip marked read; the answer is the tips as they are now.
  server.Post("/launcher/tips", json_route([&state, tips](const httplib::Request& req, httplib::Response& res,
                                                          const json& body) {
    if (!require_session(state, req, res)) return;
    if (!body.is_object()) return reply_error(res, 400, "invalid body");
    const json enabled = body.value("enabled", json());
    const json seen = body.value("seen", json());
    if (!enabled.is_null() && !enabled.is_boolean()) return reply_error(res, 400, "enabled must be a boolean or null");
    if (!seen.is_null() && !seen.is_string()) return reply_error(res, 400, "seen must be a tip id or null");
    if (seen.is_string()) {
      bool known = false;
      for (const json& tip : tips->view(state).value("tips", json::array()))
        known = known || text_field(tip, "id") == seen.get<std::string>();
      if (!known) return reply_error(res, 404, "Không có mẹo này");
    }
    {
      std::lock_guard lock(tips->mutex);
      if (enabled.is_boolean()) tips->enabled = enabled.get<bool>();
      if (seen.is_string()) tips->seen.insert(seen.get<std::string>());
    }
    reply_json(res, tips->view(state));
  }));
}

}  // namespace zorvik::fake
