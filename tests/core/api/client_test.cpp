// The service client against a real HTTP server on loopback: construction,
// tokens, the headers of each kind of request, the reply rules and errors.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/api/client.h"
#include "tests/support/http_server.h"
#include "zorvik/build_config.h"

namespace zorvik {
namespace {

using test::HttpServer;
using test::Reply;
using test::Request;
using std::chrono::seconds;

// Sends real requests from the client to a test server and compares what the server received and
// what the caller got back. ClientTest builds clients in a chosen state (logged out, access token
// only, refresh token only or full session), and the requests that follow depend on that state: a
// renewal or an upgrade may go out before the call itself. The hook log collects token changes
// from clients of one test. The virtual clock stands still here, so expiry times can be compared
// exactly.
struct HookLog {
  std::mutex mutex;
  std::vector<SessionTokenChange> calls;
  // The returned hook keeps a pointer to this log, so the log has to outlive the clients that call
  // it. The lock covers calls from other threads.
  SessionHook hook() {
    return [this](const SessionTokenChange& change) {
      std::lock_guard lock(mutex);
      calls.push_back(change);
    };
  }
};

class ClientTest : public ::testing::Test {
 protected:
  // Without arguments this gives a logged-out client that still has a device id. A saved text
  // becomes a refresh or an access token according to its prefix, so the argument decides which
  // request a call sends first.
  ApiClient make(std::optional<std::string> saved = std::nullopt, std::optional<std::string> device = "dev-1") {
    auto c = new_api_client(server.base_url(), clock);
    EXPECT_TRUE(c.has_value());
    ApiClient client = with_session_hook(*c, hooks.hook());
    client = with_session_token(client, saved);
    if (device) client = with_device_id(client, *device);
    return client;
  }
  // A full session whose access token is fresh for 480 s.
  ApiClient fresh_session(std::optional<std::string> device = "dev-1") {
    // Tests use this when they expect exactly one request: with a fresh access token and a refresh
    // token, neither a renewal nor an upgrade goes out first.
    return set_login_tokens(make(std::nullopt, device), "acc-1", "zvr-refresh-1");
  }

  HttpServer server;
  VirtualClock clock;
  HookLog hooks;
};

// The display text shows the body as it is, while the debug text quotes it and escapes inner
// quotes. An empty body still leaves the space after the colon.
TEST(ApiErrorTest, DisplayAndDebugTexts) {
  struct Case {
    ApiError error;
    std::string display;
    std::string debug;
  };
  const Case cases[] = {
      {ApiError::network("connection refused"), "network error: connection refused", R"(Network("connection refused"))"},
      {ApiError::unauthorized(), "not logged in", "Unauthorized"},
      {ApiError::login_expired(), "login expired, please try again", "LoginExpired"},
      {ApiError::server(503, "busy \"now\""), "server error 503: busy \"now\"",
       R"(Server { status: 503, body: "busy \"now\"" })"},
      {ApiError::server(404, ""), "server error 404: ", R"(Server { status: 404, body: "" })"},
      {ApiError::io("disk full"), "file error: disk full", R"(Io("disk full"))"},
      {ApiError::too_large(209715200), "download is larger than announced (209715200 bytes max)",
       "TooLarge(209715200)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_api_error(c.error), c.display);
    EXPECT_EQ(debug_api_error(c.error), c.debug);
  }
}

// Slashes are removed at the end only, so a path such as /a/b survives. The result can be joined
// with a path that begins with a slash without doubling it, and an empty base leaves just the
// path.
TEST(ApiClientBuildTest, BaseAddressLosesEveryTrailingSlash) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://svc.example.invalid///", "https://svc.example.invalid"},
      {"", ""},
      {"https://svc.example.invalid", "https://svc.example.invalid"},
      {"https://svc.example.invalid/a/b/", "https://svc.example.invalid/a/b"},
      {"https://svc.example.invalid/đ/", "https://svc.example.invalid/đ"},
  };
  for (const auto& [given, want] : cases) {
    auto client = new_api_client(given);
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->base_url(), want) << given;
    EXPECT_EQ(api_url(*client, "/launcher/me"), want + "/launcher/me");
    EXPECT_FALSE(client->device_id().has_value());
    EXPECT_FALSE(is_logged_in(*client));
  }
}

