// The Play notice: POST /launcher/play with {"game": key} from a signed-in
// launcher. Each one is written to standard output as "play <key>", so a test
// that runs this program sees which game the launcher said it starts.
#include <cstdio>

#include "tests/support/fake_service/fake_service.h"

using nlohmann::json;

ZORVIK_FAKE_SERVICE_AREA(play) {
  server.Post("/launcher/play", ::zorvik::fake::json_route([&state](const httplib::Request& req, httplib::Response& res,
                                                                     const json& body) {
    if (!require_session(state, req, res)) return;
    if (!body.is_object() || !body.contains("game") || !body["game"].is_string()) {
      ::zorvik::fake::reply_error(res, 400, "game missing");
      return;
    }
    std::printf("play %s\n", body["game"].get<std::string>().c_str());
    std::fflush(stdout);
    ::zorvik::fake::reply_json(res, json::object());
  }));
}
