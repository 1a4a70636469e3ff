// The phone of SCUM: GET /launcher/phone answers the handset's view, GET
// /launcher/phone/item whether the character carries a charged phone, and the
// POST actions change the view: message {number, text}, read {ids}, block
// {number, blocked}, call {number}, hangup {callId}, answer and join
// {callId}. A call rings out unanswered for `kRingSeconds` and is then listed
// as missed. The view starts as data/phone.json holds it.
#include <chrono>
#include <memory>
#include <mutex>

#include "tests/support/fake_service/fake_service.h"

namespace zorvik::fake {

using nlohmann::json;

namespace {

using Clock = std::chrono::system_clock;
constexpr auto kRingSeconds = std::chrono::seconds(20);
// In characters; the message route allows four bytes for each, 320 in all.
constexpr size_t kMaxText = 80;

// The handset's whole state, shared by all phone routes. The call in progress is kept in `call`,
// apart from `view`, and is merged in only when current() builds a reply. Handlers reach it
// through `serve`, which locks and loads first.
struct Phone {
  std::mutex mutex;
  bool loaded = false;
  json view;  // the sample without `item` and `directory`
  json item;
  json directory;
  json call;  // the call ringing out, or null
  // Means something only while `call` is not null.
  Clock::time_point call_started{};
  int next_id = 1;

  void load(const ServiceState& state) {
    if (loaded) return;
    // Set first, so the sample is read once and later changes to the view are not overwritten by
    // another load.
    loaded = true;
    view = state.sample("phone");
    if (!view.is_object()) view = json::object();
    // Without an item in the sample the character counts as carrying no phone, with an error text
    // to show.
    item = view.value("item", json{{"carried", false}, {"detail", ""}, {"error", "Không đọc được điện thoại"}});
    // Copied out before the erase below, which keeps the directory and the item out of the view
    // sent to the launcher.
    directory = view.value("directory", json::array());
    view.erase("item");
    view.erase("directory");
    // The other methods insert into, walk and take array pointers to these three lists without
    // checking, so each must exist as an array from here on.
    for (const char* list : {"recent", "messages", "blocked"})
      if (!view.contains(list) || !view[list].is_array()) view[list] = json::array();
    // A call written in the sample is discarded: the phone starts with none.
    view["call"] = nullptr;
  }

  // An empty result stands for an unknown number, and the message and call routes answer it with
  // 404. The first entry with the number wins.
  std::string name_of(const std::string& number) const {
    for (const json& entry : directory)
      if (text_field(entry, "number") == number) return text_field(entry, "name");
    return "";
  }

  bool is_blocked(const std::string& number) const {
    // The const operator[] needs the key to exist, which load guarantees.
    for (const json& b : view["blocked"])
      if (text_field(b, "number") == number) return true;
    return false;
  }

  // Ends the call in progress with `status` and lists it first in `recent`.
  void end_call(const std::string& status) {
    // Makes it harmless to call with no call in progress. The listed entry is a copy of the call,
    // so it keeps its id and its starting time.
    if (call.is_null()) return;
    json ended = call;
    ended["status"] = status;
    view["recent"].insert(view["recent"].begin(), ended);
    call = nullptr;
  }

  // No timer ends a call; it is done here, when a request next asks. A call begun at second 0
  // still rings at 19 and is listed as missed by a request at 20 or later. This comes before the
  // copy, so the reply already has the missed call in `recent`.
  json current() {
    if (!call.is_null() && Clock::now() - call_started >= kRingSeconds) end_call("missed");
    json out = view;
    out["call"] = call;
    int64_t unread = 0;
    // Counted afresh for each reply instead of being stored. An incoming message without a `read`
    // field counts as read.
    for (const json& m : view["messages"])
      if (text_field(m, "direction") == "in" && !m.value("read", true)) ++unread;
    out["unread"] = unread;
    return out;
  }

