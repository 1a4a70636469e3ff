// The development service on loopback, as the launcher and its pages meet it:
// its replies read as the launcher's records, the pages find the fields they
// draw, the actions change the next view, bad input gets the error body, and
// the program keeps its sessions across a restart in its sessions file.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <regex>
#include <set>
#include <thread>

#include <httplib.h>

#include "core/api/heartbeat_records.h"
#include "core/api/policy_records.h"
#include "core/api/records.h"
#include "core/mods/records.h"
#include "core/update/records.h"
#include "core/util/json_record.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_service/fake_service.h"
#include "tests/support/fake_service/server.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const fs::path kData = ZORVIK_FAKE_SERVICE_DATA;

// The service of this program on a loopback port of its own, on the
// program's server.
class Served {
 public:
  explicit Served(const fs::path& data = kData) : state(data) {
    fake::install_all(server, state);
    port = server.bind_to_any_port("127.0.0.1");
    state.base_url = "http://127.0.0.1:" + std::to_string(port);
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Served() {
    server.stop();
    thread.join();
  }
  fake::ServiceState state;
  fake::Server server;
  int port = 0;
  std::thread thread;
};

struct Reply {
  int status = 0;
  std::string body;
  json value;  // the body parsed; discarded when it is not JSON
};

class Http {
 public:
  explicit Http(int port) : client_("127.0.0.1", port) {}
  std::string token;

  Reply send(const std::string& method, const std::string& path, const std::string& body = "") {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    httplib::Result r = method == "GET"      ? client_.Get(path, headers)
                        : method == "DELETE" ? client_.Delete(path, headers, body, "application/json")
                                             : client_.Post(path, headers, body, "application/json");
    if (!r) return {};
    return {r->status, r->body, json::parse(r->body, nullptr, false)};
  }

  // Signs in as the launcher does: start, then polls until approved.
  PollResponse sign_in() {
    auto start = rec::read_text<LoginStart>(send("POST", "/launcher/auth/start", "{}").body);
    EXPECT_TRUE(start) << start.error();
    if (!start) return {};
    for (int poll = 0; poll < 5; ++poll) {
      auto answer = rec::read_text<PollResponse>(
          send("POST", "/launcher/auth/poll", json{{"loginId", start->loginId}, {"pollSecret", start->pollSecret}}.dump())
              .body);
      EXPECT_TRUE(answer) << answer.error();
      if (answer && answer->status == "approved") {
        token = answer->token.value_or("");
        return *answer;
      }
    }
    ADD_FAILURE() << "the login was never approved";
    return {};
  }

