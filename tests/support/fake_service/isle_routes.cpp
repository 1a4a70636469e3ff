// The Isle's section of the service for one member: species slots, island
// events, the dinosaur being played and the island map, the points shop, the
// skin chest, the stable and the alpha challenge, deaths with revive
// requests, player reports, rankings and own figures, the food keys, and the
// skin viewer's files under /cdn/skinviewer/.
//
// The samples (data/isle.json, gacha.json, stable.json) are written as of
// kSampleTime; every time in them is moved forward by the time since then, so
// a death of "three hours ago" stays three hours old whenever the service runs.
// What the member does (buying, rolling the chest, stable and revive
// requests, reports) changes this service's copy, so the pages read back what
// they sent; a restart starts from the samples again.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "tests/support/fake_service/fake_service.h"
#include "tests/support/fake_service/isle_data.h"

namespace zorvik::fake {

using nlohmann::json;

namespace {

// The body as an object, or an answered 400 and nullopt.
std::optional<json> object_body(const httplib::Request& request, httplib::Response& response) {
  // A body that fails to parse and one that parses to an array, number or text get the same 400.
  // The reply is already written when nullopt comes back, so callers just return.
  std::expected<json, std::string> body = json_body(request);
  if (body && body->is_object()) return std::move(*body);
  reply_error(response, 400, "Yêu cầu không hợp lệ (cần một đối tượng JSON)");
  return std::nullopt;
}

// A missing key and a value of another type both give empty text, so an id sent as the number 5
// does not match the id "5".
std::string text_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// True for empty text as well, since all_of holds on an empty range; both callers therefore test
// for empty themselves.
bool all_digits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Chosen by the ending alone, case-sensitively; a name with none of these endings is sent as a
// binary glTF model.
std::string content_type_of(const std::string& name) {
  if (name.ends_with(".png")) return "image/png";
  if (name.ends_with(".jpg")) return "image/jpeg";
  if (name.ends_with(".webp")) return "image/webp";
  return "model/gltf-binary";
}

// Whole days of `days=` in the query: a number of digits, else nullopt.
std::optional<long> days_param(const httplib::Request& request) {
  const std::string text = request.get_param_value("days");
  // Nine digits at most keeps the value at or below 999999999, which fits even a 32-bit long, so
  // stol cannot throw. A missing parameter reads as empty and a minus sign is not a digit, so both
  // give nullopt.
  if (text.empty() || text.size() > 9 || !all_digits(text)) return std::nullopt;
  return std::stol(text);
}

// The member's island as this service keeps it.
struct Island {
  // Held by with_island around load and the whole handler; the functions below that take an Island
  // lock nothing themselves and rely on that.
  std::mutex mutex;
  bool loaded = false;
  IslePeriodData log;  // deaths, kills, the dinosaur and the other fixed parts
  json shop;
  json gacha;
  json stable;
  json reports;
  // The balance that counts. Purchases and rolls change this number and not shop["balance"], so
  // the shop and chest views write it over the sample's figure before they are sent.
  long points = 0;
  int next_request = 100;
  int next_report = 20;
  // Counts the reads of the stable page. The first read leaves open requests pending; from the
  // second on, a read closes those it finds. A request posted between two reads is thus done at
  // the later one.
  int stable_views = 0;
  // Unsigned so that the multiplication in roll wraps around instead of overflowing a signed
  // number.
  unsigned rolls = 0;

