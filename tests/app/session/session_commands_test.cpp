// get_state, api_base, logout, accept_privacy, access_code, the command
// error text and the session hook's persistence.
#include <gtest/gtest.h>

#include <future>

#include "app/command_error.h"
#include "app/settings.h"
#include "app/snapshot.h"
#include "tests/app/session/session_fixture.h"

namespace zorvik::test {
namespace {

using std::chrono::seconds;

using SessionCommandsTest = SessionFixture;

// Calls the session commands directly, with a Call made by the fixture, and compares their answers
// with what they leave behind: Inner under its lock, the credential entry, settings.json, the
// recorded events and the requests the loopback service saw. The logout tests hold back or cut off
// the service to show the order of the steps. The last test follows token renewals through the
// client into the credential store. The error text and the command table are checked without an
// App.
TEST(CommandErrorTextTest, ErrorStringOfAnObjectBodyElseTheDisplayText) {
  struct Case {
    ApiError error;
    std::string text;
  };
  // The body's error is used when the body is an object and error is a string, whatever other keys
  // there are. A number, an array or a body that is not JSON falls back to the full display text,
  // with status and raw body.
  const Case cases[] = {
      {ApiError::server(400, R"({"error":"Mã không hợp lệ"})"), "Mã không hợp lệ"},
      {ApiError::server(400, R"({"error":"x","code":7})"), "x"},
      {ApiError::server(400, R"({"error":42})"), R"(server error 400: {"error":42})"},
      {ApiError::server(500, "not json"), "server error 500: not json"},
      {ApiError::server(500, R"(["error"])"), R"(server error 500: ["error"])"},
      {ApiError::server(500, R"({"message":"m"})"), R"(server error 500: {"message":"m"})"},
      // Only JSON whitespace may stand around the body's value.
      {ApiError::server(400, "\xEF\xBB\xBF{\"error\":\"x\"}"), "server error 400: \xEF\xBB\xBF{\"error\":\"x\"}"},
      {ApiError::server(400, " \r\n{\"error\":\"x\"}\t"), "x"},
      {ApiError::network("timed out"), "network error: timed out"},
      {ApiError::unauthorized(), "not logged in"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_error_text(c.error), c.text);
}

TEST_F(SessionCommandsTest, RegisteredAsTasks) {
  CommandTable table;
  register_session_commands(table);
  for (const char* name :
       {"get_state", "api_base", "logout", "start_login", "accept_privacy", "link_steam", "access_code"}) {
    const auto* entry = table.find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->kind, CommandKind::Task) << name;
  }
  // Catches a command that was registered but is not in the list above.
  EXPECT_EQ(table.size(), 7u);
}

TEST_F(SessionCommandsTest, GetStateAndApiBase) {
  auto state = get_state(*app, call("get_state"));
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ((*state)["loggedIn"], false);
  EXPECT_EQ((*state)["selectedGame"], "scum");
  // Called on the spot, so that the lock is released as soon as the text is built.
  auto inner_text = [&] {
    auto inner = app->inner->lock();
    return serialize_status_snapshot(build_status_snapshot(*inner));
  }();
  // Comparing parsed values ignores the order of keys; the exact text is checked in the snapshot
  // tests.
  EXPECT_EQ(*state, nlohmann::json::parse(inner_text));

  auto base = api_base(*app, call("api_base"));
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(*base, nlohmann::json(server.base_url()));
}

TEST_F(SessionCommandsTest, LogoutIsLocalAtOnceThenServiceThenCredential) {
  build(std::string("acc-saved"));
  credentials.put(std::string(kCredentialService), std::string(kCredentialUser), "acc-saved");
  // An upgrade that is tried gets a 500 and so cannot replace acc-saved, the token that the logout
  // request is expected to carry.
  server.on("POST", "/launcher/auth/upgrade", [](const Request&) { return Reply::json("{}", 500); });
  std::promise<void> release;
  // Shared, because the handler captures its own copy and a plain future cannot be copied.
  auto released = release.get_future().share();
  server.on("POST", "/launcher/logout", [released](const Request&) {
    // Holds the reply until the test has looked at the state in between. The limit of 5 s, in real
    // time, keeps a test that failed early from hanging.
    released.wait_for(std::chrono::seconds(5));
    return Reply::json("{}");
  });
  {
    auto inner = app->inner->lock();
    // Logout must clear the account but keep the acceptances, so both need a value beforehand.
    inner->me = account("42");
    inner->privacy_accepted = nlohmann::json{{"42", 3}};
  }
  // Runs on another thread, since logout does not return while its service call is held. If an
  // ASSERT leaves the test early, the future's destructor still waits for logout to end.
  auto done = std::async(std::launch::async, [&] { return logout(*app, call("logout")); });
  ASSERT_TRUE(server.wait_for("POST", "/launcher/logout", 1));
  // The request has arrived and its reply is held. get_state can answer now because logout does
  // not keep Inner locked during the service call.
  auto during = get_state(*app, call("get_state"));
  ASSERT_TRUE(during.has_value());
  EXPECT_EQ((*during)["loggedIn"], false);
  EXPECT_TRUE((*during)["me"].is_null());
  EXPECT_TRUE((*during)["heartbeat"].is_null());
  EXPECT_TRUE(events.named("state").empty()) << "the pages learn of it only at the end";
  EXPECT_TRUE(saved_token().has_value()) << "the credential goes after the service call";
  release.set_value();
  auto answer = done.get();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->is_null());

