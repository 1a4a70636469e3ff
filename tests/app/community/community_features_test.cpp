// The path-guarded proxies, the radio, the island data commands, the food
// request and skin_asset through the dispatcher, against a loopback service
// that records every request.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/commands/isle.h"
#include "core/skinassets/skin_assets.h"
#include "core/util/crypto.h"
#include "platform/folders.h"
#include "tests/app/community/community_fixture.h"
#include "tests/support/loopback_socket.h"

namespace zorvik {
namespace {

using nlohmann::json;

class CommunityFeaturesTest : public test::CommunityFixture {
 protected:
  // Answers every request of this method and raw path with {"ok":true}.
  void answer_ok(const std::string& method, const std::string& path) {
    server.on(method, path, [](const test::Request&) { return test::Reply::json(R"({"ok":true})"); });
  }
};

// The raw path and query the service sees for a page's path text.
std::pair<std::string, std::string> split_query(const std::string& path) {
  auto at = path.find('?');
  if (at == std::string::npos) return {path, ""};
  return {path.substr(0, at), path.substr(at + 1)};
}

TEST_F(CommunityFeaturesTest, ProxyGuards) {
  Features on = Features::all_off();
  on.voice = true;
  set_switches(on);
  struct Case {
    std::string command, method, path;
    bool admitted;
  };
  const Case cases[] = {
      // Prefix proxies: whatever follows the prefix, but no "..".
      {"phone_api", "GET", "/launcher/phone", true},
      {"phone_api", "POST", "/launcher/phone/calls/7", true},
      {"phone_api", "GET", "/launcher/phone?q=1", true},
      {"phone_api", "GET", "/launcher/phonebook", true},
      {"phone_api", "GET", "/launcher/phon", false},
      {"phone_api", "GET", "/Launcher/phone", false},
      {"phone_api", "GET", "launcher/phone", false},
      {"phone_api", "GET", " /launcher/phone", false},
      {"phone_api", "GET", "/launcher/phone/../me", false},
      {"phone_api", "GET", "/launcher/phone?next=a..b", false},
      // Escaped and cut-off forms never reach the service.
      {"phone_api", "GET", "/launcher/phone/%2e%2e/x", false},
      {"phone_api", "GET", "/launcher/phone/%2E%2E%2Fme", false},
      {"phone_api", "GET", "/launcher/phone\\x", false},
      {"phone_api", "GET", "/launcher/phone#/../me", false},
      {"phone_api", "GET", "/launcher/phone\r\nX-Evil: 1", false},
      {"phone_api", "GET", "/launcher/phone\tx", false},
      {"phone_api", "GET", "/launcher/phone\x7f", false},
      // Methods: exact capitals, no spaces; DELETE only for the map.
      {"phone_api", "DELETE", "/launcher/phone", false},
      {"phone_api", "get", "/launcher/phone", false},
      {"phone_api", "Post", "/launcher/phone", false},
      {"phone_api", "GET ", "/launcher/phone", false},
      {"phone_api", " GET", "/launcher/phone", false},
      {"phone_api", "PUT", "/launcher/phone", false},
      {"spawn_api", "GET", "/launcher/spawn-code", true},
      {"spawn_api", "POST", "/launcher/spawn-code/claim", true},
      {"spawn_api", "GET", "/launcher/spawn", false},
      {"spawn_api", "DELETE", "/launcher/spawn-code", false},
      {"queue_api", "POST", "/launcher/queue/join", true},
      {"queue_api", "DELETE", "/launcher/queue", false},
      {"map_api", "DELETE", "/launcher/map/markers/3", true},
      {"map_api", "GET", "/launcher/map", true},
      {"map_api", "PATCH", "/launcher/map", false},
      {"map_api", "delete", "/launcher/map", false},
      // Exact paths: nothing may follow.
      {"stable_api", "GET", "/launcher/stable", true},
      {"stable_api", "POST", "/launcher/alpha/challenge", true},
      {"stable_api", "POST", "/launcher/alpha/respond", true},
      {"stable_api", "GET", "/launcher/stable/", false},
      {"stable_api", "GET", "/launcher/stable?x=1", false},
      {"stable_api", "GET", "/launcher/alpha", false},
      {"stable_api", "DELETE", "/launcher/stable", false},
      {"gacha_api", "GET", "/launcher/isle/gacha", true},
      {"gacha_api", "POST", "/launcher/isle/gacha/apply", true},
      {"gacha_api", "GET", "/launcher/isle/gacha/", false},
      {"gacha_api", "GET", "/launcher/isle/gacha?x=1", false},
      // Voice: each method with its own paths.
      {"voice_api", "GET", "/launcher/voice/near?level=whisper", true},
      {"voice_api", "GET", "/launcher/voice/near?level=normal", true},
      {"voice_api", "GET", "/launcher/voice/near?level=shout", true},
      {"voice_api", "POST", "/launcher/voice/join", true},
      {"voice_api", "POST", "/launcher/voice/near?level=shout", false},
      {"voice_api", "GET", "/launcher/voice/join", false},
      {"voice_api", "GET", "/launcher/voice/near?level=Shout", false},
      {"voice_api", "GET", "/launcher/voice/near?level=yell", false},
      {"voice_api", "GET", "/launcher/voice/near", false},
      {"voice_api", "DELETE", "/launcher/voice/join", false},
      {"voice_api", "post", "/launcher/voice/join", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.method + " " + json(c.path).dump());
    server.clear_requests();
    const auto [path, query] = split_query(c.path);
    if (c.admitted) answer_ok(c.method, path);
    auto answer = run(c.command, {{"method", c.method}, {"path", c.path}});
    auto requests = server.requests();
    if (!c.admitted) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), "not allowed");
      EXPECT_TRUE(requests.empty());
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, (json{{"ok", true}}));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].path, path);
    EXPECT_EQ(requests[0].query, query);
    // No body was given; only voice's join sends one, the empty object.
    EXPECT_EQ(requests[0].body, c.command == "voice_api" && c.method == "POST" ? "{}" : "");
  }
}

