// Renewal and session upgrade: one renewal at a time across copies, the
// forced renewal after a 401, rejection, and the single upgrade attempt.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <stop_token>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/api/client.h"
#include "tests/support/http_server.h"

namespace zorvik {
namespace {

using test::HttpServer;
using test::Reply;
using test::Request;
using std::chrono::seconds;

// Runs the client against a test server and checks how tokens are renewed or upgraded when several
// threads share one session. Copies of a client share a token state, so a test hands copies to
// async calls and then reads the state, the server's request log and the hook's log. RefreshTest
// supplies the server, the virtual clock and the hook; HeldRenewalTest adds a renewal that stays
// open until it is released. A handler must be registered before the call that needs it, and
// registering the same path again replaces it.
const std::string kPairNew = R"({"token":"acc-new","refreshToken":"zvr-new","expiresIn":3600})";

class RefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = new_api_client(server.base_url(), clock);
    ASSERT_TRUE(c.has_value());
    base = with_device_id(with_session_hook(*c,
                                            [this](const SessionTokenChange& change) {
                                              // The hook can run on a thread other than the
                                              // test's, so its log is only touched under the
                                              // mutex.
                                              std::lock_guard lock(mutex);
                                              hook_calls.push_back(change.refresh_token);
                                            }),
                          "dev-1");
    // Answers 200 to the new token and 401 to anything else.
    server.on("GET", "/launcher/x", [](const Request& r) {
      return r.header("Authorization") == "Bearer acc-new" ? Reply::json(R"({"ok":1})") : Reply::json("{}", 401);
    });
  }
  // A full session whose access token has expired.
  ApiClient expired_session() {
    // A new token state comes first, so the store below does not change the one that base holds.
    ApiClient c = with_session_token(base, std::nullopt);
    // A lifetime of 0 puts the expiry at the clock's present time, which already counts as
    // expired, so the next call renews before it sends.
    store_token_pair(c, TokenPair{"acc-old", "zvr-old", 0});
    // Storing the pair has just called the hook with "zvr-old". Clearing the log leaves only what
    // the test itself causes.
    std::lock_guard lock(mutex);
    hook_calls.clear();
    return c;
  }
  std::vector<std::optional<std::string>> hooks() {
    std::lock_guard lock(mutex);
    return hook_calls;
  }

  HttpServer server;
  // Clients already built see this clock move, so a test can pass an expiry without sleeping.
  VirtualClock clock;
  ApiClient base;
  // Guards hook_calls here, and the thread list in HeldRenewalTest as well.
  std::mutex mutex;
  std::vector<std::optional<std::string>> hook_calls;
};

TEST_F(RefreshTest, FiveCallsWithAnExpiredTokenSendOneRenewal) {
  server.on("POST", "/launcher/auth/refresh", [](const Request&) { return Reply::json(kPairNew); });
  ApiClient client = expired_session();
  std::vector<std::future<std::expected<nlohmann::json, ApiError>>> calls;
  // Each thread owns a copy, yet all five copies point at one token state, and that is where the
  // renewals have to meet.
  for (int i = 0; i < 5; ++i)
    calls.push_back(std::async(std::launch::async, [copy = client] { return api_call(copy, "GET", "/launcher/x"); }));
  for (auto& f : calls) {
    auto got = f.get();
    EXPECT_TRUE(got.has_value()) << format_api_error(got.error());
  }
  EXPECT_EQ(server.count("POST", "/launcher/auth/refresh"), 1u);
  auto sent = server.requests("GET", "/launcher/x");
  // Exactly five requests, all with the new token, show that the old one was never tried: the
  // fixture's handler would have answered it with 401 and a resend would have raised the count.
  ASSERT_EQ(sent.size(), 5u);
  for (const auto& r : sent) EXPECT_EQ(r.header("Authorization"), "Bearer acc-new");
  EXPECT_EQ(hooks(), (std::vector<std::optional<std::string>>{"zvr-new"}));
}

