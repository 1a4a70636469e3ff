// The clan map of SCUM: GET /launcher/map?game=scum answers the map's
// geometry, the member's clan, the pin maximum and the pins; POST
// /launcher/map/pins places a pin, here mark or route, DELETE
// /launcher/map/pins/<id> removes one. The pins start as data/clan-map.json
// holds them and change in memory.
//
// The picture is the sample's file (data/clan-map.svg) sent inside the reply
// as a data: address: the pages load pictures only from their own origin,
// https and data:, and the development service speaks plain http.
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "core/util/crypto.h"
#include "tests/support/fake_service/fake_service.h"

namespace zorvik::fake {

using nlohmann::json;

namespace {

constexpr const char* kKinds[] = {"here", "rally", "base", "danger", "loot", "vehicle", "note", "route"};
// Counted in characters, while the pin route compares bytes, so it multiplies this by 4, the
// longest a UTF-8 character gets: 240 bytes.
constexpr size_t kMaxLabel = 60;
constexpr size_t kMaxRoutePoints = 200;

bool is_kind(const std::string& kind) {
  for (const char* k : kKinds)
    if (kind == k) return true;
  return false;
}

// The picture's address: a file of the data folder as a data: address, any
// other text unchanged.
std::string picture_address(const ServiceState& state, const std::string& image) {
  // An absolute path, text with a scheme such as https: or data:, and a name with .. are handed
  // back as they stand and never opened, so only plain relative names are looked up in the data
  // folder.
  if (image.empty() || image.front() == '/' || image.find(':') != std::string::npos ||
      image.find("..") != std::string::npos)
    return image;
  std::ifstream in(state.data_dir() / image, std::ios::binary);
  // A picture that cannot be opened becomes an empty address, not an error, so the map is still
  // answered.
  if (!in) return "";
  std::stringstream bytes;
  bytes << in.rdbuf();
  // The ending is compared case-sensitively and everything else counts as JPEG, so map.PNG would
  // be sent as image/jpeg.
  const std::string type = image.ends_with(".svg") ? "image/svg+xml" : image.ends_with(".png") ? "image/png" : "image/jpeg";
  return "data:" + type + ";base64," + encode_base64(as_bytes(bytes.str()));
}

// One instance is shared by the three routes. Its methods take no lock themselves: a handler locks
// `mutex`, calls load, and then reads or changes the rest, holding the lock until its reply is
// built.
struct ClanMap {
  std::mutex mutex;
  bool loaded = false;
  json geometry;  // the reply's `map`
  json clan;
  int64_t max_pins = 0;
  json pins = json::array();
  int64_t next_id = 1;
  std::string member;  // the member's name on their own pins

  void load(const ServiceState& state) {
    if (loaded) return;
    // Set before the sample is read, so a failed read is not tried again. The map then stays
    // without geometry or pins and with a maximum of 0, which refuses every new pin except here
    // marks.
    loaded = true;
    json sample = state.sample("clan-map");
    if (!sample.is_object()) return;
    geometry = sample.value("map", json());
    if (geometry.is_object() && geometry.contains("image") && geometry["image"].is_string())
      geometry["image"] = picture_address(state, geometry["image"].get<std::string>());
    clan = sample.value("clan", json());
    max_pins = sample.value("maxPins", int64_t{0});
    pins = sample.value("pins", json::array());
    for (const json& pin : pins) {
      // New ids start above the highest whole-number id of the sample: with 3 and 7 the next is 8.
      // Text ids are passed over, as they cannot equal a number.
      if (pin.contains("id") && pin["id"].is_number_integer()) next_id = std::max(next_id, pin["id"].get<int64_t>() + 1);
      if (pin.value("mine", false) && pin.contains("by") && pin["by"].is_string()) member = pin["by"];
    }
    const json me = state.sample("me");
    // Reached with an empty name when no pin of the sample is both the member's own and signed
    // with a name.
    if (member.empty() && me.is_object()) member = text_field(me.value("user", json()), "discordUsername");
  }

  json view() const {
    return json{{"map", geometry}, {"clan", clan}, {"maxPins", max_pins}, {"pins", pins}};
  }

  // The member's own pins that count against the maximum (here marks do not).
  int64_t own_pins() const {
    // A pin without `mine` is taken as someone else's, and one of the member's without a kind
    // still counts. A route counts once, however many points it has.
    int64_t n = 0;
    for (const json& pin : pins)
      if (pin.value("mine", false) && pin.value("kind", "") != "here") ++n;
    return n;
  }