TEST_F(ClientTest, SavedTokenIsRefreshTokenOnlyWithTheExactPrefix) {
  // The prefix comes from the build configuration, so the cases are derived from it instead of
  // repeating its text.
  const std::string p = build::kRefreshPrefix;
  std::string upper = p;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string saved;
    bool refresh;
  };
  // The prefix alone is enough to count as a refresh token. A shortened, upper-case or displaced
  // prefix makes the whole text an access token, and so does the empty text.
  const Case cases[] = {
      {p, true}, {p + "abc", true}, {p.substr(0, 2), false}, {p.substr(0, 1), false}, {"", false},
      {upper + "abc", false}, {"x" + p, false},
  };
  for (const auto& c : cases) {
    ApiClient client = make(c.saved);
    TokenState t = client.token_state();
    EXPECT_EQ(t.refresh_token.has_value(), c.refresh) << c.saved;
    EXPECT_EQ(t.access_token.has_value(), !c.refresh) << c.saved;
    EXPECT_FALSE(t.expires_at.has_value());
    EXPECT_FALSE(t.upgrade_tried);
    EXPECT_TRUE(is_logged_in(client)) << "a saved token is a session before any call";
  }
}

// A logout or a new login must not reach calls still running on older copies, so the new client
// gets its own token state. The base address and the device id carry over.
TEST_F(ClientTest, WithSessionTokenGivesANewStateAndLeavesOldCopiesAlone) {
  ApiClient old = fresh_session();
  ApiClient dropped = with_session_token(old, std::nullopt);
  EXPECT_NE(dropped.token_state_id(), old.token_state_id());
  EXPECT_FALSE(is_logged_in(dropped));
  EXPECT_TRUE(is_logged_in(old));
  EXPECT_EQ(dropped.base_url(), old.base_url());
  EXPECT_EQ(dropped.device_id(), old.device_id());
  ApiClient copy = old;
  EXPECT_EQ(copy.token_state_id(), old.token_state_id()) << "copies share the token state";
}

TEST_F(ClientTest, StoreTokenPairExpiryAndHook) {
  struct Case {
    uint64_t expires_in;
    seconds ahead;
  };
  // The expiry lies 60 s before the real end: 3600 gives 3540 and 60 gives 0. A lifetime of 30
  // would give -30, but it stops at 0, so the expiry never lies before the moment of storing.
  const Case cases[] = {{3600, seconds(3540)}, {60, seconds(0)}, {30, seconds(0)}, {0, seconds(0)}};
  for (const auto& c : cases) {
    ApiClient client = make();
    store_token_pair(client, TokenPair{"acc-9", "zvr-new", c.expires_in});
    TokenState t = client.token_state();
    EXPECT_EQ(t.access_token, "acc-9");
    EXPECT_EQ(t.refresh_token, "zvr-new");
    ASSERT_TRUE(t.expires_at.has_value());
    EXPECT_EQ(*t.expires_at, clock.now() + c.ahead) << c.expires_in;
  }
  {
    // The block ends the lock before the store further down. That store calls the hook, which
    // takes the same mutex, and a second lock on one thread would deadlock.
    std::lock_guard lock(hooks.mutex);
    // The four clients of the loop share one log, and each store called the hook once.
    ASSERT_EQ(hooks.calls.size(), 4u);
    EXPECT_EQ(hooks.calls.back().refresh_token, "zvr-new") << "the hook gets the refresh token, never the access token";
  }

  // A lifetime too large to add lies far ahead instead of overflowing.
  ApiClient client = make();
  // The largest 64-bit value does not fit a signed count of seconds, so adding it plainly could
  // wrap into the past. The check asks for a time more than 438000 hours ahead, which is 50 years
  // of 365 days.
  store_token_pair(client, TokenPair{"a", "zvr-b", UINT64_MAX});
  EXPECT_GT(*client.token_state().expires_at, clock.now() + std::chrono::hours(24 * 365 * 50));
}

