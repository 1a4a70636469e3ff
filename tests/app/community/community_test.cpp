// The seven general forwards through the dispatcher against a real HTTP
// server on loopback: what goes out, what is refused before anything goes
// out, and what the page is answered.
#include "app/commands/community.h"

#include <gtest/gtest.h>

#include <future>

#include "tests/support/fake_credential_store.h"
#include "tests/support/fake_folders.h"
#include "tests/support/fake_link_opener.h"
#include "tests/support/http_server.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

using nlohmann::json;

// Sends commands through the dispatcher to an App whose client talks to a loopback HTTP server,
// then compares the answer with the requests the server recorded. SetUp builds a client without a
// saved token. A test that needs a session or another address calls build again, which replaces
// the App and the table but keeps the server and the fakes. run turns the callback-style answer
// into a plain return value, so a test reads top to bottom.
class CommunityTest : public ::testing::Test {
 protected:
  void SetUp() override { build(std::nullopt); }

  void build(std::optional<std::string> saved, std::string base = "") {
    // Destroys the previous App before the next one is constructed. With the assignment below
    // alone, both would exist for a moment on the same clock, events and fakes.
    app.reset();
    auto client = new_api_client(base.empty() ? server.base_url() : base, clock);
    ASSERT_TRUE(client.has_value());
    app = std::make_unique<App>(AppServices{clock, events, credentials, links, folders},
                                with_device_id(with_session_token(*client, saved), "dev-1"), "dev-1");
    // Tests call build again after SetUp, so registration starts from an empty table instead of
    // adding the same names a second time.
    table = CommandTable();
    register_community_commands(table);
  }

  // Blocks until the command has answered. The respond function refers to the local promise, so
  // run must not return earlier: the 30-second limit only records a failure, and get() then keeps
  // waiting.
  CommandResult run(std::string name, json args = json::object()) {
    std::promise<CommandResult> answer;
    Call call{.name = std::move(name), .args = std::move(args), .window = "main",
              .respond = [&](CommandResult r) { answer.set_value(std::move(r)); }};
    EXPECT_TRUE(dispatch_command(*app, table, std::move(call)));
    // An answer given before this line is not lost, because the promise keeps the value until the
    // future is taken.
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

  test::HttpServer server;
  VirtualClock clock;
  test::RecordingEventSink events;
  test::FakeCredentialStore credentials;
  test::FakeLinkOpener links;
  test::TempFolder temp{"zorvik-community"};
  test::FakeFolders folders{temp.path(), temp.path()};
  CommandTable table;
  // Declared last so that it is destroyed first, while the server, clock and fakes it was built on
  // still exist.
  std::unique_ptr<App> app;
};

TEST_F(CommunityTest, EachForwardSendsItsRequest) {
  struct Case {
    std::string command;
    json args;
    std::string method, path, query, body;
  };
  // "unknowngame" goes out because only the form of the key is checked, and the 16 letters of
  // "abcdefghijklmnop" are the longest key accepted. The "extra" argument must not reach the
  // query. For tips_set a missing argument is sent as null, just like an explicit null, so empty
  // arguments give both keys with null.
  const Case cases[] = {
      {"features_get", {{"game", "theisle"}}, "GET", "/launcher/features", "game=theisle", ""},
      {"features_get", {{"game", "unknowngame"}, {"extra", 1}}, "GET", "/launcher/features", "game=unknowngame", ""},
      {"rules_get", {{"game", "abcdefghijklmnop"}}, "GET", "/launcher/rules", "game=abcdefghijklmnop", ""},
      {"tips_get", json::object(), "GET", "/launcher/tips", "", ""},
      {"tips_set", json::object(), "POST", "/launcher/tips", "", R"({"enabled":null,"seen":null})"},
      {"tips_set", {{"seen", "t-3"}, {"enabled", false}}, "POST", "/launcher/tips", "", R"({"enabled":false,"seen":"t-3"})"},
      {"tips_set", {{"enabled", true}, {"seen", nullptr}}, "POST", "/launcher/tips", "", R"({"enabled":true,"seen":null})"},
      {"season_info", json::object(), "GET", "/launcher/season", "", ""},
      {"server_status", json::object(), "GET", "/launcher/server-status", "", ""},
      {"games_list", json::object(), "GET", "/launcher/games", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    // Starts the record afresh, so the count of one below belongs to this case alone.
    server.clear_requests();
    server.on(c.method, c.path, [](const test::Request&) { return test::Reply::json(R"({"ok":true})"); });
    auto answer = run(c.command, c.args);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, (json{{"ok", true}}));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].path, c.path);
    EXPECT_EQ(requests[0].query, c.query);
    EXPECT_EQ(requests[0].body, c.body);
    if (!c.body.empty()) {
      EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    }
    // Without a session neither the bearer nor the device header goes out.
    EXPECT_FALSE(requests[0].has_header("Authorization"));
    // build gives the client the id "dev-1" in any case, so it is the missing session that keeps
    // the header back.
    EXPECT_FALSE(requests[0].has_header("X-Device-Id"));
  }
}