TEST_F(CommunityFeaturesTest, VoiceSwitchGatesOnlyAdmittedPairs) {
  answer_ok("POST", "/launcher/voice/join");
  Features off = Features::all_on();
  off.voice = false;
  set_switches(off);
  auto gated = run("voice_api", {{"method", "POST"}, {"path", "/launcher/voice/join"}});
  ASSERT_FALSE(gated.has_value());
  EXPECT_EQ(gated.error(), "Voice đang tắt.");
  auto refused = run("voice_api", {{"method", "GET"}, {"path", "/launcher/voice/join"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "not allowed");
  EXPECT_TRUE(server.requests().empty());
  // voice_api takes no body: one given is not sent.
  set_switches(Features::all_on());
  auto sent = run("voice_api", {{"method", "POST"}, {"path", "/launcher/voice/join"}, {"body", {{"x", 1}}}});
  ASSERT_TRUE(sent.has_value()) << sent.error();
  auto requests = server.requests("POST", "/launcher/voice/join");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "{}");
}

TEST_F(CommunityFeaturesTest, ProxyBodiesGoAsGiven) {
  struct Case {
    json args;  // beyond method and path
    std::string body;
  };
  const Case cases[] = {
      {json::object(), ""},
      {{{"body", nullptr}}, ""},
      {{{"body", false}}, "false"},
      {{{"body", 0}}, "0"},
      {{{"body", ""}}, R"("")"},
      {{{"body", json::array({2, 1})}}, "[2,1]"},
      {{{"body", json::parse(R"({"b":1,"a":{"d":1,"c":2}})")}}, R"({"a":{"c":2,"d":1},"b":1})"},
  };
  for (const char* method : {"POST", "DELETE"}) {
    answer_ok(method, "/launcher/map/markers");
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(method) + " " + c.args.dump());
      server.clear_requests();
      json args = c.args;
      args["method"] = method;
      args["path"] = "/launcher/map/markers";
      auto answer = run("map_api", args);
      ASSERT_TRUE(answer.has_value()) << answer.error();
      auto requests = server.requests(method, "/launcher/map/markers");
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].body, c.body);
      if (!c.body.empty()) {
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
      }
    }
  }
  server.clear_requests();
  auto untyped = run("phone_api", {{"method", "GET"}, {"path", 7}});
  ASSERT_FALSE(untyped.has_value());
  EXPECT_EQ(untyped.error(), "invalid args `path` for command `phone_api`: invalid type: integer `7`, expected a string");
  EXPECT_TRUE(server.requests().empty());
}