 private:
  httplib::Client client_;
};

// A JSON text of `levels` arrays, each inside the one before: [[[...]]].
std::string nested_arrays(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// A body as a trace shows it: its start and its size.
std::string traced(const std::string& body) {
  return body.size() <= 60 ? body : body.substr(0, 40) + "... (" + std::to_string(body.size()) + " bytes)";
}

// ---- a small shape matcher -----------------------------------------------------
// A spec is "string" (a non-empty string), "text" (any string), "number",
// "integer", "boolean", "time" (UTC text that the pages' date parser reads,
// as 2026-12-17T18:00:00Z), "any", one of these followed by "?" (null too),
// an object (those keys, each matching), or an array of one spec (a non-empty
// array whose every element matches).

bool is_utc_time(const std::string& text) {
  static const std::regex form("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
  return std::regex_match(text, form);
}

void expect_shape(const json& value, const json& spec, const std::string& where) {
  if (spec.is_string()) {
    std::string kind = spec;
    if (kind.ends_with('?')) {
      if (value.is_null()) return;
      kind.pop_back();
    }
    bool ok = kind == "any" ? !value.is_null()
              : kind == "string" ? value.is_string() && !value.get<std::string>().empty()
              : kind == "text"    ? value.is_string()
              : kind == "number"  ? value.is_number()
              : kind == "integer" ? value.is_number_integer()
              : kind == "boolean" ? value.is_boolean()
              : kind == "time"    ? value.is_string() && is_utc_time(value.get<std::string>())
                                  : false;
    EXPECT_TRUE(ok) << where << ": expected " << spec.get<std::string>() << ", found " << value.dump();
  } else if (spec.is_array()) {
    ASSERT_TRUE(value.is_array() && !value.empty()) << where << ": expected a non-empty list, found " << value.dump();
    for (size_t i = 0; i < value.size(); ++i) expect_shape(value[i], spec[0], where + "[" + std::to_string(i) + "]");
  } else {
    ASSERT_TRUE(value.is_object()) << where << ": expected an object, found " << value.dump();
    for (const auto& [key, inner] : spec.items()) {
      ASSERT_TRUE(value.contains(key)) << where << ": no `" << key << "` in " << value.dump();
      expect_shape(value[key], inner, where + "." + key);
    }
  }
}

class FakeService : public ::testing::Test {
 protected:
  Served served;
  Http http{served.port};
};

TEST_F(FakeService, RepliesReadAsTheLaunchersRecords) {
  PollResponse approved = http.sign_in();
  ASSERT_TRUE(approved.refreshToken);

  auto me = rec::read_text<Me>(http.send("GET", "/launcher/me").body);
  ASSERT_TRUE(me) << me.error();
  auto policy = rec::read_text<Policy>(http.send("GET", "/launcher/policy").body);
  ASSERT_TRUE(policy) << policy.error();
  auto heartbeat = rec::read_text<HeartbeatResponse>(http.send("POST", "/launcher/heartbeat", "{}").body);
  ASSERT_TRUE(heartbeat) << heartbeat.error();
  EXPECT_EQ(heartbeat->policyVersion, policy->version);
  EXPECT_EQ(me->policyVersion, policy->version);
  // Each game of the policy is known to the account and has a verdict.
  for (const GameEntry& game : policy->games) {
    SCOPED_TRACE(game.key);
    EXPECT_TRUE(me->games.contains(game.key));
    ASSERT_TRUE(heartbeat->games.contains(game.key));
    EXPECT_TRUE(heartbeat->games.at(game.key).allowed);
  }
  // The newest notification the heartbeat announces is in the history.
  Reply history = http.send("GET", "/launcher/notifications");
  ASSERT_EQ(history.status, 200) << history.body;
  ASSERT_FALSE(history.value["notifications"].empty());
  EXPECT_EQ(heartbeat->notifyLatest, history.value["notifications"][0]["id"].get<int64_t>());
  EXPECT_GT(heartbeat->notifyLatest, 0);

  for (const char* path : {"/launcher/mods", "/launcher/mods?game=theisle"}) {
    SCOPED_TRACE(path);
    Reply list = http.send("GET", path);
    auto mods = mod_list_from_value(list.value);
    ASSERT_TRUE(mods) << mods.error();
    bool translation = false;
    for (const ModEntry& mod : mods->mods) {
      if (mod.kind != ModKind::locres) continue;
      translation = true;
      // A translation of a game's texts is megabytes: the card shows its size.
      EXPECT_GE(mod.size, 1u << 20) << mod.id;
      EXPECT_FALSE(mod.build.verifiedBuilds.empty()) << mod.id;
    }
    EXPECT_TRUE(translation);
  }

  auto update = deserialize_update_info(http.send("GET", "/launcher/update?version=0.28.0&channel=stable").body);
  ASSERT_TRUE(update) << update.error();
  EXPECT_TRUE(update->upToDate);

  auto renewed = rec::read_text<TokenPair>(
      http.send("POST", "/launcher/auth/refresh", json{{"refreshToken", *approved.refreshToken}}.dump()).body);
  ASSERT_TRUE(renewed) << renewed.error();
  http.token = renewed->token;
  EXPECT_EQ(http.send("GET", "/launcher/me").status, 200);
}

// What each page reads of each path, as its Part names it.
TEST_F(FakeService, PagesFindTheFieldsTheyDraw) {
  http.sign_in();
  const json rules_section = {{"title", "string"},
                              {"text", "any"},
                              {"rules", json::array({{{"id", "string"}, {"text", "string"}, {"extra", "any"}}})},
                              {"en", "text"}};
  const json cases = json::array({
      {"/launcher/rules?game=scum", {{"intro", json::array({"string"})}, {"sections", json::array({rules_section})}}},
      {"/launcher/rules?game=theisle", {{"intro", json::array({"string"})}, {"sections", json::array({rules_section})}}},
      {"/launcher/features?game=theisle",
       {{"intro", json::array({"string"})},
        {"sections", json::array({{{"title", "string"}, {"text", "any"}, {"rules", json::array({{{"text", "string"}}})}}})}}},
      {"/launcher/tips",
       {{"enabled", "boolean"},
        {"tips", json::array({{{"id", "string"}, {"title", "string"}, {"body", "string"}, {"page", "text"}, {"seen", "boolean"}}})}}},
      {"/launcher/map?game=scum",
       {{"map",
         {{"image", "string"},
          {"bounds", {{"minX", "number"}, {"maxX", "number"}, {"minY", "number"}, {"maxY", "number"}}},
          {"flipX", "boolean"},
          {"flipY", "boolean"},
          {"gridMeters", "number"},
          {"calibrated", "boolean"}}},
        {"clan", {{"tag", "string"}, {"name", "string"}}},
        {"maxPins", "integer"},
        {"pins", json::array({{{"id", "any"}, {"kind", "string"}, {"label", "text"}, {"x", "number"}, {"y", "number"},
                               {"mine", "boolean"}, {"by", "string"}, {"shared", "boolean"}, {"canDelete", "boolean"}}})}}},
      {"/launcher/notifications",
       {{"notifications", json::array({{{"id", "integer"}, {"kind", "string"}, {"title", "string"}, {"body", "text"},
                                        {"createdAt", "time"}}})}}},
      {"/launcher/queue?game=scum",
       {{"enabled", "boolean"},
        {"full", "boolean"},
        {"server", {{"players", "integer"}, {"maxPlayers", "integer"}, {"waiting", "integer"}}},
        {"me", "any?"}}},
      {"/launcher/spawn-code",
       {{"enabled", "boolean"}, {"eligible", "boolean"}, {"maxMembers", "integer"}, {"mine", "any?"}, {"joined", "any?"}}},
      {"/launcher/phone",
       {{"enabled", "boolean"},
        {"number", "string?"},
        {"name", "string"},
        {"calls", "boolean"},
        {"call", "any?"},
        {"recent", json::array({{{"id", "string"}, {"direction", "string"}, {"status", "string"},
                                 {"other", {{"name", "string"}, {"number", "string"}}}, {"at", "time"}}})},
        {"messages", json::array({{{"id", "string"}, {"direction", "string"}, {"read", "boolean"},
                                   {"other", {{"name", "string"}, {"number", "string"}}}, {"text", "string"}, {"at", "time"}}})},
        {"unread", "integer"},
        {"blocked", "any"}}},
      {"/launcher/phone/item", {{"carried", "boolean"}, {"detail", "text"}, {"error", "text?"}}},
      {"/launcher/radio",
       {{"enabled", "boolean"},
        {"game", "text?"},
        {"requiresItem", {{"items", json::array({"string"})}, {"needsBattery", "boolean"}}},
        {"publicRange", {{"min", "number"}, {"max", "number"}}},
        {"channels", json::array({{{"frequency", "string"}, {"name", "string"}, {"allowed", "boolean"}}})}}},
      {"/launcher/voice/near?level=normal",
       {{"hear", json::array({{{"id", "string"}, {"volume", "number"}}})}, {"allow", json::array({"string"})},
        {"rangeM", "number"}}},
      {"/launcher/server-status",
       {{"servers", json::array({{{"game", "string"}, {"name", "string"}, {"online", "boolean"}, {"players", "integer"},
                                  {"maxPlayers", "integer"}}})},
        {"notices", json::array({{{"game", "string"}, {"icon", "string"}, {"label", "string"}, {"ongoing", "boolean"},
                                  {"kind", "string"}, {"startsAt", "time"}, {"endsAt", "time?"}, {"reason", "text?"}}})}}},
      {"/launcher/games", {{"games", json::array({{{"key", "string"}, {"name", "string"}, {"comingSoon", "boolean"}}})}}},
  });
  for (const json& c : cases) {
    const std::string path = c[0];
    SCOPED_TRACE(path);
    Reply reply = http.send("GET", path);
    ASSERT_EQ(reply.status, 200) << reply.body;
    expect_shape(reply.value, c[1], path);
  }

  // The figures agree across paths: the queue's server is the status's.
  json status = http.send("GET", "/launcher/server-status").value;
  json queue = http.send("GET", "/launcher/queue?game=scum").value;
  for (const json& server : status["servers"])
    if (server["game"] == "scum") {
      EXPECT_EQ(queue["server"]["players"], server["players"]);
      EXPECT_EQ(queue["server"]["maxPlayers"], server["maxPlayers"]);
      EXPECT_EQ(queue["full"], server["players"] >= server["maxPlayers"]);
    }
  // The map's picture loads under the pages' rule for pictures.
  const std::string image = http.send("GET", "/launcher/map?game=scum").value["map"]["image"];
  EXPECT_TRUE(image.starts_with("data:image/") || image.starts_with("/") || image.starts_with("https:")) << image;
}

TEST_F(FakeService, ActionsChangeTheNextView) {
  http.sign_in();
  // Tips: a tip read, then the switch off.
  json tips = http.send("GET", "/launcher/tips").value;
  const std::string first = tips["tips"][0]["id"];
  ASSERT_EQ(tips["tips"][0]["seen"], false);
  json after = http.send("POST", "/launcher/tips", json{{"enabled", nullptr}, {"seen", first}}.dump()).value;
  EXPECT_EQ(after["tips"][0]["seen"], true);
  EXPECT_EQ(after["enabled"], true);
  http.send("POST", "/launcher/tips", json{{"enabled", false}, {"seen", nullptr}}.dump());
  EXPECT_EQ(http.send("GET", "/launcher/tips").value["enabled"], false);
  EXPECT_EQ(http.send("POST", "/launcher/tips", json{{"enabled", nullptr}, {"seen", "no-such-tip"}}.dump()).status, 404);

  // Clan map: a pin placed is listed as the member's; another's is not theirs to delete.
  json map = http.send("GET", "/launcher/map?game=scum").value;
  const size_t pins = map["pins"].size();
  Reply placed = http.send("POST", "/launcher/map/pins",
                           json{{"game", "scum"}, {"kind", "note"}, {"label", "Hẹn"}, {"x", 10}, {"y", -20},
                                {"visibility", "private"}}.dump());
  ASSERT_EQ(placed.status, 200) << placed.body;
  map = http.send("GET", "/launcher/map?game=scum").value;
  ASSERT_EQ(map["pins"].size(), pins + 1);
  const json& pin = map["pins"].back();
  EXPECT_EQ(pin["label"], "Hẹn");
  EXPECT_EQ(pin["mine"], true);
  EXPECT_EQ(pin["shared"], false);
  for (const json& p : map["pins"])
    if (p["mine"] == false) EXPECT_EQ(http.send("DELETE", "/launcher/map/pins/" + p["id"].dump()).status, 403);
  EXPECT_EQ(http.send("DELETE", "/launcher/map/pins/" + pin["id"].dump()).status, 200);
  EXPECT_EQ(http.send("GET", "/launcher/map?game=scum").value["pins"].size(), pins);

  // Queue: joining a full server gives a place; leaving gives it up; a server
  // with room refuses with its code.
  json joined = http.send("POST", "/launcher/queue/join", json{{"game", "scum"}}.dump()).value;
  ASSERT_TRUE(joined["me"].is_object()) << joined.dump();
  EXPECT_GE(joined["me"]["position"].get<int>(), 1);
  EXPECT_TRUE(http.send("GET", "/launcher/queue?game=scum").value["me"].is_object());
  EXPECT_TRUE(http.send("POST", "/launcher/queue/leave", json{{"game", "scum"}}.dump()).value["me"].is_null());
  Reply roomy = http.send("POST", "/launcher/queue/join", json{{"game", "theisle"}}.dump());
  EXPECT_EQ(roomy.status, 409);
  EXPECT_EQ(roomy.value["error"], "not_full");

  // Spawn code: the member's own code, then a friend's; a wrong code is refused.
  json spawn = http.send("POST", "/launcher/spawn-code/create", "").value;
  ASSERT_TRUE(spawn["mine"].is_object()) << spawn.dump();
  EXPECT_FALSE(spawn["mine"]["code"].get<std::string>().empty());
  EXPECT_EQ(http.send("POST", "/launcher/spawn-code/join", json{{"code", "NOPE99"}}.dump()).status, 404);
  json friends = http.send("POST", "/launcher/spawn-code/join", json{{"code", "ti2024"}}.dump()).value;
  EXPECT_EQ(friends["joined"]["owner"], "Tí");
  EXPECT_TRUE(http.send("GET", "/launcher/spawn-code").value["mine"].is_object());

  // Phone: a message sent is listed first; one read leaves no unread.
  json phone = http.send("GET", "/launcher/phone").value;
  ASSERT_GT(phone["unread"].get<int>(), 0);
  Reply sent = http.send("POST", "/launcher/phone/message", json{{"number", "0902111"}, {"text", "Chào bác sĩ"}}.dump());
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(sent.value["to"]["name"], "Bác sĩ Minh");
  phone = http.send("GET", "/launcher/phone").value;
  EXPECT_EQ(phone["messages"][0]["text"], "Chào bác sĩ");
  json ids = json::array();
  for (const json& m : phone["messages"]) ids.push_back(m["id"]);
  EXPECT_EQ(http.send("POST", "/launcher/phone/read", json{{"ids", ids}}.dump()).value["unread"], 0);
}

TEST_F(FakeService, BadInputGetsTheErrorBody) {
  http.sign_in();
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"POST", "/launcher/heartbeat", "not json", 400},
      // One byte more than the body limit.
      {"POST", "/launcher/heartbeat", nested_arrays(fake::kMaxBodyBytes / 2) + " ", 413},
      {"POST", "/launcher/tips", "{\"enabled\":", 400},
      {"POST", "/launcher/map/pins", "[1, 2", 400},
      {"POST", "/launcher/auth/poll", "{\"loginId\": 5}", 410},
      {"POST", "/launcher/auth/refresh", "{\"refreshToken\": [1]}", 401},
      {"POST", "/launcher/map/pins", "{\"game\":\"scum\",\"kind\":\"base\",\"x\":\"far\",\"y\":1,\"visibility\":\"clan\"}", 400},
      {"POST", "/launcher/radio/join", "{\"frequency\": 101.5}", 400},
      {"GET", "/launcher/notifications?after=abc", "", 400},
      {"GET", "/launcher/voice/near?level=scream", "", 400},
      {"GET", "/launcher/no-such-path", "", 404},
      {"DELETE", "/launcher/map/pins/999999", "", 404},
      // An address longer than the server reads.
      {"GET", "/launcher/me", "", 414},
  };
  const std::string long_path = "/launcher/" + std::string(20000, 'a');
  for (const Case& c : cases) {
    const std::string path = c.status == 414 ? long_path : c.path;
    SCOPED_TRACE(std::string(c.method) + " " + path.substr(0, 40) + " " + traced(c.body));
    Reply reply = http.send(c.method, path, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    ASSERT_TRUE(reply.value.is_object()) << reply.body;
    ASSERT_TRUE(reply.value.contains("error") && reply.value["error"].is_string()) << reply.body;
    EXPECT_FALSE(reply.value["error"].get<std::string>().empty());
    // A fault of the request is not said to be the service's.
    EXPECT_NE(reply.value["error"], "internal error") << reply.body;
  }
  // The service still answers afterwards.
  EXPECT_EQ(http.send("GET", "/launcher/me").status, 200);
}

// Only the launcher that started an attempt can have it approved: a poll
// without the attempt's secret is refused with the error body and does not
// count, and the attempt goes on for the poll that carries it.
TEST_F(FakeService, APollWithoutItsSecretIsRefusedAndNeverApproves) {
  auto start = rec::read_text<LoginStart>(http.send("POST", "/launcher/auth/start", "{}").body);
  ASSERT_TRUE(start) << start.error();
  auto other = rec::read_text<LoginStart>(http.send("POST", "/launcher/auth/start", "{}").body);
  ASSERT_TRUE(other) << other.error();
  ASSERT_NE(start->pollSecret, other->pollSecret);
  const json wrong[] = {
      {{"loginId", start->loginId}},
      {{"loginId", start->loginId}, {"pollSecret", ""}},
      {{"loginId", start->loginId}, {"pollSecret", other->pollSecret}},
      {{"loginId", start->loginId}, {"pollSecret", start->pollSecret + "x"}},
      {{"loginId", start->loginId}, {"pollSecret", 7}},
  };
  // More refused polls than the approval takes: none of them approves.
  for (int round = 0; round < served.state.approve_at_poll + 1; ++round)
    for (const json& body : wrong) {
      SCOPED_TRACE(body.dump());
      Reply refused = http.send("POST", "/launcher/auth/poll", body.dump());
      EXPECT_EQ(refused.status, 403) << refused.body;
      ASSERT_TRUE(refused.value.is_object() && refused.value["error"].is_string()) << refused.body;
      EXPECT_FALSE(refused.value.contains("token")) << refused.body;
    }
  const std::string right = json{{"loginId", start->loginId}, {"pollSecret", start->pollSecret}}.dump();
  std::string status;
  int polls = 0;
  while (status != "approved" && polls < 5) {
    Reply answer = http.send("POST", "/launcher/auth/poll", right);
    ASSERT_EQ(answer.status, 200) << answer.body;
    status = answer.value.value("status", "");
    ++polls;
  }
  EXPECT_EQ(status, "approved");
  EXPECT_EQ(polls, served.state.approve_at_poll) << "the refused polls were counted";
}

// A body that is JSON but not an object, nests deeper than the service reads
// (down to the deepest its body limit lets in), or is an object whose members
// have the wrong kinds, gets a 4xx and the error body on every route that
// takes a body, never the 500 of a route that threw.
TEST_F(FakeService, ABodyOfTheWrongShapeGetsTheErrorBody) {
  http.sign_in();
  // A call rings out, so that hanging up, answering and joining read the body.
  Reply ringing = http.send("POST", "/launcher/phone/call", json{{"number", "0902111"}}.dump());
  ASSERT_EQ(ringing.status, 200) << ringing.body;
  ASSERT_TRUE(ringing.value["call"].is_object()) << ringing.body;
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"POST", "/launcher/auth/start"},      {"POST", "/launcher/auth/poll"},     {"POST", "/launcher/auth/refresh"},
      {"POST", "/launcher/auth/upgrade"},    {"POST", "/launcher/heartbeat"},     {"POST", "/launcher/steam/link"},
      {"POST", "/launcher/access/code"},     {"POST", "/launcher/tips"},          {"POST", "/launcher/map/pins"},
      {"DELETE", "/launcher/map/pins/1"},    {"POST", "/launcher/phone/message"}, {"POST", "/launcher/phone/read"},
      {"POST", "/launcher/phone/block"},     {"POST", "/launcher/phone/call"},    {"POST", "/launcher/phone/hangup"},
      {"POST", "/launcher/phone/answer"},    {"POST", "/launcher/phone/join"},    {"POST", "/launcher/play"},
      {"POST", "/launcher/queue/join"},      {"POST", "/launcher/queue/leave"},   {"POST", "/launcher/radio/join"},
      {"POST", "/launcher/voice/join"},      {"POST", "/launcher/spawn-code/create"},
      {"POST", "/launcher/spawn-code/join"}, {"POST", "/launcher/isle/shop"},     {"POST", "/launcher/isle/gacha"},
      {"POST", "/launcher/isle/gacha/apply"}, {"POST", "/launcher/stable"},       {"POST", "/launcher/alpha/challenge"},
      {"POST", "/launcher/alpha/respond"},   {"POST", "/launcher/isle/revive"},   {"POST", "/launcher/isle/report"},
      {"POST", "/launcher/isle/food"},       {"POST", "/launcher/logout"},
  };
  auto expect_error = [](const Reply& reply, int status) {
    EXPECT_EQ(reply.status, status) << reply.body;
    ASSERT_TRUE(reply.value.is_object() && reply.value.contains("error") && reply.value["error"].is_string())
        << reply.body;
    EXPECT_FALSE(reply.value["error"].get<std::string>().empty());
  };
  const std::string bodies[] = {
      "[1]", "[]", "\"callId\"", "7", "true", "null",
      // Bytes that are not UTF-8, which the parse error quotes back.
      "\xff\xfe", "{\"callId\": \"\xc3\"}",
      // One level deeper than the service reads, with a member the routes look at.
      "{\"callId\": " + nested_arrays(rec::kMaxTextDepth) + "}",
      nested_arrays(20000),
      // As deep as a body within the body limit can be.
      nested_arrays(fake::kMaxBodyBytes / 2),
  };
  for (const auto& [method, path] : routes)
    for (const std::string& body : bodies) {
      SCOPED_TRACE(method + " " + path + " " + traced(body));
      expect_error(http.send(method, path, body), 400);
    }

