// Sign-in and the session: device-code login, token renewal, logout, the
// account, the policy, the heartbeat, the Steam link and the access code.
#include "tests/support/fake_service/fake_service.h"

namespace zorvik::fake {

using nlohmann::json;

// Registers the session handlers on `server`, with `state` as the shared store behind nearly all
// of them. A sign-in runs from `start_login` through repeated polls to `issue_session`, and the
// access token it hands out is what `require_session` later checks on the member's routes. Renewal
// trades a refresh token for a new pair, and logout ends the session of the token sent. The
// handlers hold `state` by reference, so it has to live for as long as the server can call them.
ZORVIK_FAKE_SERVICE_AREA(session) {
  server.Post("/launcher/auth/start", json_route([&state](const httplib::Request&, httplib::Response& res, const json&) {
    const auto [id, secret] = state.start_login();
    // The user code is the part of the id after its first dash: an id `login-42` gives `ZRV-42`.
    // An id without a dash is used whole, because `npos + 1` wraps to 0.
    reply_json(res, json{{"loginId", id},
                         {"pollSecret", secret},
                         {"userCode", "ZRV-" + id.substr(id.find('-') + 1)},
                         {"verifyUrl", state.base_url + "/verify?login=" + id},
                         {"expiresIn", 600},
                         {"interval", 2}});
  }));
  server.Post("/launcher/auth/poll", json_route([&state](const httplib::Request&, httplib::Response& res, const json& body) {
    const std::string id = text_field(body, "loginId");
    // A status other than the three tested below counts as approved, so a new status needs its own
    // branch before `issue_session`.
    const std::string status = state.poll_login(id, text_field(body, "pollSecret"));
    if (status == "expired") return reply_error(res, 410, "login expired");
    if (status == "refused") return reply_error(res, 403, "invalid poll secret");
    if (status == "pending") return reply_json(res, json{{"status", "pending"}});
    auto [access, refresh] = state.issue_session();
    reply_json(res, json{{"status", "approved"}, {"token", access}, {"refreshToken", refresh}});
  }));
  auto renew = json_route([&state](const httplib::Request&, httplib::Response& res, const json& body) {
    const std::string token = text_field(body, "refreshToken");
    std::pair<std::string, std::string> renewed;
    // The renewal is decided before the wait, so a held reply carries the outcome from when the
    // request came in; a refusal is held just the same.
    const bool live = state.refresh(token, renewed);
    state.wait_while_renewals_held();
    if (!live) return reply_error(res, 401, "invalid refresh token");
    reply_json(res, json{{"token", renewed.first}, {"refreshToken", renewed.second}, {"expiresIn", 900}});
  });
  server.Post("/launcher/auth/refresh", renew);
  server.Post("/launcher/auth/upgrade", json_route([&state](const httplib::Request& req, httplib::Response& res, const json&) {
    if (!require_session(state, req, res)) return;
    auto [access, refresh] = state.issue_session();
    reply_json(res, json{{"token", access}, {"refreshToken", refresh}, {"expiresIn", 900}});
  }));
  server.Post("/launcher/logout", json_route([&state](const httplib::Request& req, httplib::Response& res, const json&) {
    // A request without a token gets the same empty object, so logging out needs no live session.
    if (auto token = state.bearer_of(req)) state.end_session(*token);
    reply_json(res, json::object());
  }));
  server.Get("/launcher/me", [&state](const httplib::Request& req, httplib::Response& res) {
    if (require_session(state, req, res)) reply_json(res, state.sample("me"));
  });
  server.Get("/launcher/policy", [&state](const httplib::Request& req, httplib::Response& res) {
    if (require_session(state, req, res)) reply_json(res, state.sample("policy"));
  });
  server.Post("/launcher/heartbeat", json_route([&state](const httplib::Request& req, httplib::Response& res, const json&) {
    if (!require_session(state, req, res)) return;
    // `reply` is a local value, so setting `notifyLatest` leaves the sample alone. The object
    // check matters because indexing an array or a string by key throws.
    json reply = state.sample("heartbeat");
    // The newest notification is the newest of the notification samples, so
    // that the launcher's fetch finds what the heartbeat announced.
    if (reply.is_object()) reply["notifyLatest"] = newest_notification_id(state);
    reply_json(res, reply);
  }));
  // The Steam link: the address of the service's page that links the
  // member's Steam account (the sample member has one linked already).
  server.Post("/launcher/steam/link", json_route([&state](const httplib::Request& req, httplib::Response& res, const json&) {
    if (require_session(state, req, res)) reply_json(res, json{{"url", state.base_url + "/verify?steam=1"}});
  }));
  // An access code of The Isle's whitelist: ZRV followed by digits is taken.
  server.Post("/launcher/access/code", json_route([&state](const httplib::Request& req, httplib::Response& res, const json& body) {
    if (!require_session(state, req, res)) return;
    const std::string code = text_field(body, "code");
    // The length test demands at least one digit: `ZRV` alone is refused, `ZRV12` is taken, and
    // `ZRV-12` fails at the dash.
    const bool taken = code.size() > 3 && code.starts_with("ZRV") &&
                       code.find_first_not_of("0123456789", 3) == std::string::npos;
    if (!taken) return reply_error(res, 400, "Mã không đúng hoặc đã hết hạn.");
    reply_json(res, json{{"ok", true}, {"message", "Đã nhận mã. Bạn đã được thêm vào whitelist The Isle."}});
  }));
  // Serves both the sign-in and the Steam address; the mere presence of `steam` picks the text,
  // whatever its value.
  server.Get("/verify", [](const httplib::Request& req, httplib::Response& res) {
    const char* done = req.has_param("steam") ? "Tài khoản Steam đã được liên kết" : "Đăng nhập đã được xác nhận";
    res.set_content(std::string("<!doctype html><meta charset=utf-8><p>") + done + " (dịch vụ giả lập).</p>",
                    "text/html; charset=utf-8");
  });
}

}  // namespace zorvik::fake