TEST_F(ClientTest, StoreTokenPairKeepsUpgradeTriedAndNamesItsTokenState) {
  ApiClient client = make("acc-only");
  server.on("POST", "/launcher/auth/upgrade", [](const Request&) { return Reply::json("{}", 500); });
  server.on("GET", "/launcher/x", [](const Request&) { return Reply::json("1"); });
  // This call makes the upgrade attempt, which fails, and so sets the mark that the store below
  // must keep. The call itself still succeeds with the old token.
  ASSERT_TRUE(api_call(client, "GET", "/launcher/x").has_value());
  ASSERT_TRUE(client.token_state().upgrade_tried);
  store_token_pair(client, TokenPair{"a2", "zvr-2", 100});
  EXPECT_TRUE(client.token_state().upgrade_tried);
  std::lock_guard lock(hooks.mutex);
  ASSERT_EQ(hooks.calls.size(), 1u);
  // The change names the token state it belongs to, so a listener can tell the current session
  // from one already replaced. The single entry also shows that the failed upgrade called no hook.
  EXPECT_EQ(hooks.calls[0].token_state_id, client.token_state_id());
}

TEST_F(ClientTest, SetLoginTokens) {
  ApiClient base = make("acc-old");
  ApiClient with_refresh = set_login_tokens(base, "acc-1", "zvr-1");
  TokenState t = with_refresh.token_state();
  EXPECT_EQ(t.access_token, "acc-1");
  EXPECT_EQ(t.refresh_token, "zvr-1");
  // A login reply brings no lifetime into this call, so a fixed 480 s is assumed when there is a
  // refresh token to renew with.
  EXPECT_EQ(t.expires_at, clock.now() + seconds(480));
  EXPECT_FALSE(t.upgrade_tried);
  EXPECT_NE(with_refresh.token_state_id(), base.token_state_id());

  ApiClient access_only = set_login_tokens(base, "acc-2", std::nullopt);
  t = access_only.token_state();
  EXPECT_EQ(t.access_token, "acc-2");
  EXPECT_FALSE(t.refresh_token.has_value());
  EXPECT_FALSE(t.expires_at.has_value()) << "no local expiry without a refresh token";
  // The client that both logins started from keeps its saved token, since each login works on a
  // new state.
  EXPECT_EQ(base.token_state().access_token, "acc-old");
  std::lock_guard lock(hooks.mutex);
  EXPECT_TRUE(hooks.calls.empty()) << "set_login_tokens never calls the hook";
}