  // Objects with members of the wrong kinds, and no body where one is read.
  struct Case {
    const char* path;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"/launcher/phone/hangup", "", 404},
      {"/launcher/phone/hangup", R"({"callId": 5})", 404},
      // As deep as the service reads: read as any other body.
      {"/launcher/phone/hangup", "{\"callId\": " + nested_arrays(rec::kMaxTextDepth - 1) + "}", 404},
      {"/launcher/phone/answer", "", 404},
      {"/launcher/phone/answer", R"({"callId": [1]})", 404},
      {"/launcher/phone/join", R"({"callId": {"id": 1}})", 404},
      {"/launcher/phone/message", R"({"number": 902111, "text": ["hi"]})", 404},
      {"/launcher/phone/read", R"({"ids": "msg-1"})", 400},
      {"/launcher/phone/block", R"({"number": "0902111", "blocked": "yes"})", 400},
      {"/launcher/play", R"({"game": 1})", 400},
      {"/launcher/tips", R"({"enabled": "no", "seen": null})", 400},
      {"/launcher/tips", R"({"enabled": null, "seen": 3})", 400},
      {"/launcher/radio/join", R"({"frequency": [101.5]})", 400},
      {"/launcher/map/pins", R"({"game": "scum", "kind": "route", "x": 1, "y": 1, "visibility": "clan", "points": {"x": 1}})", 400},
      {"/launcher/isle/revive", R"({"deathId": -1, "reason": 2})", 400},
      {"/launcher/stable", R"({"verb": ["store"]})", 400},
      {"/launcher/isle/food", R"({"dir": 1})", 400},
      {"/launcher/alpha/respond", R"({"action": {}, "zoneKey": 1})", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + traced(c.body));
    Reply reply = http.send("POST", c.path, c.body);
    if (c.status == 200) {
      // The alpha answers speak in `ok` and `error` of a 200.
      EXPECT_EQ(reply.status, 200) << reply.body;
      EXPECT_EQ(reply.value.value("ok", true), false) << reply.body;
      EXPECT_TRUE(reply.value["error"].is_string()) << reply.body;
    } else {
      expect_error(reply, c.status);
    }
  }
  // The service still answers afterwards.
  EXPECT_EQ(http.send("GET", "/launcher/me").status, 200);
}

