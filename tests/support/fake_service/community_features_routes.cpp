// The pages' community features behind the proxies, the radio, The Isle's
// section, and the skin viewer's files under /cdn/skinviewer/.
#include <fstream>
#include <sstream>

#include "tests/support/fake_service/fake_service.h"

namespace zorvik::fake {

using nlohmann::json;

namespace {

json body_of(const httplib::Request& request) {
  if (request.body.empty()) return nullptr;
  json value = json::parse(request.body, nullptr, false);
  return value.is_discarded() ? json(nullptr) : value;
}

// Answers the sample for every method of a feature's paths, echoing what a
// POST or DELETE sent; needs a session.
void serve_feature(httplib::Server& server, ServiceState& state, const std::string& pattern, const std::string& sample,
                   bool with_delete = false) {
  auto handler = [&state, sample](const httplib::Request& req, httplib::Response& res) {
    if (!require_session(state, req, res)) return;
    json reply = state.sample(sample);
    if (req.method != "GET") reply = json{{"ok", true}, {"path", req.path}, {"received", body_of(req)}};
    reply_json(res, reply);
  };
  server.Get(pattern, handler);
  server.Post(pattern, handler);
  if (with_delete) server.Delete(pattern, handler);
}

std::string content_type_of(const std::string& name) {
  if (name.ends_with(".png")) return "image/png";
  if (name.ends_with(".jpg")) return "image/jpeg";
  if (name.ends_with(".webp")) return "image/webp";
  return "model/gltf-binary";
}

}  // namespace

ZORVIK_FAKE_SERVICE_AREA(community_features) {
  serve_feature(server, state, R"(/launcher/stable)", "stable");
  serve_feature(server, state, R"(/launcher/alpha/(challenge|respond))", "stable");
  serve_feature(server, state, R"(/launcher/isle/gacha(/apply)?)", "gacha");

  // The Isle: one sample file with a member per endpoint.
  for (const char* name : {"species", "events", "dino"}) {
    server.Get(std::string("/launcher/isle/") + name, [&state, name](const httplib::Request& req, httplib::Response& res) {
      if (require_session(state, req, res)) reply_json(res, state.sample("isle")[name]);
    });
  }
  server.Get("/launcher/isle/shop", [&state](const httplib::Request& req, httplib::Response& res) {
    if (require_session(state, req, res)) reply_json(res, state.sample("isle")["shop"]);
  });
  server.Post("/launcher/isle/shop", [&state](const httplib::Request& req, httplib::Response& res) {
    if (!require_session(state, req, res)) return;
    json body = body_of(req);
    json shop = state.sample("isle")["shop"];
    for (const auto& item : shop["items"])
      if (body.is_object() && body.value("itemId", json()) == item["id"])
        return reply_json(res, json{{"ok", true}, {"order", {{"itemId", item["id"]}, {"status", "pending"}}}});
    reply_error(res, 404, "Không tìm thấy vật phẩm");
  });
  server.Get("/launcher/isle/deaths", [&state](const httplib::Request& req, httplib::Response& res) {
    if (!require_session(state, req, res)) return;
    json reply = state.sample("isle")["deaths"];
    reply["days"] = req.get_param_value("days");
    reply_json(res, reply);
  });
  server.Post("/launcher/isle/revive", [&state](const httplib::Request& req, httplib::Response& res) {
    if (!require_session(state, req, res)) return;
    json body = body_of(req);
    if (!body.is_object() || !body.contains("deathId")) return reply_error(res, 400, "Thiếu mã cái chết");
    reply_json(res, json{{"ok", true}, {"request", {{"deathId", body["deathId"]}, {"status", "pending"}}}});
  });
  server.Get("/launcher/isle/reports", [&state](const httplib::Request& req, httplib::Response& res) {
    if (require_session(state, req, res)) reply_json(res, state.sample("isle")["reports"]);
  });
  server.Post("/launcher/isle/report", [&state](const httplib::Request& req, httplib::Response& res) {
    if (!require_session(state, req, res)) return;
    json body = body_of(req);
    if (!body.is_object() || body.value("target", "").empty()) return reply_error(res, 400, "Thiếu người bị báo cáo");
    reply_json(res, json{{"ok", true}, {"reportId", 8}});
  });
  for (const char* name : {"leaderboards", "stats/me"}) {
    server.Get(std::string("/launcher/isle/") + name, [&state, name](const httplib::Request& req, httplib::Response& res) {
      if (!require_session(state, req, res)) return;
      json reply = state.sample("isle")[std::string(name) == "stats/me" ? "stats" : name];
      reply["days"] = req.get_param_value("days");
      reply_json(res, reply);
    });
  }
  server.Post("/launcher/isle/food", [&state](const httplib::Request& req, httplib::Response& res) {
    if (!require_session(state, req, res)) return;
    json body = body_of(req);
    const std::string dir = body.is_object() ? body.value("dir", "") : "";
    if (dir != "next" && dir != "prev") return reply_error(res, 400, "Hướng không hợp lệ");
    reply_json(res, json{{"ok", true}, {"dir", dir}});
  });

  // The skin viewer's files: no session, from data/skinviewer/.
  server.Get(R"(/cdn/skinviewer/([A-Za-z0-9_./-]+))", [&state](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    if (name.find("..") != std::string::npos) {
      res.status = 404;
      return;
    }
    std::ifstream in(state.data_dir() / "skinviewer" / name, std::ios::binary);
    if (!in) {
      res.status = 404;
      res.set_content("no such file", "text/plain");
      return;
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    res.set_content(bytes.str(), content_type_of(name));
  });
}

}  // namespace zorvik::fake
