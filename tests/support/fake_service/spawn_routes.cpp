// Spawn codes for new players: GET /launcher/spawn-code answers the member's
// spawn view; POST /launcher/spawn-code/create makes the member's own code
// (data/spawn-code.json's `myCode`) and POST /launcher/spawn-code/join with
// {"code": text} enters a friend's code (one of its `friends`). Both answer
// the view as it is then.
#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "tests/support/fake_service/fake_service.h"

namespace zorvik::fake {

using nlohmann::json;

namespace {

// One instance is shared by the three routes, which the server may run on different threads.
// `mutex` guards `created` and `joined`.
struct SpawnState {
  std::mutex mutex;
  bool created = false;
  json joined;  // {"owner", "arrived"} once a friend's code was entered
};

// The caller holds `spawn.mutex`, because both fields are read here without a lock. Switches
// missing from the sample count as false, and a missing `maxMembers` as 3.
json view_of(const ServiceState& state, const SpawnState& spawn) {
  const json sample = state.sample("spawn-code");
  json view = {{"enabled", sample.value("enabled", false)},
               {"eligible", sample.value("eligible", false)},
               {"maxMembers", sample.value("maxMembers", int64_t{3})},
               {"mine", nullptr},
               {"joined", spawn.joined.is_null() ? json(nullptr) : spawn.joined}};
  if (spawn.created) view["mine"] = {{"code", sample.value("myCode", "")}, {"members", json::array()}};
  return view;
}

// The lambda takes unsigned char because toupper is undefined for negative values, which a plain
// char can hold for bytes above 127.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

}  // namespace

ZORVIK_FAKE_SERVICE_AREA(spawn_code) {
  // Each handler captures the shared_ptr by value, so the spawn state outlives this function.
  // `state` is captured by reference and must outlive the handlers.
  auto spawn = std::make_shared<SpawnState>();
  server.Get("/launcher/spawn-code", [&state, spawn](const httplib::Request& req, httplib::Response& res) {
    if (!require_session(state, req, res)) return;
    std::lock_guard lock(spawn->mutex);
    reply_json(res, view_of(state, *spawn));
  });
  server.Post("/launcher/spawn-code/create", json_route([&state, spawn](const httplib::Request& req,
                                                                        httplib::Response& res, const json&) {
    if (!require_session(state, req, res)) return;
    const json sample = state.sample("spawn-code");
    // The switch for everyone is tested before the member's own right, so a sample with both false
    // answers 409, not 403.
    if (!sample.value("enabled", false)) return reply_error(res, 409, "Spawn cùng bạn bè đang tắt.");
    if (!sample.value("eligible", false)) return reply_error(res, 403, "Chỉ người chơi mới tạo được mã.");
    std::lock_guard lock(spawn->mutex);
    // Creating again sets the same flag and answers the same view, so a repeated request does no
    // harm.
    spawn->created = true;
    reply_json(res, view_of(state, *spawn));
  }));
  server.Post("/launcher/spawn-code/join", json_route([&state, spawn](const httplib::Request& req,
                                                                      httplib::Response& res, const json& body) {
    if (!require_session(state, req, res)) return;
    const json sample = state.sample("spawn-code");
    if (!sample.value("enabled", false)) return reply_error(res, 409, "Spawn cùng bạn bè đang tắt.");
    if (!sample.value("eligible", false)) return reply_error(res, 403, "Chỉ người chơi mới nhập được mã.");
    const std::string code = upper(text_field(body, "code"));
    if (code.empty()) return reply_error(res, 400, "Nhập mã của bạn bè.");
    // This applies even before the code is created. The empty check has to come first, since a
    // sample without `myCode` would otherwise match an empty entry here.
    if (code == upper(sample.value("myCode", ""))) return reply_error(res, 400, "Đây là mã của chính bạn.");
    std::lock_guard lock(spawn->mutex);
    for (const json& friend_code : sample.value("friends", json::array()))
      if (upper(text_field(friend_code, "code")) == code) {
        // The first matching friend wins, and a later join replaces an earlier one. A code that
        // matches nobody leaves `joined` as it was.
        spawn->joined = {{"owner", text_field(friend_code, "owner")}, {"arrived", false}};
        return reply_json(res, view_of(state, *spawn));
      }
    reply_error(res, 404, "Mã không đúng hoặc đã hết hạn.");
  }));
}

}  // namespace zorvik::fake