TEST_F(CommunityTest, ASessionAddsTheBearerAndDeviceHeaders) {
  build("plain-access-token");
  server.on("GET", "/launcher/games", [](const test::Request&) { return test::Reply::json("[]"); });
  auto answer = run("games_list");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, json::array());
  // Filtered by method and path, so the count concerns the forward itself and not other requests
  // of the client.
  auto requests = server.requests("GET", "/launcher/games");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer plain-access-token");
  EXPECT_EQ(requests[0].header("X-Device-Id"), "dev-1");
}

TEST_F(CommunityTest, RefusalsSendNothing) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  const std::string shell = "invalid args `game` for command `";
  // A key is 1 to 16 lowercase ASCII letters; the long one here has 17. "scum&x=1" would add a
  // second query parameter if it were pasted into the address. A missing key or a wrong JSON type
  // fails earlier, in the argument conversion, and so gets the "invalid args" text. The string
  // "false" is not turned into a boolean.
  const Case cases[] = {
      {"features_get", {{"game", ""}}, "Game không hợp lệ"},
      {"features_get", {{"game", "Scum"}}, "Game không hợp lệ"},
      {"rules_get", {{"game", "the-isle"}}, "Game không hợp lệ"},
      {"rules_get", {{"game", "scum2"}}, "Game không hợp lệ"},
      {"features_get", {{"game", "the isle"}}, "Game không hợp lệ"},
      {"features_get", {{"game", "đảo"}}, "Game không hợp lệ"},
      {"rules_get", {{"game", "abcdefghijklmnopq"}}, "Game không hợp lệ"},
      {"features_get", {{"game", "scum&x=1"}}, "Game không hợp lệ"},
      {"features_get", json::object(), shell + "features_get`: command features_get missing required key game"},
      {"rules_get", {{"game", 5}}, shell + "rules_get`: invalid type: integer `5`, expected a string"},
      {"tips_set", {{"enabled", "false"}},
       "invalid args `enabled` for command `tips_set`: invalid type: string \"false\", expected a boolean"},
      {"tips_set", {{"seen", 3}}, "invalid args `seen` for command `tips_set`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto answer = run(c.command, c.args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.error);
  }
  // Nothing clears the record inside the loop, so this one check covers all the cases.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CommunityTest, RepliesComeBackWithSortedKeys) {
  server.on("GET", "/launcher/server-status", [](const test::Request&) {
    return test::Reply::json(R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":"Máy chủ"}})");
  });
  auto answer = run("server_status");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Compares text, because equality of json values would not reveal the key order. Keys are sorted
  // at each depth, while array elements keep their places.
  EXPECT_EQ(answer->dump(), R"({"a":{"c":"Máy chủ","d":[{"y":2,"z":1}]},"b":1})");
}

TEST_F(CommunityTest, FailureTexts) {
  // The body is 332 characters: 10 before the x's, 320 x's and 2 after. Cut to 300 it keeps 290
  // x's and loses the closing quote.
  const std::string long_error = R"({"error":")" + std::string(320, 'x') + R"("})";
  struct Case {
    test::Reply reply;
    std::string text;
  };
  // A short string under "error" is shown alone. Plain text, a number under "error" or the
  // overlong string falls back to the status and the raw body. A 401 has its own fixed text,
  // whatever this body says.
  const Case cases[] = {
      {test::Reply::json(R"({"error":"Bạn chưa đủ điểm"})", 403), "Bạn chưa đủ điểm"},
      {test::Reply::text("nope", 403), "server error 403: nope"},
      {test::Reply::json(R"({"error":7})", 500), R"(server error 500: {"error":7})"},
      {test::Reply::json(long_error, 500), "server error 500: " + long_error.substr(0, 300)},
      {test::Reply::json("not logged", 401), "not logged in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    server.on("GET", "/launcher/season", [&](const test::Request&) { return c.reply; });
    auto answer = run("season_info");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.text);
  }
  // A 200 whose body is not JSON still counts as a failure. Only the prefix is compared, since the
  // rest depends on the underlying error.
  server.on("GET", "/launcher/tips", [](const test::Request&) { return test::Reply::text("<html>", 200, "text/html"); });
  auto html = run("tips_get");
  ASSERT_FALSE(html.has_value());
  EXPECT_TRUE(html.error().starts_with("network error: ")) << html.error();

  build(std::nullopt, "http://127.0.0.1:1");  // nothing listens there
  auto unreachable = run("games_list");
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(unreachable.error().starts_with("network error: ")) << unreachable.error();
}

TEST(GameKey, Rule) {
  EXPECT_TRUE(is_valid_game_key("scum"));
  EXPECT_TRUE(is_valid_game_key("a"));
  EXPECT_TRUE(is_valid_game_key(std::string(16, 'z')));
  EXPECT_FALSE(is_valid_game_key(std::string(17, 'z')));
  EXPECT_FALSE(is_valid_game_key(""));
  // Two bytes in UTF-8, so the length is within range and the refusal comes from the letters.
  EXPECT_FALSE(is_valid_game_key("\xc3\xa9"));  // é
}

}  // namespace
}  // namespace zorvik
