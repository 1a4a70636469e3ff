// The pages' community features behind the proxies and the radio (The Isle's
// section is isle_routes.cpp).
#include "tests/support/fake_service/fake_service.h"

namespace zorvik::fake {

using nlohmann::json;

namespace {

// Exceptions are off in the parse, so text that is not JSON gives a discarded value, turned to
// null here; an empty body and a broken one look alike to the caller.
json body_of(const httplib::Request& request) {
  if (request.body.empty()) return nullptr;
  json value = json::parse(request.body, nullptr, false);
  return value.is_discarded() ? json(nullptr) : value;
}

// Answers the sample for every method of a feature's paths, echoing what a
// POST or DELETE sent; needs a session.
void serve_feature(httplib::Server& server, ServiceState& state, const std::string& pattern, const std::string& sample,
                   bool with_delete = false) {
  // The handler outlives this call: it holds its own copy of `sample`, but only a reference to
  // `state`, which must live as long as the server.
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

}  // namespace

ZORVIK_FAKE_SERVICE_AREA(community_features) {
  // The optional group takes the bare path and what lies below a slash: /launcher/phone and
  // /launcher/phone/x, but not /launcher/phones.
  serve_feature(server, state, R"(/launcher/phone(/.*)?)", "phone");
  serve_feature(server, state, R"(/launcher/spawn-code(/.*)?)", "spawn-code");
  serve_feature(server, state, R"(/launcher/queue(/.*)?)", "queue");
  serve_feature(server, state, R"(/launcher/map(/.*)?)", "clan-map", true);

  server.Get("/launcher/voice/near", [&state](const httplib::Request& req, httplib::Response& res) {
    if (!require_session(state, req, res)) return;
    json reply = state.sample("voice");
    // A query without `level` puts an empty text here; a null sample becomes an object holding
    // only `level`.
    reply["level"] = req.get_param_value("level");
    reply_json(res, reply);
  });
  server.Post("/launcher/voice/join", [&state](const httplib::Request& req, httplib::Response& res) {
    if (require_session(state, req, res)) reply_json(res, state.sample("voice"));
  });

  server.Get("/launcher/radio", [&state](const httplib::Request& req, httplib::Response& res) {
    if (require_session(state, req, res)) reply_json(res, state.sample("radio"));
  });
  server.Post("/launcher/radio/join", [&state](const httplib::Request& req, httplib::Response& res) {
    if (!require_session(state, req, res)) return;
    json body = body_of(req);
    // The type is tested before the value is used: the string "101.5" joins the room radio-101.5,
    // while the number 101.5, or a body that is not an object, gets 400.
    if (!body.is_object() || !body.contains("frequency") || !body["frequency"].is_string())
      return reply_error(res, 400, "Tần số không hợp lệ");
    reply_json(res, json{{"joined", body["frequency"]}, {"room", "radio-" + body["frequency"].get<std::string>()}});
  });
}

}  // namespace zorvik::fake