// ---- the program and its sessions file -------------------------------------------

// The program on a port of its own, its output in <dir>/service.log; started
// through `wrapper` (a command that runs the one after it) when one is given.
class ServiceProgram {
 public:
  ServiceProgram(const fs::path& dir, const std::vector<std::string>& options,
                 const std::vector<std::string>& wrapper = {})
      : log_(dir / "service.log") {
    std::vector<std::string> argv = wrapper;
    for (const char* word : {ZORVIK_FAKE_SERVICE, "--port", "0"}) argv.push_back(word);
    argv.insert(argv.end(), options.begin(), options.end());
    fs::remove(log_);
    pid_ = test::spawn(argv, {}, log_);
    std::smatch match;
    const std::regex listening("listening on http://127\\.0\\.0\\.1:([0-9]+)");
    std::string text;
    EXPECT_TRUE(test::wait_until(
        [&] {
          text = test::read_file(log_);
          return std::regex_search(text, match, listening);
        },
        20s))
        << text;
    if (!match.empty()) port = std::stoi(match[1]);
  }
  ~ServiceProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port = 0;

 private:
  fs::path log_;
  pid_t pid_ = -1;
};

TEST(FakeServiceProgram, KeepsItsSessionsAcrossARestartInItsSessionsFile) {
  test::TempFolder dir;
  const fs::path sessions = dir.path() / "dev" / "sessions.json";
  std::string access, refresh;
  {
    ServiceProgram service(dir.path(), {"--sessions", sessions.string()});
    ASSERT_GT(service.port, 0);
    Http http(service.port);
    PollResponse approved = http.sign_in();
    access = approved.token.value_or("");
    refresh = approved.refreshToken.value_or("");
    ASSERT_FALSE(refresh.empty());
  }  // killed: nothing is written at the end, every change was written as it came
  ASSERT_TRUE(fs::exists(sessions));
  const std::string kept = test::read_file(sessions);
  EXPECT_EQ(kept.find(access), std::string::npos) << "the file holds an access token";
  EXPECT_EQ(kept.find(refresh), std::string::npos) << "the file holds a refresh token";
  EXPECT_EQ(fs::status(sessions).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  {
    ServiceProgram again(dir.path(), {"--sessions", sessions.string()});
    Http http(again.port);
    http.token = access;
    EXPECT_EQ(http.send("GET", "/launcher/me").status, 200);
    Reply renewed = http.send("POST", "/launcher/auth/refresh", json{{"refreshToken", refresh}}.dump());
    ASSERT_EQ(renewed.status, 200) << renewed.body;
    refresh = renewed.value["refreshToken"];
  }
  // The renewal was kept too: the new refresh token works after another
  // restart, the spent one does not.
  {
    ServiceProgram third(dir.path(), {"--sessions", sessions.string()});
    Http http(third.port);
    EXPECT_EQ(http.send("POST", "/launcher/auth/refresh", json{{"refreshToken", refresh}}.dump()).status, 200);
  }
  // Without the option the program knows no session of an earlier run.
  {
    ServiceProgram fresh(dir.path(), {});
    Http http(fresh.port);
    http.token = access;
    EXPECT_EQ(http.send("GET", "/launcher/me").status, 401);
  }
}

// A sessions file that does not read as one is moved aside, whole, beside
// it, and the report says where; the first sign-in then writes a new file and
// leaves the damaged one as it was.
TEST(FakeServiceSessions, ADamagedSessionsFileIsMovedAsideAndReported) {
  const std::string cases[] = {
      "{\"next\": ",
      "[]",
      R"({"next": 3, "access": {}, "refresh": {}})",
      R"({"next": 3, "access": [1], "refresh": {}})",
      R"({"next": "3", "access": [], "refresh": {}})",
      R"({"next": -1, "access": [], "refresh": {}})",
      R"({"next": 2.5, "access": [], "refresh": {}})",
      // Numbers the counter cannot go on from.
      R"({"next": 18446744073709551615, "access": [], "refresh": {}})",
      R"({"next": 9007199254740993, "access": [], "refresh": {}})",
      R"({"next": 1e300, "access": [], "refresh": {}})",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    test::TempFolder dir;
    const fs::path sessions = dir.path() / "sessions.json";
    test::write_file(sessions, text);
    fake::ServiceState state(kData);
    std::string problem;
    EXPECT_FALSE(state.keep_sessions_in(sessions, &problem));
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path().filename().string().starts_with("sessions.json.damaged-")) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u) << problem;
    EXPECT_FALSE(fs::exists(sessions));
    EXPECT_EQ(test::read_file(aside[0]), text);
    EXPECT_NE(problem.find(aside[0].string()), std::string::npos) << problem;

    auto [access, refresh] = state.issue_session();
    EXPECT_EQ(test::read_file(aside[0]), text) << "the damaged file was written over";
    fake::ServiceState later(kData);
    ASSERT_TRUE(later.keep_sessions_in(sessions));
    std::pair<std::string, std::string> renewed;
    EXPECT_TRUE(later.refresh(refresh, renewed));
  }
}