// Which headers each kind of request carries.
TEST_F(ClientTest, HeaderTable) {
  server.on("GET", "/launcher/x", [](const Request&) { return Reply::json(R"({"ok":true})"); });
  server.on("POST", "/launcher/x", [](const Request&) { return Reply::json(R"({"ok":true})"); });
  server.on("POST", "/launcher/auth/upgrade", [](const Request&) {
    return Reply::json(R"({"token":"acc-up","refreshToken":"zvr-up","expiresIn":3600})");
  });
  server.on("POST", "/launcher/auth/refresh", [](const Request&) {
    return Reply::json(R"({"token":"acc-new","refreshToken":"zvr-new","expiresIn":3600})");
  });
  server.on("POST", "/launcher/auth/start", [](const Request&) {
    return Reply::json(
        R"({"loginId":"l","pollSecret":"s","userCode":"U","verifyUrl":"https://v.invalid","expiresIn":60,"interval":2})");
  });
  server.on("POST", "/launcher/auth/poll", [](const Request&) { return Reply::json(R"({"status":"pending"})"); });
  server.on("GET", "/files/a.bin", [](const Request&) { return Reply::text("abc", 200, "application/octet-stream"); });

  struct Case {
    std::string name;
    // A function and not a finished client, so each case starts from unused tokens. An upgrade or
    // a renewal changes the state, and a shared client would carry that into the next case.
    std::function<ApiClient()> client;
    std::function<void(const ApiClient&)> act;
    // Selects the one request to look at, because a single act may send two. The cases "upgrade"
    // and "call after upgrade" do the same thing and check different halves of it.
    std::string method, path;
    std::optional<std::string> authorization;  // expected value, none: header absent
    std::optional<std::string> device;
  };
  const std::vector<Case> cases = {
      {"call logged out", [&] { return make(); }, [](const ApiClient& c) { (void)api_call(c, "GET", "/launcher/x"); },
       "GET", "/launcher/x", std::nullopt, std::nullopt},
      {"call with token and device id", [&] { return fresh_session(); },
       [](const ApiClient& c) { (void)api_call(c, "GET", "/launcher/x"); }, "GET", "/launcher/x", "Bearer acc-1",
       "dev-1"},
      {"call with token, no device id", [&] { return fresh_session(std::nullopt); },
       [](const ApiClient& c) { (void)api_call(c, "GET", "/launcher/x"); }, "GET", "/launcher/x", "Bearer acc-1",
       std::nullopt},
      {"upgrade", [&] { return make("acc-saved"); },
       [](const ApiClient& c) { (void)api_call(c, "GET", "/launcher/x"); }, "POST", "/launcher/auth/upgrade",
       "Bearer acc-saved", "dev-1"},
      {"call after upgrade", [&] { return make("acc-saved"); },
       [](const ApiClient& c) { (void)api_call(c, "GET", "/launcher/x"); }, "GET", "/launcher/x", "Bearer acc-up",
       "dev-1"},
      {"refresh", [&] { return make("zvr-saved"); },
       [](const ApiClient& c) { (void)api_call(c, "GET", "/launcher/x"); }, "POST", "/launcher/auth/refresh",
       std::nullopt, std::nullopt},
      {"login start", [&] { return fresh_session(); }, [](const ApiClient& c) { (void)api_auth_start(c); }, "POST",
       "/launcher/auth/start", std::nullopt, std::nullopt},
      {"login poll", [&] { return fresh_session(); },
       [](const ApiClient& c) { (void)api_auth_poll(c, "l", "s", "dev-1"); }, "POST", "/launcher/auth/poll",
       std::nullopt, std::nullopt},
      {"download", [&] { return fresh_session(); }, [](const ApiClient& c) { (void)api_download(c, "/files/a.bin", 10); },
       "GET", "/files/a.bin", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    ApiClient client = c.client();
    c.act(client);
    // Exactly one match is required. This also fails a case whose request was repeated, for
    // example after an unexpected 401.
    auto seen = server.requests(c.method, c.path);
    ASSERT_EQ(seen.size(), 1u) << c.name;
    // Both sides are optional, so an empty expectation demands that the header is absent and not
    // merely empty. Login requests and downloads must not carry the token even though their client
    // has a full session.
    EXPECT_EQ(seen[0].header("Authorization"), c.authorization) << c.name;
    // The device id travels only with a token: the logged-out client has "dev-1" but does not send
    // it. A renewal has no such header either and puts the id in its body.
    EXPECT_EQ(seen[0].header("X-Device-Id"), c.device) << c.name;
    EXPECT_EQ(seen[0].header("User-Agent"), "zorvik-launcher/0.28.0") << c.name;
  }
}

TEST_F(ClientTest, BodiesAndContentType) {
  server.on("POST", "/launcher/x", [](const Request&) { return Reply::json("null"); });
  server.on("GET", "/launcher/x", [](const Request&) { return Reply::json("null"); });
  ApiClient client = fresh_session();
  // The keys are given as zeta, alpha and arrive as alpha, zeta, because the default JSON object
  // type sorts them. The non-ASCII letter goes out as UTF-8 and not as an escape.
  ASSERT_TRUE(api_call(client, "POST", "/launcher/x", nlohmann::json{{"zeta", 1}, {"alpha", "đ"}}).has_value());
  ASSERT_TRUE(api_call(client, "GET", "/launcher/x").has_value());
  auto posts = server.requests("POST", "/launcher/x");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, R"({"alpha":"đ","zeta":1})") << "generic objects go out compact with sorted keys";
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  auto gets = server.requests("GET", "/launcher/x");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_FALSE(gets[0].has_header("Content-Type")) << "no content type without a body";
  EXPECT_TRUE(gets[0].body.empty());

  // The refresh and poll bodies, byte for byte.
  server.on("POST", "/launcher/auth/refresh", [](const Request&) { return Reply::json("{}", 500); });
  server.on("POST", "/launcher/auth/poll", [](const Request&) { return Reply::json(R"({"status":"pending"})"); });
  (void)api_call(make("zvr-r1", std::nullopt), "GET", "/launcher/x");
  (void)api_call(make("zvr-r2", "dev-2"), "GET", "/launcher/x");
  (void)api_auth_poll(client, "login-1", "secret-1", "dev-1");
  auto refreshes = server.requests("POST", "/launcher/auth/refresh");
  ASSERT_EQ(refreshes.size(), 2u);
  // A missing device id is written as null; the key is not left out.
  EXPECT_EQ(refreshes[0].body, R"({"deviceId":null,"refreshToken":"zvr-r1"})");
  EXPECT_EQ(refreshes[1].body, R"({"deviceId":"dev-2","refreshToken":"zvr-r2"})");
  auto polls = server.requests("POST", "/launcher/auth/poll");
  ASSERT_EQ(polls.size(), 1u);
  // The device id in this body is the argument of the poll and is not read from the client.
  EXPECT_EQ(polls[0].body,
            R"({"deviceId":"dev-1","launcherVersion":"0.28.0","loginId":"login-1","pollSecret":"secret-1","refresh":true})");
}

TEST_F(ClientTest, MethodTextsOtherThanPostAndDeleteSendGet) {
  // All three methods have a handler, so a wrong choice shows up as a different recorded method
  // and not as a failed call.
  for (const char* m : {"GET", "POST", "DELETE"})
    server.on(m, "/launcher/m", [](const Request&) { return Reply::json("{}"); });
  // The match is exact, capitals included: "post" and "delete" are sent as GET, just like PUT,
  // PATCH and the empty text.
  const std::pair<std::string, std::string> cases[] = {
      {"POST", "POST"}, {"DELETE", "DELETE"}, {"GET", "GET"}, {"post", "GET"},
      {"PUT", "GET"},   {"PATCH", "GET"},     {"", "GET"},    {"delete", "GET"},
  };
  ApiClient client = fresh_session();
  for (const auto& [given, sent] : cases) {
    server.clear_requests();
    ASSERT_TRUE(api_call(client, given, "/launcher/m").has_value()) << given;
    auto all = server.requests();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].method, sent) << given;
  }
}