  // Inner had already lost its session when the request was held, yet the request carries the old
  // token.
  auto sent = server.requests("POST", "/launcher/logout")[0];
  EXPECT_EQ(sent.header("Authorization"), "Bearer acc-saved") << "the call uses the old session";
  EXPECT_EQ(sent.body, "{}");
  EXPECT_FALSE(saved_token().has_value());
  auto states = events.named("state");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(states[0].payload)["loggedIn"], false);
  auto inner = app->inner->lock();
  EXPECT_EQ(inner->session_counter, 1u);
  EXPECT_EQ(inner->privacy_accepted, (nlohmann::json{{"42", 3}})) << "acceptances stay";
}

TEST_F(SessionCommandsTest, LogoutWithTheServiceUnreachableAndTwice) {
  // A server that lives just long enough to supply a port; after the block nothing listens there
  // and the connection fails.
  int port = 0;
  {
    HttpServer gone;
    port = gone.port();
  }
  auto client = new_api_client("http://127.0.0.1:" + std::to_string(port), clock);
  ASSERT_TRUE(client.has_value());
  // Reset first, because assigning directly would build the new App while the old one still
  // exists.
  app.reset();
  app = std::make_unique<App>(AppServices{clock, events, credentials, links, folders},
                              with_session_token(*client, std::string("zvr-saved")), "dev-1");
  credentials.put(std::string(kCredentialService), std::string(kCredentialUser), "zvr-saved");
  // The second round has no session left to end. It still succeeds, raises the counter and sends a
  // state event, hence 2 of each below.
  for (int i = 0; i < 2; ++i) {
    auto answer = logout(*app, call("logout"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->is_null());
  }
  EXPECT_FALSE(saved_token().has_value());
  EXPECT_EQ(app->inner->lock()->session_counter, 2u);
  EXPECT_EQ(events.named("state").size(), 2u);
}

TEST_F(SessionCommandsTest, AcceptPrivacy) {
  struct Case {
    std::string name;
    std::optional<std::string> file;  // settings.json before; none: no file
    uint32_t version;
    nlohmann::json after;
  };
  // The entry becomes the larger of the stored and the accepted version. Stored values that are
  // not whole numbers from 0 up count as absent, and one too large for 32 bits is capped at
  // 4294967295 and then wins over the new version 1. Version 0 is written as an entry too.
  const std::vector<Case> cases = {
      {"keeps a larger version", R"({"privacyAccepted":{"42":5}})", 3, {{"42", 5}}},
      {"string entry replaced", R"({"privacyAccepted":{"42":"x"}})", 2, {{"42", 2}}},
      {"negative entry replaced", R"({"privacyAccepted":{"42":-1}})", 2, {{"42", 2}}},
      {"fraction replaced", R"({"privacyAccepted":{"42":1.5}})", 2, {{"42", 2}}},
      {"huge entry capped", R"({"privacyAccepted":{"42":99999999999}})", 1, {{"42", 4294967295u}}},
      {"not an object", R"({"privacyAccepted":[1]})", 1, {{"42", 1}}},
      {"no file", std::nullopt, 0, {{"42", 0}}},
      {"other accounts stay", R"({"privacyAccepted":{"7":2},"pttKey":"CapsLock"})", 4, {{"7", 2}, {"42", 4}}},
  };
  const auto file = app->settings_file();
  ASSERT_TRUE(file.has_value());
  for (const auto& c : cases) {
    // Each case starts without the file that the case before it wrote.
    std::filesystem::remove(*file);
    if (c.file) write_bytes(*file, *c.file);
    {
      auto inner = app->inner->lock();
      inner->me = account("42");
      // The file is what gets merged, not the copy in Inner: if the entry for 99 were carried
      // over, both comparisons below would fail.
      inner->privacy_accepted = nlohmann::json{{"99", 1}};  // only in Inner: not carried over
      (void)inner->heartbeat_now->take();
    }
    auto answer = accept_privacy(*app, call("accept_privacy", {{"version", c.version}, {"account", "42"}}));
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(load_privacy_accepted(file), c.after) << c.name;
    auto inner = app->inner->lock();
    EXPECT_EQ(inner->privacy_accepted, c.after) << c.name;
    // take() also clears the signal. The one before the call removes a leftover, so a true here
    // comes from this acceptance.
    EXPECT_TRUE(inner->heartbeat_now->take()) << "the heartbeat is woken";
  }
  if (true) {
    // Reads the file left by the last case, the one with pttKey, so that case has to stay last in
    // the table.
    auto settings = load_settings(file);
    EXPECT_EQ(settings["pttKey"], "CapsLock") << "other settings stay";
  }
}

TEST_F(SessionCommandsTest, AcceptPrivacyRefusals) {
  const auto file = app->settings_file();
  // No account is loaded yet, so there is nothing to compare the account argument with.
  auto refused = accept_privacy(*app, call("accept_privacy", {{"version", 3}, {"account", "42"}}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Chưa tải xong tài khoản, thử lại sau vài giây.");
  {
    auto inner = app->inner->lock();
    inner->me = account("Ab1");
  }
  // The match is exact: a different case, another id and an empty id are all refused.
  for (const char* other : {"ab1", "Ab2", ""}) {
    refused = accept_privacy(*app, call("accept_privacy", {{"version", 3}, {"account", other}}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Tài khoản đăng nhập vừa đổi: đọc lại thông báo rồi bấm Đồng ý.");
  }
  EXPECT_FALSE(std::filesystem::exists(*file)) << "nothing written";
  EXPECT_FALSE(app->inner->lock()->heartbeat_now->take()) << "the heartbeat is not woken";
  // The account is right this time, so the version alone is refused: 7.0 is a JSON fraction, even
  // though its value is whole.
  auto bad = accept_privacy(*app, call("accept_privacy", {{"version", 7.0}, {"account", "Ab1"}}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("invalid args `version` for command `accept_privacy`: ")) << bad.error();
}

TEST_F(SessionCommandsTest, AccessCode) {
  server.on("POST", "/launcher/access/code",
            [](const Request&) { return Reply::json(R"({"granted":true,"note":{"b":1,"a":[2]}})"); });
  std::string fifty(50, 'c');
  // Each letter takes more than one byte in UTF-8, so 40 of them are well over 40 bytes. They are
  // sent whole, which shows that the limit of 40 counts characters; the 50 plain letters are cut
  // to 40.
  std::string viet;
  for (int i = 0; i < 40; ++i) viet += "ữ";
  for (const auto& [code, sent] : {std::pair{fifty, fifty.substr(0, 40)}, std::pair{viet, viet}}) {
    server.clear_requests();
    auto answer = access_code(*app, call("access_code", {{"code", code}}));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, nlohmann::json::parse(R"({"granted":true,"note":{"b":1,"a":[2]}})"));
    auto req = server.requests("POST", "/launcher/access/code");
    ASSERT_EQ(req.size(), 1u);
    // The request names theisle although the selected game of a fresh App is scum.
    EXPECT_EQ(req[0].body, R"({"code":")" + sent + R"(","game":"theisle"})");
  }
  server.on("POST", "/launcher/access/code",
            [](const Request&) { return Reply::json(R"({"error":"Mã đã dùng"})", 409); });
  auto refused = access_code(*app, call("access_code", {{"code", "x"}}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Mã đã dùng");
}

TEST_F(SessionCommandsTest, RenewalsOfTheCurrentSessionAreSavedAndOfAReplacedOneDropped) {
  build(std::string("zvr-old"));
  credentials.put(std::string(kCredentialService), std::string(kCredentialUser), "zvr-old");
  server.on("POST", "/launcher/auth/refresh", [](const Request& r) {
    // The refresh token in the request decides the reply, so one handler serves both the renewals
    // and the rejection at the end.
    if (r.body.find("zvr-rejected") != std::string::npos) return Reply::json("{}", 401);
    return Reply::json(R"({"token":"acc-new","refreshToken":"zvr-new","expiresIn":3600})");
  });
  server.on("GET", "/launcher/x", [](const Request&) { return Reply::json("1"); });

  // The current session: its renewal reaches the credential store.
  ApiClient current = app->inner->lock()->client;
  // The App started with just a saved refresh token, so this call has to renew first, and the new
  // refresh token must reach the store.
  ASSERT_TRUE(api_call(current, "GET", "/launcher/x").has_value());
  EXPECT_EQ(saved_token(), "zvr-new");

  // A copy taken before a logout renews late: the newer state is left alone.
  ApiClient stale = set_login_tokens(current, "acc-stale", "zvr-stale");
  {
    auto inner = app->inner->lock();
    inner->client = stale;
  }
  // This copy belongs to the session that the logout on the next line replaces.
  ApiClient before_logout = app->inner->lock()->client;
  ASSERT_TRUE(logout(*app, call("logout")).has_value());
  EXPECT_FALSE(saved_token().has_value());
  // Stands for the entry of a later login. The late renewal returns zvr-new, which must not
  // overwrite it.
  credentials.put(std::string(kCredentialService), std::string(kCredentialUser), "zvr-after-login");
  ASSERT_TRUE(api_refresh(before_logout, true).has_value());
  EXPECT_EQ(saved_token(), "zvr-after-login") << "a renewal of a replaced session writes nothing";

  // A rejection of the current session deletes the entry.
  {
    auto inner = app->inner->lock();
    inner->client = with_session_token(inner->client, std::string("zvr-rejected"));
  }
  ApiClient rejected = app->inner->lock()->client;
  // The renewal before the call gets the 401. The current session then counts as logged out, and
  // the saved entry, still zvr-after-login, is removed.
  auto got = api_call(rejected, "GET", "/launcher/x");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), ApiError::unauthorized());
  EXPECT_FALSE(saved_token().has_value());
}

}  // namespace
}  // namespace zorvik::test