// A damaged sessions file that cannot be moved aside (the name it would be
// moved to is too long, its folder may not be searched), or one that cannot
// be read at all, is left as it is: the program says why, listens and
// answers, and keeps this run's sessions in memory only.
TEST(FakeServiceProgram, StartsWithASessionsFileItCannotMoveAside) {
  // Root reads any folder; without the capabilities that let it, it meets the
  // folder's permissions as anyone does.
  std::vector<std::string> obeying_permissions;
  std::string cannot_lock;
  if (::geteuid() == 0) {
    obeying_permissions = {"/usr/bin/env", "setpriv", "--inh-caps=-all",
                           "--bounding-set=-dac_override,-dac_read_search", "--"};
    test::TempFolder probe;
    std::vector<std::string> argv = obeying_permissions;
    argv.push_back("true");
    const pid_t pid = test::spawn(argv, {}, probe.path() / "setpriv.log");
    const std::optional<int> code = pid > 0 ? test::wait_exit(pid, 20s) : std::nullopt;
    if (pid > 0 && !code) test::stop(pid);
    if (code != 0)
      cannot_lock = "the tests run as root and setpriv cannot drop the capabilities that let root search any folder: " +
                    test::read_file(probe.path() / "setpriv.log");
  }
  const std::string damaged = "{\"next\": ";
  const std::string good = R"({"next": 5, "access": [], "refresh": {}})";
  struct Case {
    const char* what;
    std::string name;  // in the folder locked/ when `locked`
    std::string text;
    bool locked;
    const char* why;
  };
  // ".damaged-<UTC time>" takes 25 characters, and a name 255.
  const Case cases[] = {
      {"a damaged file of 231 characters", std::string(226, 's') + ".json", damaged, false, "File name too long"},
      {"a damaged file of 255 characters", std::string(250, 's') + ".json", damaged, false, "File name too long"},
      {"a damaged file in a folder that may not be searched", "sessions.json", damaged, true, "Permission denied"},
      {"a good file in a folder that may not be searched", "sessions.json", good, true, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.locked && !cannot_lock.empty()) {
      std::cout << "[  SKIPPED ] " << c.what << ": " << cannot_lock << "\n";
      continue;
    }
    test::TempFolder dir;
    const fs::path folder = c.locked ? dir.path() / "locked" : dir.path();
    const fs::path sessions = folder / c.name;
    test::write_file(sessions, c.text);
    if (c.locked) fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_write);
    std::string log;
    {
      ServiceProgram service(dir.path(), {"--sessions", sessions.string()},
                             c.locked ? obeying_permissions : std::vector<std::string>{});
      log = test::read_file(dir.path() / "service.log");
      EXPECT_GT(service.port, 0) << log;
      if (service.port > 0) {
        Http http(service.port);
        http.sign_in();
        EXPECT_EQ(http.send("GET", "/launcher/me").status, 200);
      }
    }
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_NE(log.find("zorvik-fake-service: sessions not kept from " + sessions.string()), std::string::npos) << log;
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
    EXPECT_NE(log.find("keeps its sessions in memory only"), std::string::npos) << log;
    EXPECT_EQ(test::read_file(sessions), c.text) << "the sessions file was written over";
    // Nothing beside it: not moved, no temporary file.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    std::set<std::string> expected = {c.name};
    if (!c.locked) expected.insert("service.log");
    EXPECT_EQ(names, expected);
  }
}