TEST_F(RefreshTest, TwoCallsWhose401sArriveBeforeTheRenewalReplyRenewOnce) {
  ApiClient client = set_login_tokens(base, "acc-old", "zvr-old");  // fresh: no pre-flight renewal
  // The renewal answers only once the second call waits for the refresh lock,
  // so both 401s are in before the new tokens are stored.
  server.on("POST", "/launcher/auth/refresh", [&](const Request&) {
    // The wait is bounded at 500 rounds of 10 ms, about 5 s, so a second call that never queues
    // makes the test go on instead of hanging.
    for (int i = 0; i < 500 && client.refresh_waiters() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Reply::json(kPairNew);
  });
  auto a = std::async(std::launch::async, [copy = client] { return api_call(copy, "GET", "/launcher/x"); });
  auto b = std::async(std::launch::async, [copy = client] { return api_call(copy, "GET", "/launcher/x"); });
  auto ra = a.get();
  auto rb = b.get();
  EXPECT_TRUE(ra.has_value());
  EXPECT_TRUE(rb.has_value());
  EXPECT_EQ(server.count("POST", "/launcher/auth/refresh"), 1u);
  auto sent = server.requests("GET", "/launcher/x");
  ASSERT_EQ(sent.size(), 4u) << "two 401s and two resends";
  int old_token = 0;
  // The comparison yields 0 or 1, so the sum is the number of requests that carried the old token.
  // With four requests in all, the other two are the resends.
  for (const auto& r : sent) old_token += r.header("Authorization") == "Bearer acc-old";
  EXPECT_EQ(old_token, 2);
}

TEST_F(RefreshTest, A401AfterTheForcedRenewalIsUnauthorized) {
  // Replaces the fixture's handler, so even the renewed token is answered with 401. Two GETs and
  // one renewal then prove that the client gives up after a single resend.
  server.on("GET", "/launcher/x", [](const Request&) { return Reply::json("{}", 401); });
  server.on("POST", "/launcher/auth/refresh", [](const Request&) { return Reply::json(kPairNew); });
  ApiClient client = set_login_tokens(base, "acc-old", "zvr-old");
  auto got = api_call(client, "GET", "/launcher/x");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), ApiError::unauthorized());
  EXPECT_EQ(server.count("GET", "/launcher/x"), 2u);
  EXPECT_EQ(server.count("POST", "/launcher/auth/refresh"), 1u);
  EXPECT_EQ(client.token_state().access_token, "acc-new") << "the renewal stands";
}