// The loopback server of the other tests drops a GET's body unread; this one
// answers a single request and keeps what arrived, byte for byte.
class RawOnceServer {
 public:
  RawOnceServer() : listener_(1) {
    EXPECT_TRUE(listener_.listening());
    thread_ = std::thread([this] { serve(); });
  }
  ~RawOnceServer() {
    listener_.stop();
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
  // The request as it arrived: head and body.
  std::string received() {
    thread_.join();
    thread_ = std::thread([] {});
    return received_;
  }

 private:
  void serve() {
    const auto client = listener_.accept();
    if (client == test::kNoSocket) return;
    char buffer[4096];
    size_t want = std::string::npos;
    while (want == std::string::npos || received_.size() < want) {
      const long n = test::receive(client, buffer, sizeof buffer);
      if (n <= 0) break;
      received_.append(buffer, static_cast<size_t>(n));
      const auto head_end = received_.find("\r\n\r\n");
      if (want == std::string::npos && head_end != std::string::npos) {
        size_t length = 0;
        if (auto at = received_.find("Content-Length: "); at != std::string::npos && at < head_end)
          length = std::stoul(received_.substr(at + 16));
        want = head_end + 4 + length;
      }
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    test::send_all(client, reply);
    test::close_socket(client);
  }
  test::LoopbackListener listener_;
  std::thread thread_;
  std::string received_;
};

TEST_F(CommunityFeaturesTest, AGetCarriesItsBodyToo) {
  RawOnceServer raw;
  auto client = new_api_client(raw.base_url(), clock);
  ASSERT_TRUE(client.has_value());
  install(*client);
  auto answer = run("phone_api", {{"method", "GET"}, {"path", "/launcher/phone/contacts"}, {"body", {{"b", 1}, {"a", 2}}}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const std::string request = raw.received();
  EXPECT_TRUE(request.starts_with("GET /launcher/phone/contacts HTTP/1.1\r\n")) << request;
  EXPECT_TRUE(request.ends_with("\r\n\r\n{\"a\":2,\"b\":1}")) << request;
  EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos) << request;
}

TEST_F(CommunityFeaturesTest, A401IsRenewedOnceAndTheSameRequestSentAgain) {
  build_logged_in("acc-old", "zvr-old");
  set_switches(Features::all_on());
  server.on("POST", "/launcher/auth/refresh", [](const test::Request&) {
    return test::Reply::json(R"({"token":"acc-new","refreshToken":"zvr-new","expiresIn":3600})");
  });
  server.on("POST", "/launcher/radio/join", [](const test::Request& r) {
    if (r.header("Authorization") == "Bearer acc-old") return test::Reply::json(R"({"error":"expired"})", 401);
    return test::Reply::json(R"({"joined":"101.5"})");
  });
  auto joined = run("radio_join", {{"frequency", "101.5"}});
  ASSERT_TRUE(joined.has_value()) << joined.error();
  EXPECT_EQ(*joined, (json{{"joined", "101.5"}}));
  EXPECT_EQ(server.count("POST", "/launcher/auth/refresh"), 1u);
  auto sent = server.requests("POST", "/launcher/radio/join");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"frequency":"101.5"})");
  EXPECT_EQ(sent[1].body, sent[0].body);
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer acc-new");
  EXPECT_EQ(sent[1].header("X-Device-Id"), "dev-1");

  // A 401 to the resend as well: not logged in, and no third attempt.
  server.clear_requests();
  server.on("GET", "/launcher/queue", [](const test::Request&) { return test::Reply::json("{}", 401); });
  auto refused = run("queue_api", {{"method", "GET"}, {"path", "/launcher/queue"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "not logged in");
  EXPECT_EQ(server.count("GET", "/launcher/queue"), 2u);
  EXPECT_EQ(server.count("POST", "/launcher/auth/refresh"), 1u);
}

TEST_F(CommunityFeaturesTest, ProxyErrorsAreTheFramesTexts) {
  server.on("POST", "/launcher/isle/gacha/apply",
            [](const test::Request&) { return test::Reply::json(R"({"error":"Không đủ vé"})", 403); });
  server.on("GET", "/launcher/stable", [](const test::Request&) { return test::Reply::text("busy", 503); });
  auto gacha = run("gacha_api", {{"method", "POST"}, {"path", "/launcher/isle/gacha/apply"}, {"body", {{"n", 1}}}});
  ASSERT_FALSE(gacha.has_value());
  EXPECT_EQ(gacha.error(), "Không đủ vé");
  auto stable = run("stable_api", {{"method", "GET"}, {"path", "/launcher/stable"}});
  ASSERT_FALSE(stable.has_value());
  EXPECT_EQ(stable.error(), "server error 503: busy");
}

TEST_F(CommunityFeaturesTest, RadioJoinNeedsTheRadioSwitch) {
  answer_ok("POST", "/launcher/radio/join");
  server.on("GET", "/launcher/radio", [](const test::Request&) {
    return test::Reply::json(R"({"channels":[{"z":1,"freq":"101.5"}]})");
  });
  // Every switch is off when the state is built: no request, even without a
  // session and for an empty frequency.
  for (const char* frequency : {"101.5", ""}) {
    auto off = run("radio_join", {{"frequency", frequency}});
    ASSERT_FALSE(off.has_value());
    EXPECT_EQ(off.error(), "Bộ đàm trên launcher đang tạm tắt.");
  }
  EXPECT_TRUE(server.requests().empty());
  // radio_info has no gate, and goes without session headers.
  auto info = run("radio_info");
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->dump(), R"({"channels":[{"freq":"101.5","z":1}]})");
  auto sent = server.requests("GET", "/launcher/radio");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "");
  EXPECT_FALSE(sent[0].has_header("Authorization"));
  EXPECT_FALSE(sent[0].has_header("X-Device-Id"));

  Features radio = Features::all_off();
  radio.radio = true;
  set_switches(radio);
  auto joined = run("radio_join", {{"frequency", ""}});
  ASSERT_TRUE(joined.has_value()) << joined.error();
  auto join = server.requests("POST", "/launcher/radio/join");
  ASSERT_EQ(join.size(), 1u);
  EXPECT_EQ(join[0].body, R"({"frequency":""})");
  EXPECT_EQ(join[0].header("Content-Type"), "application/json");
  auto number = run("radio_join", {{"frequency", 101}});
  ASSERT_FALSE(number.has_value());
  EXPECT_TRUE(number.error().starts_with("invalid args `frequency` for command `radio_join`")) << number.error();
  EXPECT_EQ(server.count("POST", "/launcher/radio/join"), 1u);
}

TEST_F(CommunityFeaturesTest, IsleCommandsSendTheirRequests) {
  struct Case {
    std::string command;
    json args;
    std::string method, path, query, body;
  };
  const Case cases[] = {
      {"isle_species", json::object(), "GET", "/launcher/isle/species", "", ""},
      {"isle_events", json::object(), "GET", "/launcher/isle/events", "", ""},
      {"isle_dino", json::object(), "GET", "/launcher/isle/dino", "", ""},
      {"isle_shop", json::object(), "GET", "/launcher/isle/shop", "", ""},
      {"isle_shop", {{"itemId", nullptr}}, "GET", "/launcher/isle/shop", "", ""},
      {"isle_shop", {{"itemId", ""}}, "POST", "/launcher/isle/shop", "", R"({"itemId":""})"},
      {"isle_shop", {{"itemId", "meat-5"}}, "POST", "/launcher/isle/shop", "", R"({"itemId":"meat-5"})"},
      {"isle_deaths", {{"days", 0}}, "GET", "/launcher/isle/deaths", "days=0", ""},
      {"isle_deaths", {{"days", 90}}, "GET", "/launcher/isle/deaths", "days=90", ""},
      {"isle_deaths", {{"days", 91}}, "GET", "/launcher/isle/deaths", "days=90", ""},
      {"isle_deaths", {{"days", 4294967295u}}, "GET", "/launcher/isle/deaths", "days=90", ""},
      {"isle_leaderboards", {{"days", 366}}, "GET", "/launcher/isle/leaderboards", "days=366", ""},
      {"isle_leaderboards", {{"days", 367}}, "GET", "/launcher/isle/leaderboards", "days=366", ""},
      {"isle_stats_me", {{"days", 7}}, "GET", "/launcher/isle/stats/me", "days=7", ""},
      {"isle_stats_me", {{"days", 1000}}, "GET", "/launcher/isle/stats/me", "days=366", ""},
      {"isle_revive", {{"deathId", 42}, {"reason", ""}, {"message", ""}}, "POST", "/launcher/isle/revive", "",
       R"({"deathId":42,"message":"","reason":""})"},
      {"isle_revive", {{"message", "lag"}, {"reason", "bug"}, {"deathId", 18446744073709551615ull}}, "POST",
       "/launcher/isle/revive", "", R"({"deathId":18446744073709551615,"message":"lag","reason":"bug"})"},
      {"isle_reports", json::object(), "GET", "/launcher/isle/reports", "", ""},
      {"isle_reports", {{"deathId", 0}}, "GET", "/launcher/isle/reports", "deathId=0", ""},
      {"isle_reports", {{"deathId", 18446744073709551615ull}}, "GET", "/launcher/isle/reports",
       "deathId=18446744073709551615", ""},
      {"isle_report", {{"target", "t"}, {"rule", "r"}, {"message", "m"}}, "POST", "/launcher/isle/report", "",
       R"({"at":null,"deathId":null,"message":"m","rule":"r","target":"t"})"},
      {"isle_report",
       {{"target", "7656"}, {"rule", "kos"}, {"message", "Đã giết"}, {"deathId", 9}, {"at", "2026-12-01T10:00:00Z"}},
       "POST", "/launcher/isle/report", "",
       R"({"at":"2026-12-01T10:00:00Z","deathId":9,"message":"Đã giết","rule":"kos","target":"7656"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    server.clear_requests();
    answer_ok(c.method, c.path);
    auto answer = run(c.command, c.args);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].path, c.path);
    EXPECT_EQ(requests[0].query, c.query);
    EXPECT_EQ(requests[0].body, c.body);
  }
}