  // Reads the samples once, their times moved to today.
  bool load(const ServiceState& state) {
    // Later calls stop here, which keeps the member's changes from being overwritten by the
    // samples. The caller must hold the mutex.
    if (loaded) return true;
    // Taken at the first request that loads the island, not at start-up. If the clock then reads
    // two days past kSampleTime, the shift is 172800 seconds for all three samples, so their times
    // keep their distances from one another.
    const auto shift = std::time(nullptr) - kSampleTime;
    json isle = shift_times(state.sample("isle"), shift);
    gacha = shift_times(state.sample("gacha"), shift);
    stable = shift_times(state.sample("stable"), shift);
    // Failing here leaves loaded false, so the next request reads the samples again.
    if (!isle.is_object() || !gacha.is_object() || !stable.is_object()) return false;
    // The log gets its own copy because isle is still read below. Shop and reports are then split
    // off: changes to them do not reach the log, and part("shop") would still show the sample.
    log = IslePeriodData{isle};
    shop = isle.value("shop", json::object());
    reports = isle.value("reports", json::object());
    points = shop.value("balance", 0L);
    loaded = true;
    return true;
  }
};

std::string now_text() { return iso_time(std::time(nullptr)); }

// An item of the shop bought: the points spent, what it gives.
json buy(Island& island, const json& item) {
  const long price = item.value("price", 0L);
  island.points -= price;
  const std::string name = text_member(item, "name");
  // New entries go to the front, so the history reads newest first. The sample must hold "history"
  // as an array, because insert, unlike push_back, does not turn a null into one.
  island.shop["history"].insert(island.shop["history"].begin(),
                                json{{"delta", -price}, {"reason", "Mua: " + name}, {"at", now_text()}});
  const std::string kind = text_member(item, "kind");
  json& perks = island.shop["perks"];
  std::string message;
  if (kind == "stableSlot") {
    perks["stableSlots"] = perks.value("stableSlots", 0) + 1;
    message = "Đã thêm 1 ô chuồng.";
  } else if (kind == "skinCredit") {
    perks["skinCredits"] = perks.value("skinCredits", 0) + 1;
    message = "Đã thêm 1 lần đổi màu.";
  } else if (kind == "queuePriority") {
    // Counted from now, not added to time left: a second purchase one hour after the first ends 25
    // hours after the first.
    perks["priorityUntil"] = iso_time(std::time(nullptr) + 24 * 3600);
    message = "Bạn được ưu tiên hàng chờ trong 24 giờ.";
  } else {
    // Any kind not named above becomes a pending order for staff, so a new kind of item that
    // should act at once needs its own branch.
    island.shop["orders"].insert(island.shop["orders"].begin(),
                                 json{{"item", name}, {"status", "pending"}, {"at", now_text()}});
    message = "Đã đặt " + name + ": staff sẽ làm trong game.";
  }
  return json{{"ok", true}, {"message", message}, {"balance", island.points}};
}

// The chest's view with this member's points and the dinosaur being played.
json gacha_view(const Island& island) {
  // Works on a copy, so the balance, species and "fits" marks are made afresh for each view and
  // never stored in the island.
  json view = island.gacha;
  view["balance"] = island.points;
  const std::string species = island.log.current_species();
  view["currentSpecies"] = species;
  for (auto& skin : view["skins"]) {
    const std::string for_species = text_member(skin, "species");
    // With no dinosaur being played nothing fits, not even a skin for "all"; the apply route
    // relies on this to refuse.
    skin["fits"] = !species.empty() && (for_species == "all" || for_species == species);
  }
  return view;
}

// A roll: the skins' weights give each its share of a cycle of draws (the
// same order every run), and the pity makes the glitch certain at its count.
json roll(Island& island) {
  // Needs "skins" to be a non-empty array and enough points for the cost; the chest route checks
  // both before calling.
  json& gacha = island.gacha;
  const long cost = gacha.value("pullCost", 0L);
  const json& skins = gacha["skins"];
  long total = 0;
  // Negative weights count as 0 here and in the walk below. The two must clamp alike, or the
  // shares would not add up to total.
  for (const auto& skin : skins) total += std::max(0L, skin.value("weight", 0L));
  const int pity = gacha.value("pityGlitch", 0);
  // Counts this roll too: with a pity of 50 and 49 rolls since the last glitch, this is the 50th
  // and the glitch is certain.
  const int since = gacha.value("sincePity", 0) + 1;
  // Points into the island's own skins array, so that array must not be changed before the reply
  // is built.
  const json* won = nullptr;
  if (pity > 0 && since >= pity) {
    // No break, so the last glitch skin in the list wins. If there is none, won stays null and the
    // weighted draw below decides.
    for (const auto& skin : skins)
      if (text_member(skin, "rarity") == "glitch") won = &skin;
  }
  if (!won) {
    // With a total of 100 the first draws are 13, 32 and 51. 7919 is prime, so unless total is a
    // multiple of it, each remainder comes up once in total draws, until the unsigned product
    // wraps. Rolls decided by the pity do not advance the counter. The max avoids a division by
    // zero when all weights are 0.
    long pick = static_cast<long>((island.rolls++ * 7919u + 13u) % static_cast<unsigned>(std::max(1L, total)));
    for (const auto& skin : skins) {
      // Walks the weights until the draw is used up: with weights 70, 25 and 5, a draw of 80
      // leaves 10 after the first skin and falls below zero at the second, which wins. A skin of
      // weight 0 cannot win here.
      pick -= std::max(0L, skin.value("weight", 0L));
      if (pick < 0) {
        won = &skin;
        break;
      }
    }
  }
  // Reached when no skin has a positive weight: total is then 0, the draw is 0 and the walk never
  // goes below zero.
  if (!won) won = &skins.front();
  // A glitch won by an ordinary draw also starts the count again, not just one forced by the pity.
  gacha["sincePity"] = text_member(*won, "rarity") == "glitch" ? 0 : since;
  island.points -= cost;
  island.shop["history"].insert(island.shop["history"].begin(),
                                json{{"delta", -cost}, {"reason", "Quay hòm skin: " + text_member(*won, "name")},
                                     {"at", now_text()}});
  const std::string id = text_member(*won, "id");
  json& inventory = gacha["inventory"];
  // First the uses this win gives, then, if the skin is already owned, the new sum: a win of 1 on
  // an entry with 2 left makes both the entry and usesNow 3. An entry used down to 0 is topped up
  // in the same way.
  int uses = won->value("uses", 1);
  bool owned = false;
  for (auto& entry : inventory)
    if (text_member(entry, "skinId") == id) {
      entry["uses"] = entry.value("uses", 0) + uses;
      uses = entry["uses"];
      owned = true;
    }
  if (!owned) inventory.push_back(json{{"skinId", id}, {"uses", uses}});
  return json{{"skin", {{"id", id}, {"name", (*won)["name"]}, {"rarity", (*won)["rarity"]}}}, {"usesNow", uses}};
}

// What the game server answered to an open stable request, once the member
// looks again.
std::string stable_detail(const std::string& verb, const std::string& species) {
  // The verbs match the set accepted by the stable's POST route; one added there without a line
  // here gets the general answer at the end.
  if (verb == "store") return "Đã cất dino vào chuồng.";
  if (verb == "redeem") return "Đã lấy " + species + " ra, dino về đúng chỗ lúc cất.";
  if (verb == "label") return "Đã lưu tên và ghi chú.";
  if (verb == "discard") return "Đã xoá " + species + " khỏi chuồng.";
  if (verb == "slay") return "Đã kết thúc dino đang chơi.";
  if (verb == "skin") return "Đã đổi màu " + species + ".";
  return "Xong.";
}

// Puts the request at the front, which the stable route counts on when it reads requests[0] for
// the new id. The fields set here replace any of the same name in the passed object.
void add_stable_request(Island& island, json request) {
  request["id"] = island.next_request++;
  request["status"] = "pending";
  request["createdAt"] = now_text();
  island.stable["requests"].insert(island.stable["requests"].begin(), std::move(request));
}

}  // namespace

ZORVIK_FAKE_SERVICE_AREA(isle) {
  // One island per installed service.
  const auto island = std::make_shared<Island>();
  // Runs `answer` on the loaded island with its lock held, for a signed-in
  // member whose request has no body or an object.
  auto with_island = [&state, island](auto answer) {
    // The handler keeps its own shared pointer, so the island lives as long as a route uses it.
    // State is held by reference and must outlive the server's handlers.
    return [&state, island, answer](const httplib::Request& req, httplib::Response& res) {
      if (!require_session(state, req, res)) return;
      // Checked before the lock is taken. An empty body passes, as a GET or a chest roll needs
      // none; handlers that do need one call object_body again.
      if (!req.body.empty() && !object_body(req, res)) return;
      // Held until the answer is written, so a check of the points and the spending that follows
      // cannot be split by another request. Reading handlers need it too, since operator[] on a
      // non-const json may add a missing key.
      std::lock_guard lock(island->mutex);
      if (!island->load(state)) return reply_error(res, 500, "Thiếu dữ liệu mẫu của The Isle");
      answer(*island, req, res);
    };
  };

  server.Get("/launcher/isle/species", with_island([](Island& is, const httplib::Request&, httplib::Response& res) {
    reply_json(res, is.log.part("species"));
  }));
  server.Get("/launcher/isle/events", with_island([](Island& is, const httplib::Request&, httplib::Response& res) {
    reply_json(res, is.log.part("events"));
  }));
  server.Get("/launcher/isle/dino", with_island([](Island& is, const httplib::Request&, httplib::Response& res) {
    reply_json(res, is.log.dino());
  }));
  // The island overlay's map and the vitals: the game's zones only when the
  // page's revision is not the current one.
  server.Get("/launcher/isle/map", with_island([](Island& is, const httplib::Request& req, httplib::Response& res) {
    json map = is.log.part("map");
    const std::string rev = req.get_param_value("zones");
    // A missing parameter and a missing "rev" both read as empty text and would compare equal; the
    // has_param test keeps the zones in the reply for a page that sent no revision.
    if (map.contains("gameZones") && text_member(map["gameZones"], "rev") == rev && req.has_param("zones"))
      map.erase("gameZones");
    reply_json(res, map);
  }));

  server.Get("/launcher/isle/shop", with_island([](Island& is, const httplib::Request&, httplib::Response& res) {
    json view = is.shop;
    view["balance"] = is.points;
    reply_json(res, view);
  }));
  server.Post("/launcher/isle/shop", with_island([](Island& is, const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    const std::string id = text_member(*body, "itemId");
    // The item is looked up first, so an unknown id gets 404 even while the shop is closed.
    for (const auto& item : is.shop["items"]) {
      if (text_member(item, "id") != id) continue;
      if (!is.shop.value("enabled", false)) return reply_error(res, 409, "Shop đang đóng");
      if (is.points < item.value("price", 0L)) return reply_error(res, 409, "Không đủ điểm");
      return reply_json(res, buy(is, item));
    }
    reply_error(res, 404, "Không tìm thấy vật phẩm");
  }));

  server.Get("/launcher/isle/gacha", with_island([](Island& is, const httplib::Request&, httplib::Response& res) {
    reply_json(res, gacha_view(is));
  }));
  server.Post("/launcher/isle/gacha", with_island([](Island& is, const httplib::Request&, httplib::Response& res) {
    if (!is.gacha.value("enabled", false)) return reply_error(res, 409, "Hòm skin đang tắt");
    // These checks come before roll, which takes the cost without looking and falls back on the
    // first skin of the list.
    if (!is.gacha["skins"].is_array() || is.gacha["skins"].empty()) return reply_error(res, 409, "Hòm skin trống");
    if (is.points < is.gacha.value("pullCost", 0L)) return reply_error(res, 409, "Không đủ điểm");
    reply_json(res, roll(is));
  }));
  server.Post("/launcher/isle/gacha/apply",
              with_island([](Island& is, const httplib::Request& req, httplib::Response& res) {
                auto body = object_body(req, res);
                if (!body) return;
                const std::string id = text_member(*body, "skinId");
                // Taken for its "fits" marks, which the stored chest lacks. The skin pointer below
                // points into this copy, while entry points into the island's inventory so that
                // the use taken off is kept.
                const json view = gacha_view(is);
                const json* skin = nullptr;
                for (const auto& s : view["skins"])
                  if (text_member(s, "id") == id) skin = &s;
                json* entry = nullptr;
                for (auto& e : is.gacha["inventory"])
                  if (text_member(e, "skinId") == id) entry = &e;
                // Unknown, never won and used up are answered alike, ahead of the test for the
                // species, so no use is lost on a refusal.
                if (!skin || !entry || entry->value("uses", 0) <= 0) return reply_error(res, 404, "Bạn không có skin này");
                if (!skin->value("fits", false))
                  return reply_error(res, 409, "Skin này chỉ cho " + text_member(*skin, "species"));
                (*entry)["uses"] = entry->value("uses", 0) - 1;
                // The colour change goes through the stable's request list and is reported done by
                // a later read of the stable. The species cannot be empty here, since nothing fits
                // without a dinosaur being played.
                add_stable_request(is, json{{"verb", "skin"}, {"species", is.log.current_species()}});
                reply_json(res, json{{"ok", true}});
              }));

  server.Get("/launcher/stable", with_island([](Island& is, const httplib::Request&, httplib::Response& res) {
    // The game server answers the requests that were open at the last look.
    if (is.stable_views++ > 0)
      for (auto& request : is.stable["requests"])
        if (request["status"] == "pending" || request["status"] == "sent") {
          // Written into the stored request, so later reads pass over it. Closing a request
          // changes its status and detail alone; the other stable data is not touched.
          request["status"] = "done";
          request["detail"] = stable_detail(text_member(request, "verb"), text_member(request, "species"));
        }
    reply_json(res, is.stable);
  }));
  server.Post("/launcher/stable", with_island([](Island& is, const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    const std::string verb = text_member(*body, "verb");
    static const std::set<std::string> verbs{"store", "redeem", "label", "discard", "slay", "skin"};
    if (!verbs.contains(verb)) return reply_error(res, 400, "Yêu cầu chuồng không hợp lệ");
    const bool playing = !is.log.current_species().empty();
    // These three act on the dinosaur being played; redeem, label and discard are accepted without
    // one.
    if ((verb == "store" || verb == "slay" || verb == "skin") && !playing)
      return reply_error(res, 409, "Bạn chưa vào game");
    // find_first_not_of gives npos for empty text as well, so a missing name, an empty one and one
    // of blanks are all refused.
    if (verb == "store" && text_member(*body, "name").find_first_not_of(" \t") == std::string::npos)
      return reply_error(res, 400, "Cần đặt tên cho dino");
    std::string species = text_member(*body, "species");
    // A request that names no species is taken to mean the dinosaur being played; with none, the
    // species stays empty.
    if (species.empty()) species = is.log.current_species();
    add_stable_request(is, json{{"verb", verb}, {"species", species}});
    reply_json(res, json{{"ok", true}, {"id", is.stable["requests"][0]["id"]}});
  }));
  server.Post("/launcher/alpha/challenge",
              with_island([](Island& is, const httplib::Request& req, httplib::Response& res) {
                auto body = object_body(req, res);
                if (!body) return;
                const json& open = is.stable["canChallenge"];
                // The keys are compared as JSON values, so the number 3 does not match the text
                // "3", and a body without a zoneKey compares as null. This refusal is sent as an
                // ordinary reply with ok false, not through reply_error.
                if (!open.is_object() || open["zoneKey"] != (*body)["zoneKey"])
                  return reply_json(res, json{{"ok", false}, {"error", "Không có vùng di cư nào để thách đấu lúc này."}});
                reply_json(res, json{{"ok", true}});
              }));
  server.Post("/launcher/alpha/respond",
              with_island([](Island& is, const httplib::Request& req, httplib::Response& res) {
                auto body = object_body(req, res);
                if (!body) return;
                const json& challenge = is.stable["alphaChallenge"];
                const std::string action = text_member(*body, "action");
                if (action != "defend" && action != "concede")
                  return reply_json(res, json{{"ok", false}, {"error", "Câu trả lời không hợp lệ."}});
                if (!challenge.is_object() || challenge["zoneKey"] != (*body)["zoneKey"])
                  return reply_json(res, json{{"ok", false}, {"error", "Không có ai thách đấu dino alpha của bạn."}});
                // Nothing is recorded: the challenge stays in the stable's data, and the same
                // answer sent again gets the same reply.
                reply_json(res, json{{"ok", true}});
              }));

  server.Get("/launcher/isle/deaths", with_island([](Island& is, const httplib::Request& req, httplib::Response& res) {
    auto days = days_param(req);
    if (!days) return reply_error(res, 400, "Số ngày không hợp lệ");
    // The real clock is the right "now" here because load has moved the log's times up to it.
    reply_json(res, is.log.deaths(std::time(nullptr), *days));
  }));
  server.Post("/launcher/isle/revive", with_island([](Island& is, const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    // The parser stores whole numbers from 0 up as unsigned, so -1, 1.5 and "12" are refused. A
    // missing key becomes null in this local body and is refused too.
    if (!(*body)["deathId"].is_number_unsigned()) return reply_error(res, 400, "Thiếu mã cái chết");
    auto refused = is.log.ask_revival((*body)["deathId"].get<uint64_t>(), text_member(*body, "reason"),
                                      std::time(nullptr));
    if (refused) return reply_error(res, 409, *refused);
    reply_json(res, json{{"ok", true}, {"request", {{"deathId", (*body)["deathId"]}, {"status", "pending"}}}});
  }));

  server.Get("/launcher/isle/reports", with_island([](Island& is, const httplib::Request& req, httplib::Response& res) {
    std::optional<uint64_t> death;
    // A parameter that is present but empty is an error, not the same as one left out, which asks
    // for the players seen lately.
    if (req.has_param("deathId")) {
      const std::string text = req.get_param_value("deathId");
      uint64_t number = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
      // The digit test alone would let through a number too large for 64 bits, such as
      // 18446744073709551616; from_chars reports that one as out of range.
      if (text.empty() || !all_digits(text) || error != std::errc() || end != text.data() + text.size())
        return reply_error(res, 400, "Mã cái chết không hợp lệ");
      death = number;
    }
    auto view = is.log.reports_view(is.reports, death);
    if (!view) return reply_error(res, 404, "Không tìm thấy lần chết này");
    reply_json(res, *view);
  }));
  server.Post("/launcher/isle/report", with_island([](Island& is, const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    std::optional<uint64_t> death;
    // Unlike a revive request, a report may go without a death: a missing or unsuitable deathId
    // leaves this empty and is not refused.
    if ((*body)["deathId"].is_number_unsigned()) death = (*body)["deathId"].get<uint64_t>();
    // The same view the GET route serves, so target and rule are checked against the lists the
    // page was offered for that death.
    auto view = is.log.reports_view(is.reports, death);
    if (!view) return reply_error(res, 404, "Không tìm thấy lần chết này");
    const std::string target = text_member(*body, "target");
    const std::string rule = text_member(*body, "rule");
    // Points into view, which therefore has to stay unchanged until the report is stored below.
    const json* accused = nullptr;
    for (const auto& t : (*view)["targets"])
      if (text_member(t, "steamId") == target) accused = &t;
    if (!accused) return reply_error(res, 400, "Người này không có trong danh sách có thể tố cáo");
    bool known_rule = false;
    for (const auto& r : (*view)["rules"]) known_rule = known_rule || text_member(r, "id") == rule;
    if (!known_rule) return reply_error(res, 400, "Luật không hợp lệ");
    // For a death the time comes from the view and the one in the body is ignored. Without a death
    // the body's text is taken as sent, with no check of its form, and the present time stands in
    // when it is empty.
    std::string at = death ? text_member(*view, "at") : text_member(*body, "at");
    if (at.empty()) at = now_text();
    const int id = is.next_report++;
    // Stored in the reports that reports_view is given, so the next read of the page can include
    // it. Newest first, as with the shop's history.
    is.reports["mine"].insert(is.reports["mine"].begin(), json{{"id", id}, {"accused", (*accused)["name"]},
                                                               {"rule", rule}, {"at", at}, {"status", "open"},
                                                               {"staffNote", nullptr}});
    reply_json(res, json{{"ok", true}, {"reportId", id}});
  }));

  server.Get("/launcher/isle/leaderboards",
             with_island([](Island& is, const httplib::Request& req, httplib::Response& res) {
               auto days = days_param(req);
               if (!days) return reply_error(res, 400, "Số ngày không hợp lệ");
               // Takes no "now", unlike the deaths and own figures: the boards are ready-made per
               // period, so 10 days gets the "30" boards and 90 days the all-time ones.
               reply_json(res, is.log.leaderboards(*days));
             }));
  server.Get("/launcher/isle/stats/me", with_island([](Island& is, const httplib::Request& req, httplib::Response& res) {
    auto days = days_param(req);
    if (!days) return reply_error(res, 400, "Số ngày không hợp lệ");
    reply_json(res, is.log.stats_me(std::time(nullptr), *days));
  }));

  // Registered without with_island, as it neither reads nor changes the island; it therefore
  // checks the session itself and works even if the samples cannot be loaded.
  server.Post("/launcher/isle/food", [&state](const httplib::Request& req, httplib::Response& res) {
    if (!require_session(state, req, res)) return;
    // A body that cannot be parsed becomes null, then an empty direction, and so ends in the same
    // 400 as a wrong one.
    const json body = json_body(req).value_or(nullptr);
    const std::string dir = body.is_object() ? text_member(body, "dir") : "";
    if (dir != "next" && dir != "prev") return reply_error(res, 400, "Hướng không hợp lệ");
    reply_json(res, json{{"ok", true}, {"dir", dir}});
  });

  // Any other path of the section: the service's own 404.
  auto unknown = [](const httplib::Request&, httplib::Response& res) { reply_error(res, 404, "not found"); };
  // The server tries patterns in the order they were registered, so these two must stay after the
  // routes above or they would hide them. A known path asked with the wrong method, such as a GET
  // of revive, ends here as well.
  server.Get(R"(/launcher/isle/.*)", unknown);
  server.Post(R"(/launcher/isle/.*)", unknown);

  // The skin viewer's files: no session. Generated at build time (see
  // skinviewer/), or from data/skinviewer/ of a data folder that has them.
  server.Get(R"(/cdn/skinviewer/([A-Za-z0-9_./-]+))", [&state](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    // The pattern allows dots and slashes, so names that could leave the folder are stopped here.
    // A leading slash matters because joining a folder with an absolute path drops the folder.
    if (name.find("..") != std::string::npos || name.starts_with("/")) return reply_error(res, 404, "not found");
    for (const auto& folder : skin_viewer_folders(state.data_dir())) {
      std::ifstream in(folder / name, std::ios::binary);
      // A file that cannot be opened in one folder is looked for in the next; the 404 comes after
      // the last.
      if (!in) continue;
      std::stringstream bytes;
      bytes << in.rdbuf();
      return res.set_content(bytes.str(), content_type_of(name));
    }
    reply_error(res, 404, "not found");
  });
}

}  // namespace zorvik::fake