TEST_F(RefreshTest, RejectedRenewalEndsTheSessionAndTellsTheHookNothing) {
  server.on("POST", "/launcher/auth/refresh", [](const Request&) { return Reply::json(R"({"error":"revoked"})", 401); });
  // The saved text has the refresh prefix, so the session starts with no access token and must
  // renew before the call can go out.
  ApiClient client = with_session_token(base, "zvr-saved");
  auto got = api_call(client, "GET", "/launcher/x");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), ApiError::unauthorized());
  EXPECT_EQ(server.count("GET", "/launcher/x"), 0u) << "the call is not sent after a failed pre-flight";
  TokenState t = client.token_state();
  EXPECT_FALSE(t.access_token || t.refresh_token || t.expires_at || t.upgrade_tried);
  EXPECT_FALSE(is_logged_in(client));
  // The hook is called once, with no refresh token in the change, which is how a listener learns
  // that the session is over.
  EXPECT_EQ(hooks(), (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST_F(RefreshTest, FailedRenewalKeepsTheTokensAndTheNextCallRenewsAgain) {
  struct Case {
    Reply reply;
    ApiErrorKind kind;
  };
  // A server error keeps its own kind, while a 200 reply that does not give a usable pair counts
  // as a network error. The third reply has both tokens, but its lifetime 3600.0 is a fraction
  // type and not a whole number, so the pair is refused.
  const Case cases[] = {
      {Reply::json("down", 500), ApiErrorKind::Server},
      {Reply::json(R"({"token":"a","expiresIn":5})"), ApiErrorKind::Network},  // no refreshToken
      {Reply::json(R"({"token":"a","refreshToken":"r","expiresIn":3600.0})"), ApiErrorKind::Network},
      {Reply::text("<html></html>", 200, "text/html"), ApiErrorKind::Network},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    server.on("POST", "/launcher/auth/refresh", [r = c.reply](const Request&) { return r; });
    // A new session for each case, because the successful renewal at the end of the previous round
    // replaced the old tokens.
    ApiClient client = expired_session();
    auto got = api_call(client, "GET", "/launcher/x");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, c.kind);
    TokenState t = client.token_state();
    EXPECT_EQ(t.access_token, "acc-old");
    EXPECT_EQ(t.refresh_token, "zvr-old");
    EXPECT_TRUE(hooks().empty()) << "nothing is saved or deleted";
    // Same client, working service: this shows that the failure left no mark that would block a
    // later renewal.
    server.on("POST", "/launcher/auth/refresh", [](const Request&) { return Reply::json(kPairNew); });
    EXPECT_TRUE(api_call(client, "GET", "/launcher/x").has_value());
    // Two renewals, the failed one and the good one, but a single GET, since the first call
    // stopped before it was sent.
    EXPECT_EQ(server.count("POST", "/launcher/auth/refresh"), 2u);
    EXPECT_EQ(server.count("GET", "/launcher/x"), 1u);
  }
}

TEST_F(RefreshTest, TokensExpireByTheClientsClockWithTheMinuteMargin) {
  server.on("POST", "/launcher/auth/refresh", [](const Request&) { return Reply::json(kPairNew); });
  // Accepts any token, so a renewal counted here can only come from the expiry check and not from
  // a 401.
  server.on("GET", "/launcher/x", [](const Request&) { return Reply::json("1"); });
  ApiClient client = with_session_token(base, std::nullopt);
  store_token_pair(client, TokenPair{"acc-old", "zvr-old", 120});  // expires 60 s from now
  // At 59 s the token has one second left and is used as it is. One second later the expiry equals
  // the present time, and equal already counts as expired.
  clock.advance(seconds(59));
  ASSERT_TRUE(api_call(client, "GET", "/launcher/x").has_value());
  EXPECT_EQ(server.count("POST", "/launcher/auth/refresh"), 0u);
  clock.advance(seconds(1));
  ASSERT_TRUE(api_call(client, "GET", "/launcher/x").has_value());
  EXPECT_EQ(server.count("POST", "/launcher/auth/refresh"), 1u);
}

TEST_F(RefreshTest, AccessOnlySessionTriesTheUpgradeOncePerTokenState) {
  server.on("GET", "/launcher/x", [](const Request&) { return Reply::json("1"); });
  // A failed upgrade: the call goes on with the old token, and no second try.
  server.on("POST", "/launcher/auth/upgrade", [](const Request&) { return Reply::json("{}", 401); });
  // Without the refresh prefix the saved text is taken as an access token, which gives a session
  // that can be upgraded but not renewed.
  ApiClient client = with_session_token(base, "acc-saved");
  ASSERT_TRUE(api_call(client, "GET", "/launcher/x").has_value());
  ASSERT_TRUE(api_call(client, "GET", "/launcher/x").has_value());
  EXPECT_EQ(server.count("POST", "/launcher/auth/upgrade"), 1u);
  auto sent = server.requests("GET", "/launcher/x");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer acc-saved");
  EXPECT_TRUE(is_logged_in(client)) << "an upgrade answered 401 ends nothing";

  // A successful upgrade makes a full session and saves its refresh token.
  server.clear_requests();
  server.on("POST", "/launcher/auth/upgrade", [](const Request&) { return Reply::json(kPairNew); });
  // The mark for a tried upgrade lives in the token state, so a client with a new state may try
  // again although the saved token is the same.
  ApiClient again = with_session_token(base, "acc-saved");
  ASSERT_TRUE(api_call(again, "GET", "/launcher/x").has_value());
  auto upgrades = server.requests("POST", "/launcher/auth/upgrade");
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].body, "{}");
  EXPECT_EQ(server.requests("GET", "/launcher/x")[0].header("Authorization"), "Bearer acc-new");
  EXPECT_EQ(again.token_state().refresh_token, "zvr-new");
  // One entry in the log: the successful upgrade reports its refresh token, and the failed upgrade
  // earlier in this test reported nothing.
  EXPECT_EQ(hooks(), (std::vector<std::optional<std::string>>{"zvr-new"}));
}

