// Sign-in and the session: device-code login, token renewal, logout, the
// account, the policy and the heartbeat.
#include "tests/support/fake_service/fake_service.h"

namespace zorvik::fake {

using nlohmann::json;

ZORVIK_FAKE_SERVICE_AREA(session) {
  server.Post("/launcher/auth/start", [&state](const httplib::Request&, httplib::Response& res) {
    const std::string id = state.start_login();
    reply_json(res, json{{"loginId", id},
                         {"pollSecret", "secret-" + id},
                         {"userCode", "ZRV-" + id.substr(id.find('-') + 1)},
                         {"verifyUrl", state.base_url + "/verify?login=" + id},
                         {"expiresIn", 600},
                         {"interval", 2}});
  });
  server.Post("/launcher/auth/poll", [&state](const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    const std::string id = body.is_object() ? body.value("loginId", "") : "";
    const std::string status = state.poll_login(id);
    if (status == "expired") return reply_error(res, 410, "login expired");
    if (status == "pending") return reply_json(res, json{{"status", "pending"}});
    auto [access, refresh] = state.issue_session();
    reply_json(res, json{{"status", "approved"}, {"token", access}, {"refreshToken", refresh}});
  });
  auto renew = [&state](const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    const std::string token = body.is_object() ? body.value("refreshToken", "") : "";
    std::pair<std::string, std::string> renewed;
    const bool live = state.refresh(token, renewed);
    state.wait_while_renewals_held();
    if (!live) return reply_error(res, 401, "invalid refresh token");
    reply_json(res, json{{"token", renewed.first}, {"refreshToken", renewed.second}, {"expiresIn", 900}});
  };
  server.Post("/launcher/auth/refresh", renew);
  server.Post("/launcher/auth/upgrade", [&state](const httplib::Request& req, httplib::Response& res) {
    if (!require_session(state, req, res)) return;
    auto [access, refresh] = state.issue_session();
    reply_json(res, json{{"token", access}, {"refreshToken", refresh}, {"expiresIn", 900}});
  });
  server.Post("/launcher/logout", [&state](const httplib::Request& req, httplib::Response& res) {
    if (auto token = state.bearer_of(req)) state.end_session(*token);
    reply_json(res, json::object());
  });
  server.Get("/launcher/me", [&state](const httplib::Request& req, httplib::Response& res) {
    if (require_session(state, req, res)) reply_json(res, state.sample("me"));
  });
  server.Get("/launcher/policy", [&state](const httplib::Request& req, httplib::Response& res) {
    if (require_session(state, req, res)) reply_json(res, state.sample("policy"));
  });
  server.Post("/launcher/heartbeat", [&state](const httplib::Request& req, httplib::Response& res) {
    if (require_session(state, req, res)) reply_json(res, state.sample("heartbeat"));
  });
  server.Get("/verify", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><meta charset=utf-8><p>Đăng nhập đã được xác nhận (dịch vụ giả lập).</p>",
                    "text/html; charset=utf-8");
  });
}

}  // namespace zorvik::fake