  // Messages and calls draw on one counter: msg-live-1 may be followed by call-live-2.
  std::string new_id(const char* prefix) { return std::string(prefix) + "-live-" + std::to_string(next_id++); }
};

}  // namespace

ZORVIK_FAKE_SERVICE_AREA(phone) {
  auto phone = std::make_shared<Phone>();
  // Wraps an action so that it runs with a session, under the lock and on a loaded phone. The
  // mutex is not recursive, so an action must not lock it again.
  auto serve = [&state, phone](auto action) {
    return json_route([&state, phone, action](const httplib::Request& req, httplib::Response& res, const json& body) {
      if (!require_session(state, req, res)) return;
      std::lock_guard lock(phone->mutex);
      phone->load(state);
      action(*phone, req, res, body);
    });
  };
  server.Get("/launcher/phone", serve([](Phone& p, const httplib::Request&, httplib::Response& res, const json&) {
    reply_json(res, p.current());
  }));
  server.Get("/launcher/phone/item", serve([](Phone& p, const httplib::Request&, httplib::Response& res, const json&) {
    reply_json(res, p.item);
  }));
  server.Post("/launcher/phone/message", serve([](Phone& p, const httplib::Request&, httplib::Response& res,
                                                        const json& body) {
    const std::string number = text_field(body, "number");
    const std::string text = text_field(body, "text");
    const std::string name = p.name_of(number);
    if (name.empty()) return reply_error(res, 404, "Số máy không tồn tại.");
    // Measured in bytes, so 80 characters of any script fit, as do longer texts in plain ASCII.
    if (text.empty() || text.size() > kMaxText * 4) return reply_error(res, 400, "Tin nhắn phải từ 1 đến 80 ký tự.");
    if (p.is_blocked(number)) return reply_error(res, 403, "Bạn đã chặn số này.");
    json message = {{"id", p.new_id("msg")}, {"direction", "out"}, {"read", true},
                    {"other", {{"name", name}, {"number", number}}}, {"text", text}, {"at", utc_text_from_now(0)}};
    // Put at the front, which keeps the latest sent message first.
    p.view["messages"].insert(p.view["messages"].begin(), message);
    reply_json(res, json{{"ok", true}, {"to", {{"name", name}, {"number", number}}}});
  }));
  server.Post("/launcher/phone/read", serve([](Phone& p, const httplib::Request&, httplib::Response& res,
                                               const json& body) {
    if (!body.is_object() || !body.contains("ids") || !body["ids"].is_array())
      return reply_error(res, 400, "ids must be a list of message ids");
    for (json& m : p.view["messages"])
      for (const json& id : body["ids"])
        if (m.value("id", json()) == id) m["read"] = true;
    reply_json(res, p.current());
  }));
  server.Post("/launcher/phone/block", serve([](Phone& p, const httplib::Request&, httplib::Response& res,
                                                const json& body) {
    const std::string number = text_field(body, "number");
    if (number.empty() || !body.contains("blocked") || !body["blocked"].is_boolean())
      return reply_error(res, 400, "number and blocked are needed");
    auto& blocked = *p.view["blocked"].get_ptr<json::array_t*>();
    // Removing before adding keeps one entry per number when it is blocked twice, and makes
    // unblocking a number that is not listed do nothing.
    std::erase_if(blocked, [&](const json& b) { return text_field(b, "number") == number; });
    if (body["blocked"].get<bool>()) blocked.push_back({{"number", number}});
    reply_json(res, p.current());
  }));
  server.Post("/launcher/phone/call", serve([](Phone& p, const httplib::Request&, httplib::Response& res,
                                               const json& body) {
    // A sample that does not set `calls` offers messages only.
    if (!p.view.value("calls", false)) return reply_error(res, 409, "Server chỉ cho nhắn tin.");
    const std::string number = text_field(body, "number");
    const std::string name = p.name_of(number);
    if (name.empty()) return reply_error(res, 404, "Số máy không tồn tại.");
    (void)p.current();  // ends a call that rang out
    // A call begun 25 seconds ago has just been moved to `recent` and no longer stands in the way;
    // one begun 10 seconds ago does.
    if (!p.call.is_null()) return reply_error(res, 409, "Bạn đang trong một cuộc gọi.");
    p.call = {{"id", p.new_id("call")}, {"direction", "out"}, {"status", "ringing"},
              {"other", {{"name", name}, {"number", number}}}, {"at", utc_text_from_now(0)}};
    // Must be set before current() runs below, which would otherwise measure from an older time
    // and list the new call as missed at once.
    p.call_started = Clock::now();
    reply_json(res, p.current());
  }));
  server.Post("/launcher/phone/hangup", serve([](Phone& p, const httplib::Request&, httplib::Response& res,
                                                 const json& body) {
    (void)p.current();
    // A call that has rung out is already gone here, so hanging it up gets 404. Null is tested
    // first because value() throws on it.
    if (p.call.is_null() || p.call.value("id", json()) != field(body, "callId"))
      return reply_error(res, 404, "Không có cuộc gọi này.");
    p.end_call(p.call.value("status", "") == "ringing" ? "cancelled" : "ended");
    reply_json(res, p.current());
  }));
  // Both paths get the same handler and differ in address alone.
  for (const char* action : {"answer", "join"}) {
    server.Post(std::string("/launcher/phone/") + action,
                serve([](Phone& p, const httplib::Request&, httplib::Response& res, const json& body) {
                  (void)p.current();
                  if (p.call.is_null() || p.call.value("id", json()) != field(body, "callId"))
                    return reply_error(res, 404, "Không có cuộc gọi này.");
                  // A call that still rings is refused with 409 and goes on ringing.
                  if (p.call.value("status", "") != "active") return reply_error(res, 409, "Cuộc gọi chưa được nhận.");
                  reply_json(res, json{{"url", "ws://127.0.0.1:7880"}, {"token", "fake-call-token"}});
                }));
  }
}

}  // namespace zorvik::fake