TEST_F(ClientTest, ReplyRules) {
  // The error text is cut to 300 characters, counted as characters and not bytes. The second body
  // has 310 letters of three bytes each, 930 bytes in all, and 900 bytes must remain. A cut at 300
  // bytes would leave only 100 letters.
  const std::string long_body(1000, 'e');
  std::string viet;
  for (int i = 0; i < 310; ++i) viet += "ệ";  // three bytes each
  struct Case {
    std::string name;
    Reply reply;
    // Exactly one of value and error is set in each case, and the loop below relies on that when
    // it reads the error.
    std::optional<nlohmann::json> value;
    std::optional<ApiError> error;
  };
  // The case with a NUL gives its length, 15, because the text would otherwise end there: seven
  // bytes, the NUL, seven bytes. In the invalid UTF-8 case the byte FF, the C3 without its second
  // byte and the cut-off pair E2 82 each become one replacement character, so three appear. The
  // redirect points to another origin and is therefore not followed but read as a 302 with an
  // empty body.
  const std::vector<Case> cases = {
      {"json object", Reply::json(R"({"a":[1,2]})"), nlohmann::json{{"a", {1, 2}}}, std::nullopt},
      {"json followed by a line feed", Reply::json("7\n"), nlohmann::json(7), std::nullopt},
      {"204 without body", Reply::status_only(204), std::nullopt, ApiError::network("error decoding response body")},
      {"2xx with HTML", Reply::text("<html>hi</html>", 200, "text/html"), std::nullopt,
       ApiError::network("error decoding response body")},
      {"truncated JSON", Reply::json(R"({"a":)"), std::nullopt, ApiError::network("error decoding response body")},
      {"json followed by a NUL and more", Reply::json(std::string("{\"a\":1}\0{\"b\":2}", 15)), std::nullopt,
       ApiError::network("error decoding response body")},
      {"401", Reply::json(R"({"error":"x"})", 401), std::nullopt, ApiError::unauthorized()},
      {"500 short", Reply::json(R"({"error":"boom"})", 500), std::nullopt, ApiError::server(500, R"({"error":"boom"})")},
      {"500 cut to 300 characters", Reply::text(long_body, 500), std::nullopt, ApiError::server(500, long_body.substr(0, 300))},
      {"500 Vietnamese cut by characters", Reply::text(viet, 500), std::nullopt,
       ApiError::server(500, viet.substr(0, 300 * 3))},
      {"500 invalid UTF-8", Reply::text("a\xFF\xC3(b\xE2\x82", 500), std::nullopt,
       ApiError::server(500, "a\xEF\xBF\xBD\xEF\xBF\xBD(b\xEF\xBF\xBD")},
      {"302 read as the reply", Reply::redirect(302, "http://other.invalid/"), std::nullopt, ApiError::server(302, "")},
  };
  for (const auto& c : cases) {
    server.on("GET", "/launcher/r", [reply = c.reply](const Request&) { return reply; });
    // A logged-out client sends the GET and nothing else, so the result comes from this reply
    // alone.
    auto got = api_call(make(), "GET", "/launcher/r");
    if (c.value) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << format_api_error(got.error());
      EXPECT_EQ(*got, *c.value) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), *c.error) << c.name << ": " << format_api_error(got.error());
    }
  }
  EXPECT_EQ(server.count("POST", "/launcher/auth/refresh"), 0u) << "logged out, a 401 causes no refresh";
}