TEST_F(CommunityFeaturesTest, IsleArgumentRefusalsSendNothing) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  const std::string days = "invalid args `days` for command `isle_deaths`: ";
  const Case cases[] = {
      {"isle_deaths", {{"days", -1}}, days + "invalid value: integer `-1`, expected u32"},
      {"isle_deaths", {{"days", 7.5}}, days + "invalid type: floating point `7.5`, expected u32"},
      {"isle_deaths", {{"days", "7"}}, days + "invalid type: string \"7\", expected u32"},
      {"isle_deaths", {{"days", nullptr}}, days + "invalid type: null, expected u32"},
      {"isle_deaths", json::object(), days + "command isle_deaths missing required key days"},
      {"isle_deaths", {{"days", 4294967296ull}}, days + "invalid value: integer `4294967296`, expected u32"},
      {"isle_leaderboards", {{"days", -5}},
       "invalid args `days` for command `isle_leaderboards`: invalid value: integer `-5`, expected u32"},
      {"isle_shop", {{"itemId", 12}},
       "invalid args `itemId` for command `isle_shop`: invalid type: integer `12`, expected a string"},
      {"isle_revive", {{"deathId", "5"}, {"reason", "r"}, {"message", "m"}},
       "invalid args `deathId` for command `isle_revive`: invalid type: string \"5\", expected u64"},
      {"isle_reports", {{"deathId", -1}},
       "invalid args `deathId` for command `isle_reports`: invalid value: integer `-1`, expected u64"},
      {"isle_report", {{"message", "m"}},
       "invalid args `target` for command `isle_report`: command isle_report missing required key target"},
      {"isle_report", {{"target", "t"}, {"rule", "r"}, {"message", "m"}, {"at", 5}},
       "invalid args `at` for command `isle_report`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto answer = run(c.command, c.args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CommunityFeaturesTest, FoodPressesPostTheirDirection) {
  answer_ok("POST", "/launcher/isle/food");
  food_hotkey_action(*app, "next");
  food_hotkey_action(*app, "prev");
  food_hotkey_action(*app, "next");
  ASSERT_TRUE(server.wait_for("POST", "/launcher/isle/food", 3));
  std::multiset<std::string> bodies;
  for (const auto& r : server.requests("POST", "/launcher/isle/food")) bodies.insert(r.body);
  EXPECT_EQ(bodies, (std::multiset<std::string>{R"({"dir":"next"})", R"({"dir":"next"})", R"({"dir":"prev"})"}));
}

TEST_F(CommunityFeaturesTest, AFailedFoodPressLeavesNoTrace) {
  build("plain-access");
  server.on("POST", "/launcher/isle/food", [](const test::Request&) { return test::Reply::json(R"({"error":"x"})", 500); });
  const uint64_t session = app->inner->lock()->session_counter;
  food_task(app->inner, "prev");  // returns once the reply is in
  EXPECT_EQ(server.count("POST", "/launcher/isle/food"), 1u);
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(app->inner->lock()->session_counter, session);
  EXPECT_TRUE(is_logged_in(app->inner->lock()->client));
}

TEST_F(CommunityFeaturesTest, SkinAssetAnswersBytesFromTheCache) {
  const std::string url = skin_viewer_base() + "dinos/rex/model.glb";
  const std::string bytes("glTF\x00\x01\xff{\"", 9);
  const auto folder = *platform::app_cache_folder(folders) / "skin3d";
  test::write_bytes(skin_cache_file_name(folder, url), bytes);
  auto answer = run("skin_asset", {{"url", url}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_TRUE(answer->is_binary());
  EXPECT_EQ(std::string(answer->get_binary().begin(), answer->get_binary().end()), bytes);

  auto refused = run("skin_asset", {{"url", skin_viewer_base() + "a/b/c/model.glb"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "not a skin viewer asset");
  auto untyped = run("skin_asset", {{"url", 3}});
  ASSERT_FALSE(untyped.has_value());
  EXPECT_EQ(untyped.error(), "invalid args `url` for command `skin_asset`: invalid type: integer `3`, expected a string");

  folders.local.reset();
  auto no_folder = run("skin_asset", {{"url", url}});
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error(), "the local application-data folder cannot be determined");
}

}  // namespace
}  // namespace zorvik