// The number of the session a token carries: fake-access-<n>-<random>.
int64_t session_number(const std::string& access) {
  const std::string prefix = "fake-access-";
  EXPECT_TRUE(access.starts_with(prefix)) << access;
  return std::stoll(access.substr(prefix.size()));
}

// A file whose next number is large (the largest int, up to the largest a
// sessions file may hold) counts on past it, and what it writes is read back
// at the next start: after the largest number the count goes round to 1.
TEST(FakeServiceSessions, ALargeNextNumberCountsOn) {
  const auto largest = static_cast<int64_t>(fake::kMaxSessionNumber);
  struct Case {
    int64_t next, first, second, after_restart;
  };
  const Case cases[] = {
      {2147483647, 2147483647, 2147483648, 2147483649},
      {largest - 1, largest - 1, largest, 1},
      {largest, largest, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    test::TempFolder dir;
    const fs::path sessions = dir.path() / "sessions.json";
    test::write_file(sessions, R"({"next": )" + std::to_string(c.next) + R"(, "access": [], "refresh": {}})");
    fake::ServiceState state(kData);
    std::string problem;
    ASSERT_TRUE(state.keep_sessions_in(sessions, &problem)) << problem;
    EXPECT_EQ(session_number(state.issue_session().first), c.first);
    EXPECT_EQ(session_number(state.issue_session().first), c.second);
    fake::ServiceState later(kData);
    ASSERT_TRUE(later.keep_sessions_in(sessions, &problem)) << problem << "\n" << test::read_file(sessions);
    EXPECT_EQ(session_number(later.issue_session().first), c.after_restart);
  }
}

// The program says so on its standard error, before it says it listens (which
// scripts/run waits for before it shows the program's own lines).
TEST(FakeServiceProgram, SaysADamagedSessionsFileBeforeItListens) {
  test::TempFolder dir;
  const fs::path sessions = dir.path() / "sessions.json";
  test::write_file(sessions, "{\"next\": ");
  ServiceProgram service(dir.path(), {"--sessions", sessions.string()});
  ASSERT_GT(service.port, 0);
  const std::string log = test::read_file(dir.path() / "service.log");
  const size_t said = log.find("zorvik-fake-service: sessions not kept from " + sessions.string());
  ASSERT_NE(said, std::string::npos) << log;
  EXPECT_LT(said, log.find("listening on")) << log;
  EXPECT_NE(log.find("moved aside as " + sessions.string() + ".damaged-"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(sessions));
}

// A deep body sent to the program gets the error body, and the program goes
// on answering.
TEST(FakeServiceProgram, ADeepBodyGetsTheErrorBodyAndTheProgramGoesOn) {
  test::TempFolder dir;
  ServiceProgram service(dir.path(), {});
  ASSERT_GT(service.port, 0);
  Http http(service.port);
  http.sign_in();
  for (const std::string& body : {nested_arrays(20000), nested_arrays(fake::kMaxBodyBytes / 2)})
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "/launcher/heartbeat"}, {"DELETE", "/launcher/map/pins/1"}, {"POST", "/launcher/isle/shop"}}) {
      SCOPED_TRACE(method + " " + path + " " + traced(body));
      Reply reply = http.send(method, path, body);
      EXPECT_EQ(reply.status, 400) << reply.body;
      EXPECT_TRUE(reply.value.is_object() && reply.value["error"].is_string()) << reply.body;
    }
  EXPECT_EQ(http.send("GET", "/launcher/me").status, 200);
}