// A reply with status 200 is not enough for a typed record: a missing field, a field of the wrong
// kind, an array or an HTML page each fail as a network error, never as a half-filled record.
TEST_F(ClientTest, RecordRepliesOfTheWrongShapeAreNetworkErrors) {
  const char* bodies[] = {
      R"({"user":{"discordUsername":"a","discordId":"1"},"status":{"steamLinked":true}})",  // missing fields
      R"({"user":{"discordUsername":5,"discordId":"1"},"status":{},"policyVersion":1})",    // wrong kind
      R"([1,2,3])",
      "<!doctype html><p>maintenance</p>",
  };
  for (const char* body : bodies) {
    server.on("GET", "/launcher/me", [b = std::string(body)](const Request&) { return Reply::json(b); });
    auto me = api_me(fresh_session());
    ASSERT_FALSE(me.has_value()) << body;
    EXPECT_EQ(me.error().kind, ApiErrorKind::Network) << body;
  }
  const char* good =
      R"({"user":{"discordUsername":"An","discordId":"42","steamId":"7656"},"status":{"steamLinked":true,"whitelisted":true,"flagged":[],"allowed":true,"reasons":[]},"policyVersion":3})";
  server.on("GET", "/launcher/me", [&](const Request&) { return Reply::json(good); });
  auto me = api_me(fresh_session());
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ(me->user.discordId, "42");
  EXPECT_EQ(me->user.steamId, "7656");

  // The same reply behind a byte-order mark: not JSON whitespace, so no record.
  server.on("GET", "/launcher/me", [&](const Request&) { return Reply::json("\xEF\xBB\xBF" + std::string(good)); });
  auto marked = api_me(fresh_session());
  ASSERT_FALSE(marked.has_value());
  EXPECT_EQ(marked.error().kind, ApiErrorKind::Network);
}

