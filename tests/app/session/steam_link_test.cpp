// link_steam and its watcher, in virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "tests/app/session/session_fixture.h"

namespace zorvik::test {
namespace {

using std::chrono::seconds;

// Calls link_steam and steps its watcher through virtual time. SetUp logs in with an account that
// has no Steam id, and the tests differ in what the account request returns and in what happens to
// the session meanwhile. round() is one turn of the watcher: wait until it sleeps, move the clock
// 3 s, wait for its request. The end is seen when the runtime is idle and in the events sent.
class SteamLinkTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    {
      auto inner = app->inner->lock();
      // Access only: no local expiry, so the long tests meet no renewal.
      inner->client = set_login_tokens(inner->client, "acc-1", std::nullopt);
      // Without a Steam id, as a known link would end the watcher before it asks the service.
      inner->me = account("42");
    }
    server.on("POST", "/launcher/steam/link",
              [](const Request&) { return Reply::json(R"({"url":"https://steam.example.invalid/link?t=1"})"); });
  }
  // One watcher round: 3 s on the clock, then its account request.
  void round(size_t requests) {
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(seconds(3));
    ASSERT_TRUE(server.wait_for("GET", "/launcher/me", requests));
  }
};

TEST_F(SteamLinkTest, ReplyWithoutAUsableLinkStartsNoWatcher) {
  // The url must be a string in an object and a web address. An error reply shows the text from
  // its body, and a page instead of JSON is a decoding error.
  const std::pair<Reply, std::string> cases[] = {
      {Reply::json("{}"), "no link returned"},
      {Reply::json(R"({"url":5})"), "no link returned"},
      {Reply::json(R"(["https://x.invalid"])"), "no link returned"},
      {Reply::json(R"({"url":"steam://open/main"})"), "Máy chủ trả về liên kết không hợp lệ."},
      {Reply::json(R"({"error":"Đã liên kết rồi"})", 409), "Đã liên kết rồi"},
      {Reply::text("<html>", 200, "text/html"), "network error: error decoding response body"},
  };
  for (const auto& [reply, text] : cases) {
    // The handler takes its own copy, as it stays registered after this turn of the loop.
    server.on("POST", "/launcher/steam/link", [r = reply](const Request&) { return r; });
    auto answer = link_steam(*app, call("link_steam"));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), text);
    EXPECT_EQ(app->runtime.detached_running(), 0u);
  }
  EXPECT_TRUE(links.opened().empty());
}

TEST_F(SteamLinkTest, WatcherStoresTheLinkedAccountAndTellsThePages) {
  std::atomic<int> asked{0};
  server.on("GET", "/launcher/me", [&](const Request&) {
    int n = ++asked;
    if (n == 1) return Reply::json("{}", 401);  // a failed round does not end the watcher
    // The first request gets a 401, the second an account without a Steam id and the third the
    // linked one, so three rounds of 3 s are needed.
    return Reply::json(me_json("42", n == 3 ? std::optional<std::string>("76561198000000001") : std::nullopt));
  });
  auto answer = link_steam(*app, call("link_steam"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(links.opened(), std::vector<std::string>{"https://steam.example.invalid/link?t=1"});
  auto linked = server.requests("POST", "/launcher/steam/link");
  ASSERT_EQ(linked.size(), 1u);
  EXPECT_EQ(linked[0].body, "{}");
  EXPECT_EQ(linked[0].header("Authorization"), "Bearer acc-1");
  (void)app->inner->lock()->heartbeat_now->take();
  round(1);
  round(2);
  EXPECT_TRUE(events.events().empty());
  round(3);  // about 9 s after the start
  ASSERT_TRUE(events.wait_for("steam-linked"));
  ASSERT_TRUE(app->runtime.wait_detached_idle());
  auto all = events.events();
  // Exactly two events, the new state first and then steam-linked, whose payload is the id as a
  // JSON string.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].event, "state");
  EXPECT_EQ(nlohmann::json::parse(all[0].payload)["me"]["user"]["steamId"], "76561198000000001");
  EXPECT_EQ(all[1], (RecordedEvent{"*", "steam-linked", R"("76561198000000001")"}));
  auto inner = app->inner->lock();
  EXPECT_EQ(inner->me->user.steamId, "76561198000000001");
  EXPECT_TRUE(inner->heartbeat_now->take());
}

TEST_F(SteamLinkTest, LogoutDuringTheWaitEndsTheWatcherWithoutARequest) {
  server.on("GET", "/launcher/me", [&](const Request&) { return Reply::json(me_json("42", std::nullopt)); });
  ASSERT_TRUE(link_steam(*app, call("link_steam")).has_value());
  round(1);
  // The watcher has to be asleep again, so that the logout falls into its pause and not into a
  // request.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  ASSERT_TRUE(logout(*app, call("logout")).has_value());
  // Drops the state event sent by the logout itself; whatever comes later would be the watcher's.
  events.clear();
  clock.advance(seconds(3));
  ASSERT_TRUE(app->runtime.wait_detached_idle());
  // Still the one request from the first round: after waking, the watcher notices the changed
  // session before it asks.
  EXPECT_EQ(server.count("GET", "/launcher/me"), 1u);
  EXPECT_TRUE(events.events().empty());
}

TEST_F(SteamLinkTest, AnAccountThatArrivesAfterALogoutIsNotStored) {
  std::promise<void> release;
  auto released = release.get_future().share();
  server.on("GET", "/launcher/me", [released](const Request&) {
    // Keeps the request open while the test changes the session, for at most 5 s of real time.
    released.wait_for(std::chrono::seconds(5));
    return Reply::json(me_json("42", std::string("7656")));
  });
  ASSERT_TRUE(link_steam(*app, call("link_steam")).has_value());
  round(1);
  {
    // Does by hand what matters of a logout here: the account goes and the counter rises. The
    // reply held back then brings a linked account for a session that is over, and it must be
    // dropped.
    auto inner = app->inner->lock();  // a logout while the request is out
    inner->me.reset();
    ++inner->session_counter;
  }
  release.set_value();
  ASSERT_TRUE(app->runtime.wait_detached_idle());
  EXPECT_FALSE(app->inner->lock()->me.has_value());
  EXPECT_TRUE(events.events().empty());
}

TEST_F(SteamLinkTest, AKnownLinkEndsTheWatcherAndItGivesUpAfter200Rounds) {
  server.on("GET", "/launcher/me", [&](const Request&) { return Reply::json(me_json("42", std::nullopt)); });
  ASSERT_TRUE(link_steam(*app, call("link_steam")).has_value());
  // At 3 s a round, 200 rounds come to 600 s of virtual time. The count starts at 1 because
  // round() takes the total number of requests.
  for (size_t i = 1; i <= kSteamWatchRounds; ++i) round(i);
  // The clock is not moved again, so the watcher ends after the last reply without another pause.
  ASSERT_TRUE(app->runtime.wait_detached_idle());
  EXPECT_EQ(server.count("GET", "/launcher/me"), size_t(kSteamWatchRounds));
  EXPECT_TRUE(events.events().empty());

  server.clear_requests();
  {
    auto inner = app->inner->lock();
    // The account is linked before the watcher starts. It still waits its first 3 s, then finds
    // the Steam id in Inner and ends without a request.
    inner->me = account("42", std::string("7656"));
  }
  ASSERT_TRUE(link_steam(*app, call("link_steam")).has_value());
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(seconds(3));
  ASSERT_TRUE(app->runtime.wait_detached_idle());
  EXPECT_EQ(server.count("GET", "/launcher/me"), 0u) << "the link is already known";
}

}  // namespace
}  // namespace zorvik::test