TEST_F(RefreshTest, CallsStartedTogetherInAnAccessOnlySessionSendOneUpgrade) {
  server.on("GET", "/launcher/x", [](const Request&) { return Reply::json("1"); });
  // The upgrade fails for whichever thread gets there first, so the others must go on with the old
  // token instead of repeating the try.
  server.on("POST", "/launcher/auth/upgrade", [](const Request&) { return Reply::json("{}", 500); });
  ApiClient client = with_session_token(base, "acc-saved");
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < 4; ++i)
    calls.push_back(std::async(std::launch::async, [c = client] { return api_call(c, "GET", "/launcher/x").has_value(); }));
  // Each call still succeeds, because a failed upgrade is not an error of the call that caused it.
  for (auto& f : calls) EXPECT_TRUE(f.get());
  EXPECT_EQ(server.count("POST", "/launcher/auth/upgrade"), 1u);
}

TEST_F(RefreshTest, RenewalWithoutARefreshTokenIsUnauthorizedAndCallsNoHook) {
  ApiClient client = with_session_token(base, "acc-only");
  auto got = api_refresh(client, true);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), ApiError::unauthorized());
  // The refusal comes before anything is sent, and unlike a renewal rejected by the service it
  // leaves the access token in place.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(hooks().empty());
  EXPECT_EQ(client.token_state().access_token, "acc-only");
}

TEST_F(RefreshTest, RenewalOfAReplacedSessionStaysWithItsOwnTokenState) {
  server.on("POST", "/launcher/auth/refresh", [](const Request&) { return Reply::json(kPairNew); });
  ApiClient old_session = expired_session();
  // This replaces the token state for the new client only. The old copy keeps its own, so the
  // renewal below has somewhere to store its tokens without logging the new client in again.
  ApiClient current = with_session_token(old_session, std::nullopt);  // a logout in the meantime
  ASSERT_TRUE(api_call(old_session, "GET", "/launcher/x").has_value());
  EXPECT_FALSE(is_logged_in(current));
  EXPECT_NE(current.token_state_id(), old_session.token_state_id());
}

// Renewals through a spawner of the test's own: threads that the test joins,
// handed a stop that stands for the program's exit. The service holds the
// renewal's reply until it is released.
class HeldRenewalTest : public RefreshTest {
 protected:
  void SetUp() override {
    // Must run first: it builds base, which expired_session() starts from.
    RefreshTest::SetUp();
    // This wait has no time limit, so a test that ends without a release depends on TearDown to
    // free the handler.
    server.on("POST", "/launcher/auth/refresh", [this](const Request&) {
      std::unique_lock lock(hold_mutex);
      hold_cv.wait(lock, [this] { return released; });
      return Reply::json(kPairNew);
    });
    // The spawner can be called from the async thread that makes the call, so the thread list is
    // guarded by the mutex.
    client = with_renewal_spawner(expired_session(), [this](RenewalJob job) {
      std::lock_guard lock(mutex);
      // The job gets the stop of exit and not that of its caller. This separation lets a renewal
      // outlive the call that started it.
      threads.emplace_back([job = std::move(job), stop = exit.get_token()] { job(stop); });
    });
  }
  void TearDown() override {
    // The order matters. Releasing lets held handlers return, the stop ends renewals still in
    // flight, and the join makes sure that no job uses the fixture once its members are destroyed.
    // Stopping the server comes last, when no job needs it.
    release();
    exit.request_stop();
    join();
    server.stop();  // a renewal cut short leaves its handler to return
  }
  // The flag changes under the lock so that a handler about to wait cannot miss it. It stays true,
  // so later renewals in the same test are answered at once.
  void release() {
    {
      std::lock_guard lock(hold_mutex);
      released = true;
    }
    hold_cv.notify_all();
  }
  void join() {
    // The threads are taken out under the lock but joined without it. A finishing renewal calls
    // the hook, which takes the same mutex, so joining while holding it could deadlock.
    std::vector<std::thread> running;
    {
      std::lock_guard lock(mutex);
      running.swap(threads);
    }
    for (auto& t : running) t.join();
  }
  // Polls until exactly n callers wait for the permit. It gives up after 10 s and returns false,
  // so the caller can fail instead of hanging.
  bool waiters_become(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (client.refresh_waiters() != n)
      if (std::chrono::steady_clock::now() > deadline) return false;
      else std::this_thread::yield();
    return true;
  }
  // A call by a caller that stops waiting once its renewal has been sent.
  std::expected<nlohmann::json, ApiError> abandoned_call() {
    std::stop_source abandon;
    // The stop token sits in this copy alone. The client member shares the token state but cannot
    // be stopped through it.
    auto call = std::async(std::launch::async, [c = with_stop_token(client, abandon.get_token())] {
      return api_call(c, "GET", "/launcher/x");
    });
    // Without this wait the stop could arrive before the renewal is sent, and the test would no
    // longer cover a renewal in flight.
    EXPECT_TRUE(server.wait_for("POST", "/launcher/auth/refresh", 1));
    abandon.request_stop();
    EXPECT_EQ(call.wait_for(seconds(10)), std::future_status::ready) << "the caller stops waiting at once";
    return call.get();
  }

