// The join queue: GET /launcher/queue?game=<key> answers the queue view of
// that game's server, POST /launcher/queue/join and /launcher/queue/leave
// with {"game": key} take or give up a place. The server's players, capacity
// and waiting members are those of the server status sample, so the queue and
// the title bar agree. A member who joins has data/queue.json's `aheadOfYou`
// members ahead, moves up one place every `secondsPerPlace` seconds, and then
// has `turnSeconds` seconds to join before the place goes to the next.
#include <chrono>
#include <memory>
#include <mutex>

#include "tests/support/fake_service/fake_service.h"

namespace zorvik::fake {

using nlohmann::json;

namespace {

using Clock = std::chrono::system_clock;

struct Queue {
  std::mutex mutex;
  std::map<std::string, Clock::time_point> joined;  // game -> when the member joined
};

// The server of the status sample for the game, or null.
json server_of(const ServiceState& state, const std::string& game) {
  json status = state.sample("server-status");
  if (status.is_object() && status.contains("servers") && status["servers"].is_array())
    for (const json& s : status["servers"])
      if (text_field(s, "game") == game) return s;
  return nullptr;
}

bool is_full(const json& server) {
  return server.value("players", int64_t{0}) >= server.value("maxPlayers", int64_t{0}) &&
         server.value("maxPlayers", int64_t{0}) > 0;
}

// The view, dropping a place whose turn has lapsed.
json view_of(const ServiceState& state, Queue& queue, const std::string& game) {
  const json settings = state.sample("queue");
  const json server = server_of(state, game);
  const int64_t ahead = settings.value("aheadOfYou", int64_t{4});
  const int64_t per_place = std::max<int64_t>(1, settings.value("secondsPerPlace", int64_t{20}));
  const int64_t turn = settings.value("turnSeconds", int64_t{180});
  json view = {{"enabled", settings.value("enabled", false)}, {"full", !server.is_null() && is_full(server)},
               {"server", nullptr}, {"me", nullptr}};
  if (server.is_null()) return view;
  int64_t waiting = server.value("queue", int64_t{0});
  auto it = queue.joined.find(game);
  if (it != queue.joined.end()) {
    const int64_t waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - it->second).count();
    const int64_t moved = waited / per_place;
    const int64_t turn_at = (ahead + 1) * per_place;
    if (waited >= turn_at + turn) {
      queue.joined.erase(it);  // the turn lapsed: the place went to the next
    } else {
      const bool invited = moved > ahead;
      const int64_t position = invited ? 1 : ahead + 1 - moved;
      waiting = std::max(waiting, position);
      json me = {{"position", position}, {"waiting", waiting}, {"priority", settings.value("priority", int64_t{0})},
                 {"invited", invited}, {"inviteExpiresAt", nullptr}, {"serverName", server.value("name", "")}};
      if (invited) me["inviteExpiresAt"] = utc_text_from_now(turn_at + turn - waited);
      view["me"] = me;
    }
  }
  view["server"] = {{"players", server.value("players", int64_t{0})},
                    {"maxPlayers", server.value("maxPlayers", int64_t{0})},
                    {"waiting", waiting}};
  return view;
}

}  // namespace

ZORVIK_FAKE_SERVICE_AREA(queue) {
  auto queue = std::make_shared<Queue>();
  server.Get("/launcher/queue", [&state, queue](const httplib::Request& req, httplib::Response& res) {
    if (!require_session(state, req, res)) return;
    const std::string game = req.get_param_value("game");
    if (server_of(state, game).is_null()) return reply_error(res, 404, "Không có server cho game này");
    std::lock_guard lock(queue->mutex);
    reply_json(res, view_of(state, *queue, game));
  });
  for (const char* action : {"join", "leave"}) {
    server.Post(std::string("/launcher/queue/") + action,
                json_route([&state, queue, action](const httplib::Request& req, httplib::Response& res,
                                                   const json& body) {
      if (!require_session(state, req, res)) return;
      const std::string game = text_field(body, "game");
      const json server = server_of(state, game);
      if (server.is_null()) return reply_error(res, 404, "Không có server cho game này");
      std::lock_guard lock(queue->mutex);
      if (std::string(action) == "leave") {
        queue->joined.erase(game);
        return reply_json(res, view_of(state, *queue, game));
      }
      if (!state.sample("queue").value("enabled", false)) return reply_error(res, 409, "disabled");
      if (!server.value("online", false)) return reply_error(res, 409, "offline");
      if (!is_full(server)) return reply_error(res, 409, "not_full");
      queue->joined.try_emplace(game, Clock::now());
      reply_json(res, view_of(state, *queue, game));
    }));
  }
}

}  // namespace zorvik::fake