// What the program says to its command line, on which stream, and how it ends.
TEST(FakeServiceProgram, AnswersHelpWithItsUsageAndABadCommandLineWithAnError) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* said;
    bool on_stdout;  // else on stderr
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: ", true},
      {{"--port", "0", "--help"}, 0, "usage: ", true},
      {{"--port"}, 2, "zorvik-fake-service: --port needs a value", false},
      {{"--port", "0", "--sessions"}, 2, "zorvik-fake-service: --sessions needs a value", false},
      {{"--no-such-option", "1"}, 2, "usage: ", false},
      // A port is a number from 0 to 65535 and nothing else.
      {{"--port", "65536"}, 2, "usage: ", false},
      {{"--port", "99999"}, 2, "usage: ", false},
      {{"--port", "-1"}, 2, "usage: ", false},
      {{"--port", "8o80"}, 2, "usage: ", false},
      {{"--port", ""}, 2, "usage: ", false},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    test::TempFolder dir;
    // The other stream goes nowhere.
    std::vector<std::string> argv = {"/bin/sh", "-c", c.on_stdout ? "exec \"$@\" 2>/dev/null" : "exec \"$@\" >/dev/null",
                                     "sh", ZORVIK_FAKE_SERVICE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const pid_t pid = test::spawn(argv, {}, dir.path() / "said.log");
    ASSERT_GT(pid, 0);
    const std::optional<int> code = test::wait_exit(pid, 20s);
    if (!code) test::stop(pid);
    const std::string said = test::read_file(dir.path() / "said.log");
    EXPECT_EQ(code, c.code) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
}

// The port the program takes unless told, the one the development launcher
// (the `dev` preset) is pointed at and the one scripts/run starts it on are one
// port, below the ranges the systems take outgoing ports from (Linux's
// 32768-60999 and Windows' 49152-65535 by default): a connection any program
// opened from a port of those ranges, or closed less than a minute ago, would
// keep the service from listening there.
TEST(FakeServiceProgram, ItsPortIsTheDevelopmentLaunchersAndNoSystemsOutgoingPort) {
  test::TempFolder dir;
  const pid_t pid = test::spawn({ZORVIK_FAKE_SERVICE, "--help"}, {}, dir.path() / "help.log");
  ASSERT_GT(pid, 0);
  const std::optional<int> code = test::wait_exit(pid, 20s);
  if (!code) test::stop(pid);
  const std::string help = test::read_file(dir.path() / "help.log");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(help, match, std::regex("\\(([0-9]+) unless given\\)"))) << help;
  const int port = std::stoi(match[1]);
  EXPECT_EQ(port, fake::kDevelopmentPort);

  const fs::path source = ZORVIK_SOURCE_DIR;
  const nlohmann::json presets = nlohmann::json::parse(test::read_file(source / "CMakePresets.json"), nullptr, false);
  ASSERT_TRUE(presets.is_object());
  std::set<std::string> dev_addresses;
  for (const auto& preset : presets.value("configurePresets", nlohmann::json::array()))
    if (preset.value("name", "") == "dev")
      for (const char* name : {"ZORVIK_API_BASE", "ZORVIK_SKIN_VIEWER_ORIGIN"})
        dev_addresses.insert(preset["cacheVariables"].value(name, std::string()));
  EXPECT_EQ(dev_addresses, std::set<std::string>{"http://127.0.0.1:" + std::to_string(port)});

  const std::string run = test::read_file(source / "scripts" / "run");
  ASSERT_TRUE(std::regex_search(run, match, std::regex("\\nport=([0-9]+)\\n"))) << "scripts/run names no port";
  EXPECT_EQ(std::stoi(match[1]), port);
  EXPECT_NE(run.find("zorvik-fake-service --port \"$port\""), std::string::npos);

  EXPECT_GT(port, 1023);
  EXPECT_LT(port, 32768);
}