  ApiClient client;
  std::stop_source exit;
  std::vector<std::thread> threads;
  std::mutex hold_mutex;
  std::condition_variable hold_cv;
  bool released = false;
};

TEST_F(HeldRenewalTest, ARenewalRunsToItsEndWhenItsCallerStopsWaiting) {
  auto abandoned = abandoned_call();
  ASSERT_FALSE(abandoned.has_value());
  EXPECT_EQ(abandoned.error(), ApiError::network(std::string(kTransferStoppedText)));
  EXPECT_EQ(client.token_state().access_token, "acc-old") << "the renewal is still held";

  // The permit stays with the renewal: a call meanwhile waits for it, and
  // then goes on with the new tokens without renewing again.
  auto other = std::async(std::launch::async, [c = client] { return api_call(c, "GET", "/launcher/x"); });
  // Releasing before the second call is queued could let it start after the new tokens are stored,
  // and then it would prove nothing about waiting.
  ASSERT_TRUE(waiters_become(1));
  release();
  ASSERT_EQ(other.wait_for(seconds(10)), std::future_status::ready);
  auto got = other.get();
  EXPECT_TRUE(got.has_value()) << format_api_error(got.error());
  // Joining the renewal's thread first means that all it does, the hook call included, is over
  // before the checks below.
  join();
  EXPECT_EQ(client.token_state().access_token, "acc-new");
  EXPECT_EQ(client.token_state().refresh_token, "zvr-new");
  EXPECT_EQ(hooks(), (std::vector<std::optional<std::string>>{"zvr-new"}));
  EXPECT_EQ(server.count("POST", "/launcher/auth/refresh"), 1u);
  auto sent = server.requests("GET", "/launcher/x");
  ASSERT_EQ(sent.size(), 1u) << "the abandoned call is not sent";
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer acc-new");
}

// The program's exit is the one stop that ends a renewal in flight: its
// tokens stay as they were and the permit is given back.
TEST_F(HeldRenewalTest, TheExitCutsARenewalShort) {
  (void)abandoned_call();
  // The service still holds its reply at this point, so only the stop can end the job. That the
  // join returns at all is part of the test.
  exit.request_stop();
  join();
  EXPECT_EQ(client.token_state().access_token, "acc-old");
  EXPECT_EQ(client.token_state().refresh_token, "zvr-old");
  EXPECT_TRUE(hooks().empty());
  EXPECT_EQ(client.refresh_waiters(), 0u);
  // The permit is free: a renewal asked for now gets it at once (and is
  // stopped by the exit before anything is sent).
  auto after = api_refresh(client, false);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), ApiError::network(std::string(kTransferStoppedText)));
  // Still the one request from the abandoned call, so the second renewal was stopped before it
  // reached the service. TearDown joins any thread it started.
  EXPECT_EQ(server.count("POST", "/launcher/auth/refresh"), 1u);
}

}  // namespace
}  // namespace zorvik