  // The edges belong to the map. Without geometry or bounds every position is accepted, and a
  // bound that is left out falls back to plus or minus 1e9.
  bool inside(double x, double y) const {
    if (!geometry.is_object() || !geometry.contains("bounds")) return true;
    const json& b = geometry["bounds"];
    return x >= b.value("minX", -1e9) && x <= b.value("maxX", 1e9) && y >= b.value("minY", -1e9) &&
           y <= b.value("maxY", 1e9);
  }
};

std::optional<std::pair<double, double>> point_of(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto x = value.find("x"), y = value.find("y");
  if (x == value.end() || y == value.end() || !x->is_number() || !y->is_number()) return std::nullopt;
  const double px = x->get<double>(), py = y->get<double>();
  // JSON has no way to write infinity or NaN, so such a value could not be sent back as a number
  // in the pin.
  if (!std::isfinite(px) || !std::isfinite(py)) return std::nullopt;
  return std::pair{px, py};
}

// Writes the refusal itself when it returns false, so the caller has only to return.
bool is_scum(const httplib::Request& req, httplib::Response& res) {
  if (req.get_param_value("game") == "scum") return true;
  reply_error(res, 400, "Bản đồ clan chỉ có cho SCUM");
  return false;
}

}  // namespace

ZORVIK_FAKE_SERVICE_AREA(clan_map) {
  // The handlers outlive this function, so each holds its own shared pointer to the map. `state`
  // is captured by reference and must outlive the server.
  auto map = std::make_shared<ClanMap>();
  server.Get("/launcher/map", [&state, map](const httplib::Request& req, httplib::Response& res) {
    if (!require_session(state, req, res) || !is_scum(req, res)) return;
    std::lock_guard lock(map->mutex);
    map->load(state);
    reply_json(res, map->view());
  });
  server.Post("/launcher/map/pins", json_route([&state, map](const httplib::Request& req, httplib::Response& res,
                                                             const json& body) {
    if (!require_session(state, req, res)) return;
    if (!body.is_object() || text_field(body, "game") != "scum") return reply_error(res, 400, "Bản đồ clan chỉ có cho SCUM");
    const std::string kind = text_field(body, "kind");
    if (!is_kind(kind)) return reply_error(res, 400, "Loại pin không hợp lệ");
    const std::string label = text_field(body, "label");
    // The size is in bytes: 60 characters of any script fit, and so do up to 240 plain ASCII
    // letters. An empty label passes.
    if (label.size() > kMaxLabel * 4) return reply_error(res, 400, "Tên pin quá dài");
    auto point = point_of(body);
    if (!point) return reply_error(res, 400, "Thiếu vị trí của pin");
    const std::string visibility = text_field(body, "visibility");
    if (visibility != "clan" && visibility != "private") return reply_error(res, 400, "Chế độ hiển thị không hợp lệ");
    // Checked and copied before the lock is taken, so a bad route is refused without touching the
    // map. For other kinds it stays null and is not used.
    json points;
    if (kind == "route") {
      if (!body.contains("points") || !body["points"].is_array() || body["points"].size() < 2 ||
          body["points"].size() > kMaxRoutePoints)
        return reply_error(res, 400, "Đường đi cần từ 2 điểm");
      points = json::array();
      for (const json& p : body["points"]) {
        auto at = point_of(p);
        if (!at) return reply_error(res, 400, "Điểm của đường đi không hợp lệ");
        // Only x and y are carried over; other fields the client put on a point are dropped.
        points.push_back({{"x", at->first}, {"y", at->second}});
      }
    }
    std::lock_guard lock(map->mutex);
    map->load(state);
    // Must come after load, which brings in the bounds; before it, any position would pass.
    if (!map->inside(point->first, point->second)) return reply_error(res, 400, "Vị trí nằm ngoài bản đồ");
    // Tested before the pin is added, so with a maximum of 5 the fifth pin is placed and the sixth
    // gets 409. Here marks skip the test.
    if (kind != "here" && map->own_pins() >= map->max_pins)
      return reply_error(res, 409, "Bạn đã đặt đủ " + std::to_string(map->max_pins) + " pin. Xoá bớt pin cũ trước.");
    // A new here mark replaces the member's earlier one.
    if (kind == "here")
      std::erase_if(*map->pins.get_ptr<json::array_t*>(),
                    [](const json& pin) { return pin.value("mine", false) && pin.value("kind", "") == "here"; });
    // The id is used up only once all checks have passed, and the counter never goes back, so a
    // removed pin's id is not given out again. `canDelete` is what the DELETE route later looks
    // at.
    json pin = {{"id", map->next_id++}, {"kind", kind},   {"label", label},
                {"x", point->first},   {"y", point->second}, {"mine", true},
                {"by", map->member},   {"shared", visibility == "clan"}, {"canDelete", true}};
    if (kind == "route") pin["points"] = points;
    map->pins.push_back(pin);
    reply_json(res, json{{"ok", true}, {"pin", pin}});
  }));
  server.Delete(R"(/launcher/map/pins/([A-Za-z0-9_-]{1,40}))", json_route([&state, map](const httplib::Request& req,
                                                                                          httplib::Response& res,
                                                                                          const json&) {
    if (!require_session(state, req, res)) return;
    const std::string id = req.matches[1];
    std::lock_guard lock(map->mutex);
    map->load(state);
    // The underlying array is needed for erasing by iterator. get_ptr gives null for any other
    // JSON type, so `pins` has to be an array here.
    auto& pins = *map->pins.get_ptr<json::array_t*>();
    for (auto it = pins.begin(); it != pins.end(); ++it) {
      const json& pin_id = (*it)["id"];
      // The id from the path is text, so a whole-number id 12 is compared as "12". A text id is
      // compared by its raw value, because dump would put quotes round it.
      if ((pin_id.is_number_integer() ? std::to_string(pin_id.get<int64_t>()) : pin_id.dump()) != id &&
          !(pin_id.is_string() && pin_id.get<std::string>() == id))
        continue;
      // A pin that does not say it can be deleted is treated as one that cannot.
      if (!it->value("canDelete", false)) return reply_error(res, 403, "Bạn không xoá được pin của người khác");
      // Erasing invalidates `it`, so the handler returns at once instead of going on with the
      // loop.
      pins.erase(it);
      return reply_json(res, json{{"ok", true}, {"deleted", id}});
    }
    reply_error(res, 404, "Không có pin này");
  }));
}

}  // namespace zorvik::fake