// The program listens on a port no other program holds: a second one given
// the first one's port says it cannot listen there and ends, rather than
// listening beside it and getting half of its connections.
TEST(FakeServiceProgram, TakesItsPortAloneAndEndsWhenItIsTaken) {
  test::TempFolder dir;
  ServiceProgram first(dir.path(), {});
  ASSERT_GT(first.port, 0);
  const std::string port = std::to_string(first.port);
  const fs::path log = dir.path() / "second.log";
  const pid_t second = test::spawn({ZORVIK_FAKE_SERVICE, "--port", port}, {}, log);
  ASSERT_GT(second, 0);
  const std::optional<int> code = test::wait_exit(second, 20s);
  if (!code) test::stop(second);
  const std::string said = test::read_file(log);
  EXPECT_EQ(code, 1) << said;
  EXPECT_NE(said.find("zorvik-fake-service: cannot listen on 127.0.0.1:" + port + ": Address already in use"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("listening on"), std::string::npos) << said;
  // The first one goes on answering every connection.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Http(first.port).send("POST", "/launcher/auth/start", "{}").status, 200);
}

// A connection of the test's own to the service, for requests cpp-httplib's
// client does not send: a chunked body cut as the test wants, a head sent a
// byte at a time. Its reads give up after a minute, a guard only.
class RawConnection {
 public:
  explicit RawConnection(int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval guard{60, 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }
  ~RawConnection() { ::close(socket_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  int socket() const { return socket_; }

  // False once the service has closed the connection.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // What the service sends until it ends the connection.
  std::string read_to_end() {
    std::string all;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::recv(socket_, chunk, sizeof chunk, 0)) > 0) all.append(chunk, static_cast<size_t>(n));
    return all;
  }

 private:
  int socket_;
  bool connected_ = false;
};

// An answer as it came on the wire: its status and its body read as JSON.
Reply read_answer(const std::string& wire) {
  Reply reply;
  if (!wire.starts_with("HTTP/1.1 ") || wire.size() < 12) return reply;
  reply.status = std::stoi(wire.substr(9, 3));
  const size_t body = wire.find("\r\n\r\n");
  reply.body = body == std::string::npos ? "" : wire.substr(body + 4);
  reply.value = json::parse(reply.body, nullptr, false);
  return reply;
}

// `body` as a chunked body of chunks of `size` bytes.
std::string chunked(const std::string& body, size_t size) {
  std::string out;
  for (size_t at = 0; at < body.size(); at += size) {
    const std::string piece = body.substr(at, size);
    char length[32];
    std::snprintf(length, sizeof length, "%zx\r\n", piece.size());
    out += length + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// A chunked body is read as a declared one is: decoded for the route within
// the limit, and over it read to its end, dropped and answered 413 with the
// error body; framing that cannot be read gets 400.
TEST(FakeServiceProgram, ReadsAChunkedBodyAsADeclaredOneAndRefusesOneOverTheLimit) {
  test::TempFolder dir;
  ServiceProgram service(dir.path(), {});
  ASSERT_GT(service.port, 0);
  const std::string big(fake::kMaxBodyBytes + 1, 'a');
  const std::string head = "POST /launcher/auth/poll HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  const std::string te = "Transfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* what;
    // After the head, for the poll body of a login started for the case.
    std::function<std::string(const std::string& poll)> request;
    int status;
  };
  const Case cases[] = {
      {"a poll in chunks of 7 bytes", [&](const std::string& poll) { return te + chunked(poll, 7); }, 200},
      {"a poll in chunks with an extension and a trailer",
       [&](const std::string& poll) {
         const std::string rest = poll.substr(2);
         char size[32];
         std::snprintf(size, sizeof size, "%zx", rest.size());
         return te + "2;note=\"a;b\"\r\n" + poll.substr(0, 2) + "\r\n" + size + "\r\n" + rest +
                "\r\n0\r\nX-Trailer: 1\r\n\r\n";
       },
       200},
      {"one byte over the limit in chunks of 4 KiB", [&](const std::string&) { return te + chunked(big, 4096); }, 413},
      {"four times the limit in one chunk",
       [&](const std::string&) { return te + chunked(std::string(4 * fake::kMaxBodyBytes, 'a'), 4 * fake::kMaxBodyBytes); },
       413},
      {"one byte over the limit, declared",
       [&](const std::string&) { return "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big; }, 413},
      {"a chunk size that is not hexadecimal", [&](const std::string&) { return te + "zz\r\n{}\r\n0\r\n\r\n"; }, 400},
      {"a chunk longer than its size", [&](const std::string&) { return te + "1\r\n{}\r\n0\r\n\r\n"; }, 400},
      {"chunks and a length at once",
       [&](const std::string&) {
         return "Transfer-Encoding: chunked\r\nContent-Length: 7\r\n\r\n2\r\n{}\r\n0\r\n\r\n";
       },
       400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto start = rec::read_text<LoginStart>(Http(service.port).send("POST", "/launcher/auth/start", "{}").body);
    ASSERT_TRUE(start) << start.error();
    const std::string poll = json{{"loginId", start->loginId}, {"pollSecret", start->pollSecret}}.dump();
    RawConnection connection(service.port);
    ASSERT_TRUE(connection.connected());
    EXPECT_TRUE(connection.send(head + c.request(poll))) << "the service closed the connection under the request";
    const Reply reply = read_answer(connection.read_to_end());
    EXPECT_EQ(reply.status, c.status) << reply.body;
    ASSERT_TRUE(reply.value.is_object()) << reply.body;
    if (c.status == 200) {
      EXPECT_EQ(reply.value.value("status", ""), "pending") << reply.body;
    } else if (c.status == 413) {
      EXPECT_EQ(reply.value.value("error", ""), "request body too large") << reply.body;
    } else {
      EXPECT_NE(reply.value.value("error", ""), "") << reply.body;
    }
  }
  EXPECT_EQ(Http(service.port).send("POST", "/launcher/auth/start", "{}").status, 200);
}

// Clients that send their requests a byte now and then hold up no other:
// with more of them than cpp-httplib has threads, another request is answered
// while they go on sending, and each is answered 408 (or its connection
// ended) although it never stops sending.
TEST(FakeServiceProgram, SendersThatStallGiveWayToOthers) {
  test::TempFolder dir;
  ServiceProgram service(dir.path(), {});
  ASSERT_GT(service.port, 0);
  const size_t stalling = std::max(8u, std::thread::hardware_concurrency()) + 2;
  struct Staller {
    std::unique_ptr<RawConnection> connection;
    std::string heard;  // what the service said before it ended the connection
    std::atomic<bool> cut{false};
    std::thread sender;
  };
  std::vector<Staller> stallers(stalling);
  std::atomic<bool> done{false};
  for (Staller& s : stallers) {
    s.connection = std::make_unique<RawConnection>(service.port);
    ASSERT_TRUE(s.connection->connected());
    ASSERT_TRUE(s.connection->send("POST /launcher/heartbeat HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    // A byte a second, far within the time cpp-httplib gives each read,
    // until the service ends the connection (or the test).
    s.sender = std::thread([&s, &done] {
      const std::string rest = "Content-Length: 4000\r\n\r\n" + std::string(4000, ' ');
      for (size_t at = 0; !done && at < rest.size(); ++at) {
        pollfd answer{s.connection->socket(), POLLIN, 0};
        if (::poll(&answer, 1, 1000) > 0) {
          s.heard = s.connection->read_to_end();
          s.cut = true;
          return;
        }
        if (!s.connection->send(rest.substr(at, 1))) {
          s.cut = true;
          return;
        }
      }
    });
  }
  // cpp-httplib's client gives up after its own read timeout; the answer is
  // awaited as long as the stallers' guard.
  httplib::Client client("127.0.0.1", service.port);
  client.set_read_timeout(60s);
  const httplib::Result other = client.Post("/launcher/auth/start", "{}", "application/json");
  EXPECT_TRUE(other && other->status == 200) << "no answer while the stallers send";
  const bool all_cut = test::wait_until(
      [&] {
        return std::all_of(stallers.begin(), stallers.end(), [](const Staller& s) { return s.cut.load(); });
      },
      60s);
  done = true;
  for (Staller& s : stallers) s.sender.join();
  EXPECT_TRUE(all_cut) << "a staller kept its connection";
  for (const Staller& s : stallers) {
    if (s.heard.empty()) continue;  // ended without an answer
    const Reply reply = read_answer(s.heard);
    EXPECT_EQ(reply.status, 408) << s.heard;
    EXPECT_TRUE(reply.value.is_object() && reply.value.value("error", "") != "") << s.heard;
  }
}

// A sessions file whose name is as long as a name may be is kept like any
// other: written as the sessions change and read at the next start, with
// nothing else left beside it.
TEST(FakeServiceProgram, KeepsASessionsFileWhoseNameIsNearTheLongest) {
  for (const size_t length : {13u, 244u, 245u, 250u, 255u}) {
    SCOPED_TRACE(length);
    test::TempFolder dir;
    const fs::path sessions = dir.path() / "kept" / (std::string(length - 5, 's') + ".json");
    std::string access;
    std::string said;
    {
      ServiceProgram service(dir.path(), {"--sessions", sessions.string()});
      ASSERT_GT(service.port, 0);
      Http http(service.port);
      access = http.sign_in().token.value_or("");
      said = test::read_file(dir.path() / "service.log");
    }
    EXPECT_EQ(said.find("cannot write"), std::string::npos) << said;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(sessions.parent_path()))
      names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{sessions.filename().string()});
    ServiceProgram again(dir.path(), {"--sessions", sessions.string()});
    Http http(again.port);
    http.token = access;
    EXPECT_EQ(http.send("GET", "/launcher/me").status, 200) << test::read_file(dir.path() / "service.log");
  }
}

}  // namespace
}  // namespace zorvik
