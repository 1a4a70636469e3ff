// The radio of SCUM and the proximity voice of The Isle. GET /launcher/radio
// answers the radio view of data/radio.json; POST /launcher/radio/join with
// {"frequency": text} checks the frequency and the character's radio, which
// the sample member (in no game) does not carry. POST /launcher/voice/join
// answers the voice room's address and token, GET
// /launcher/voice/near?level=whisper|normal|shout whom the member hears and
// how far their voice carries at that level.
#include <cstdlib>

#include "tests/support/fake_service/fake_service.h"

namespace zorvik::fake {

using nlohmann::json;

namespace {

// A frequency written as digits with at most one decimal point.
std::optional<double> frequency_value(const std::string& text) {
  if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789.") != std::string::npos ||
      text.find('.') != text.rfind('.') || text.front() == '.' || text.back() == '.')
    return std::nullopt;
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace

ZORVIK_FAKE_SERVICE_AREA(radio_voice) {
  server.Get("/launcher/radio", [&state](const httplib::Request& req, httplib::Response& res) {
    if (require_session(state, req, res)) reply_json(res, state.sample("radio"));
  });
  server.Post("/launcher/radio/join", json_route([&state](const httplib::Request& req, httplib::Response& res,
                                                          const json& body) {
    if (!require_session(state, req, res)) return;
    if (!body.is_object() || !body.contains("frequency") || !body["frequency"].is_string())
      return reply_error(res, 400, "Tần số không hợp lệ");
    const std::string frequency = body["frequency"];
    const json radio = state.sample("radio");
    if (!radio.value("enabled", false)) return reply_error(res, 409, "Server chưa bật bộ đàm");
    std::optional<json> channel;
    for (const json& ch : radio.value("channels", json::array()))
      if (text_field(ch, "frequency") == frequency) channel = ch;
    if (channel && !channel->value("allowed", false)) return reply_error(res, 403, "Kênh này chỉ dành cho staff.");
    if (!channel) {
      const auto value = frequency_value(frequency);
      const json range = radio.value("publicRange", json::object());
      if (!value || *value < range.value("min", 0.0) || *value > range.value("max", 0.0))
        return reply_error(res, 400, "Tần số không hợp lệ");
    }
    if (radio.value("game", json()).is_null())
      return reply_error(res, 409, "Nhân vật chưa mang Radio còn pin trong game. Mở SCUM rồi thử lại.");
    reply_json(res, json{{"url", "ws://127.0.0.1:7880"},
                         {"token", "fake-radio-token"},
                         {"name", channel ? text_field(*channel, "name") : "Tần số " + frequency},
                         {"callsign", "Sói-12"}});
  }));

  server.Post("/launcher/voice/join", json_route([&state](const httplib::Request& req, httplib::Response& res,
                                                          const json&) {
    if (!require_session(state, req, res)) return;
    const json voice = state.sample("voice");
    reply_json(res, json{{"url", voice.value("url", "")}, {"token", voice.value("token", "")}});
  }));
  server.Get("/launcher/voice/near", [&state](const httplib::Request& req, httplib::Response& res) {
    if (!require_session(state, req, res)) return;
    const json voice = state.sample("voice");
    const std::string level = req.get_param_value("level");
    const json ranges = voice.value("rangeM", json::object());
    if (!ranges.contains(level)) return reply_error(res, 400, "Mức giọng không hợp lệ");
    reply_json(res, json{{"hear", voice.value("hear", json::array())},
                         {"allow", voice.value("allow", json::array())},
                         {"rangeM", ranges[level]},
                         {"pitch", voice.value("pitch", json())}});
  });
}

}  // namespace zorvik::fake