TEST_F(ClientTest, PathsThatDoNotStartWithSlashAreRefusedBeforeSending) {
  ApiClient client = make("zvr-saved");  // would refresh first if anything were sent
  // The base address has no slash at its end, so a path is simply appended to it. Text beginning
  // with "@", "." or a letter would then become part of the host or port and change where the
  // request goes.
  for (const char* path : {"@evil.invalid/launcher/me", "launcher/me", "", ".evil.invalid/x"}) {
    auto got = api_call(client, "GET", path);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ApiErrorKind::Network) << path;
  }
  // Even the renewal that this session needs was not sent, so the path is checked before any token
  // work.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientTest, TokenCarryingRequestsDoNotFollowRedirectsToAnotherOrigin) {
  // A second server has its own port, and a different port makes a different origin although the
  // machine is the same.
  HttpServer other;
  other.on("GET", "/steal", [](const Request&) { return Reply::json(R"({"stolen":true})"); });
  server.on("GET", "/launcher/away", [&](const Request&) { return Reply::redirect(302, other.base_url() + "/steal"); });
  // A target without a host stays on the server that sent it, so this redirect may be followed
  // with the token.
  server.on("GET", "/launcher/moved", [](const Request&) { return Reply::redirect(307, "/launcher/here"); });
  server.on("GET", "/launcher/here", [](const Request&) { return Reply::json(R"({"here":true})"); });

  ApiClient client = fresh_session();
  auto away = api_call(client, "GET", "/launcher/away");
  ASSERT_FALSE(away.has_value());
  // The caller gets the redirect itself as a server error, which keeps it apart from a connection
  // that failed.
  EXPECT_EQ(away.error(), ApiError::server(302, ""));
  EXPECT_TRUE(other.requests().empty()) << "the token never reaches another origin";

  auto moved = api_call(client, "GET", "/launcher/moved");
  ASSERT_TRUE(moved.has_value()) << format_api_error(moved.error());
  EXPECT_EQ(*moved, (nlohmann::json{{"here", true}}));
  auto here = server.requests("GET", "/launcher/here");
  ASSERT_EQ(here.size(), 1u);
  EXPECT_EQ(here[0].header("Authorization"), "Bearer acc-1") << "a same-origin redirect keeps the session";
}

TEST_F(ClientTest, NetworkFailuresAreNetworkErrors) {
  // The inner block destroys the server and so closes its port, while the number stays known. The
  // call then goes to an address where that server no longer listens.
  int port = 0;
  {
    HttpServer gone;
    port = gone.port();
  }
  auto c = new_api_client("http://127.0.0.1:" + std::to_string(port), clock);
  ASSERT_TRUE(c.has_value());
  auto got = api_call(*c, "GET", "/launcher/me");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, ApiErrorKind::Network);
  EXPECT_TRUE(format_api_error(got.error()).starts_with("network error: "));
  EXPECT_GT(got.error().message.size(), 0u);

  // A token that cannot be a header value fails before it is sent.
  ApiClient bad = set_login_tokens(make(), "acc\r\nX-Evil: 1", std::nullopt);
  server.on("POST", "/launcher/auth/upgrade", [](const Request&) { return Reply::json("{}", 500); });
  auto refused = api_call(bad, "GET", "/launcher/x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ApiErrorKind::Network);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientTest, LoginRequestReplies) {
  struct Case {
    std::string name;
    Reply reply;
    std::optional<ApiErrorKind> error;
  };
  // The status decides before the body is read, so "oops" with 500 is a server error and not a
  // decoding failure. 404 and 410 both mean that the login is over, while a 200 without a usable
  // status field is a network error.
  const std::vector<Case> cases = {
      {"pending", Reply::json(R"({"status":"pending"})"), std::nullopt},
      {"404", Reply::json("{}", 404), ApiErrorKind::LoginExpired},
      {"410", Reply::json("{}", 410), ApiErrorKind::LoginExpired},
      {"401", Reply::json("{}", 401), ApiErrorKind::Unauthorized},
      {"500", Reply::json("oops", 500), ApiErrorKind::Server},
      {"status missing", Reply::json(R"({"token":"t"})"), ApiErrorKind::Network},
      {"status null", Reply::json(R"({"status":null})"), ApiErrorKind::Network},
  };
  // One client serves all the cases, since each round only replaces the server's answer.
  ApiClient client = make();
  for (const auto& c : cases) {
    server.on("POST", "/launcher/auth/poll", [r = c.reply](const Request&) { return r; });
    auto got = api_auth_poll(client, "l", "s", "d");
    if (!c.error) {
      ASSERT_TRUE(got.has_value()) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().kind, *c.error) << c.name;
    }
  }
  server.on("POST", "/launcher/auth/start", [](const Request&) { return Reply::json("{}", 404); });
  auto start = api_auth_start(client);
  ASSERT_FALSE(start.has_value());
  EXPECT_EQ(start.error(), ApiError::server(404, "{}")) << "only the poll turns 404 into LoginExpired";
}

}  // namespace
}  // namespace zorvik
