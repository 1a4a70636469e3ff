// The community's public lists and the general forwards of the pages.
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
  server.Get("/launcher/tips", [&state](const httplib::Request& req, httplib::Response& res) {
    if (require_session(state, req, res)) reply_json(res, state.sample("tips"));
  });
  server.Post("/launcher/tips", [&state](const httplib::Request& req, httplib::Response& res) {
    if (!require_session(state, req, res)) return;
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) return reply_error(res, 400, "invalid body");
    json tips = state.sample("tips");
    if (body.contains("enabled") && body["enabled"].is_boolean()) tips["enabled"] = body["enabled"];
    reply_json(res, tips);
  });
}

}  // namespace zorvik::fake
