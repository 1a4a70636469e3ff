// Device-code login: start, poll pacing and deadline in virtual time,
// approval, and the failures the pages are told of.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/snapshot.h"
#include "tests/app/session/session_fixture.h"

namespace zorvik::test {
namespace {

using std::chrono::seconds;

// Runs start_login against a loopback service and moves virtual time by hand to watch its poll
// task. A test sets the start and poll replies first, then calls start(), which returns once the
// task waits on the clock; advance() moves the clock and waits for the request that follows.
// Outcomes are read from the login-complete and login-failed events, the credential store and
// Inner. The heartbeat hook is replaced by one that notes the session number it is given.
class LoginTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // The hook belongs to the App that build() just made. A test that calls build() again gets a
    // new App and must set the hook once more.
    app->start_heartbeat = [this](App&, uint64_t session) { record_heartbeat(session); };
  }
  // Both numbers are seconds. The address is pasted into the JSON text without escaping, so it
  // must hold no quotes or backslashes.
  void start_reply(uint64_t expires_in, uint64_t interval, std::string verify = "https://verify.example.invalid/c") {
    std::string body = R"({"loginId":"login-1","pollSecret":"secret-1","userCode":"ABCD-1234","verifyUrl":")" + verify +
                       R"(","expiresIn":)" + std::to_string(expires_in) + R"(,"interval":)" + std::to_string(interval) +
                       "}";
    server.on("POST", "/launcher/auth/start", [body](const Request&) { return Reply::json(body); });
  }
  void poll_reply(Reply reply) {
    server.on("POST", "/launcher/auth/poll", [reply](const Request&) { return reply; });
  }
  // Starts a login whose poll task then waits on the clock.
  void start() {
    auto answer = start_login(*app, call("start_login"));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The task must already be waiting before a test moves the clock, or the step would not count
    // towards its pause. A failed ASSERT here leaves this helper but not the calling test.
    ASSERT_TRUE(clock.wait_for_waiters(1));
  }
  // Moves the clock by d and lets the poll task run until it waits again or ends.
  void advance(seconds d, size_t polls_expected) {
    clock.advance(d);
    ASSERT_TRUE(server.wait_for("POST", "/launcher/auth/poll", polls_expected));
  }
  // Payloads are JSON text, which is why the expected strings carry their own quotes.
  std::vector<std::string> failures() {
    std::vector<std::string> out;
    for (const auto& e : events.named("login-failed")) out.push_back(e.payload);
    return out;
  }

  // Poll tasks of two attempts may start the heartbeat at once.
  void record_heartbeat(uint64_t session) {
    std::lock_guard lock(heartbeat_mutex);
    heartbeat_sessions_.push_back(session);
  }
  std::vector<uint64_t> heartbeat_sessions() {
    std::lock_guard lock(heartbeat_mutex);
    return heartbeat_sessions_;
  }

 private:
  // Guards heartbeat_sessions_, which poll tasks write while the test thread reads. TearDown waits
  // for those tasks before these members are destroyed.
  std::mutex heartbeat_mutex;
  std::vector<uint64_t> heartbeat_sessions_;
};

TEST_F(LoginTest, StartAnswersTheAttemptOpensTheAddressAndChangesNoSession) {
  build(std::string("zvr-current"));
  // build() replaced the App, and the hook set in SetUp went with the old one.
  app->start_heartbeat = [this](App&, uint64_t s) { record_heartbeat(s); };
  start_reply(600, 5);
  // A 410 ends the attempt at its first poll, so no task is left for TearDown to wait on.
  poll_reply(Reply::json("{}", 410));
  auto answer = start_login(*app, call("start_login"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, nlohmann::json::parse(R"({"loginId":"login-1","pollSecret":"secret-1","userCode":"ABCD-1234",)"
                                           R"("verifyUrl":"https://verify.example.invalid/c","expiresIn":600,"interval":5})"));
  EXPECT_EQ(links.opened(), std::vector<std::string>{"https://verify.example.invalid/c"});
  {
    // The block releases the lock before the clock moves and the poll task goes on.
    auto inner = app->inner->lock();
    EXPECT_TRUE(build_status_snapshot(*inner).loggedIn) << "the current session stays until an approval";
    // The counter is still 0 although a token was loaded: it counts changes of session, not
    // whether there is one.
    EXPECT_EQ(inner->session_counter, 0u);
    EXPECT_EQ(inner->client.token_state().refresh_token, "zvr-current");
  }
  EXPECT_TRUE(credentials.calls().empty()) << "start_login never touches the credential";
  auto starts = server.requests("POST", "/launcher/auth/start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].body, "{}");
  EXPECT_FALSE(starts[0].has_header("Authorization"));
  EXPECT_EQ(server.count("POST", "/launcher/auth/refresh"), 0u) << "no pre-flight for the login";
  ASSERT_TRUE(clock.wait_for_waiters(1));
  advance(seconds(5), 1);
  ASSERT_TRUE(events.wait_for("login-failed"));
}

TEST_F(LoginTest, StartFailuresStartNoPollTask) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string answer;
  };
  // The setups run one by one in the loop below, each replacing the start reply of the case
  // before. In the last one the service answers well and the opener fails, and still no poll task
  // may remain.
  const std::vector<Case> cases = {
      {"service error, error body not extracted",
       [&] {
         server.on("POST", "/launcher/auth/start",
                   [](const Request&) { return Reply::json(R"({"error":"busy"})", 503); });
       },
       R"(server error 503: {"error":"busy"})"},
      {"HTML instead of an attempt",
       [&] {
         server.on("POST", "/launcher/auth/start",
                   [](const Request&) { return Reply::text("<html></html>", 200, "text/html"); });
       },
       "network error: error decoding response body"},
      {"verify address not a web address", [&] { start_reply(600, 5, "steam://open/main"); },
       "Máy chủ trả về liên kết không hợp lệ."},
      {"opener fails",
       [&] {
         start_reply(600, 5);
         links.fail_with("no browser");
       },
       "no browser"},
  };
  for (const auto& c : cases) {
    c.setup();
    auto answer = start_login(*app, call("start_login"));
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error(), c.answer) << c.name;
    EXPECT_EQ(app->runtime.detached_running(), 0u) << c.name;
    // Clears the opener's failure so that it cannot leak into a later case.
    links.fail_with(std::nullopt);
  }
  EXPECT_EQ(server.count("POST", "/launcher/auth/poll"), 0u);
  EXPECT_EQ(app->inner->lock()->session_counter, 0u);
}

TEST_F(LoginTest, PollPacingIsTheIntervalButAtLeastTwoSeconds) {
  // Pairs of the interval sent by the service and the pause expected in seconds: 0 and 1 are
  // raised to 2, while 2 and 5 stay as they are.
  const std::pair<uint64_t, int> cases[] = {{0, 2}, {1, 2}, {2, 2}, {5, 5}};
  for (const auto& [interval, pause] : cases) {
    // The counts below start from zero in each case, so the old requests must go first.
    server.clear_requests();
    events.clear();
    start_reply(600, interval);
    poll_reply(Reply::json(R"({"status":"pending"})"));
    start();
    for (int round = 1; round <= 2; ++round) {
      // Stops one second short of the pause to prove that no poll comes early. With interval 5, 4
      // s bring no request and the fifth second brings the first; the second round repeats this
      // from the first poll.
      clock.advance(seconds(pause - 1));
      ASSERT_TRUE(clock.wait_for_waiters(1));
      EXPECT_EQ(server.count("POST", "/launcher/auth/poll"), size_t(round - 1)) << "interval " << interval;
      advance(seconds(1), size_t(round));
      ASSERT_TRUE(clock.wait_for_waiters(1));
    }
    // Swapped while the task waits, so the third poll gets the 404 and ends the attempt.
    poll_reply(Reply::json("{}", 404));
    advance(seconds(pause), 3);
    ASSERT_TRUE(events.wait_for("login-failed"));
    // A task left over from this case would count as a waiter in the next one.
    ASSERT_TRUE(app->runtime.wait_detached_idle());
  }
}

TEST_F(LoginTest, DeadlineIsCheckedAfterEachReplyThatDidNotApprove) {
  // Polls fall at 2, 4 and 6 s. The reply at 4 s is still before the 5 s deadline, so the task
  // waits again; the wait is not cut short at 5 s, and the attempt ends after the reply at 6 s.
  start_reply(5, 2);
  poll_reply(Reply::json(R"({"status":"approved","token":null})"));  // approved without token: not yet
  start();
  advance(seconds(2), 1);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  advance(seconds(2), 2);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_TRUE(failures().empty());
  advance(seconds(2), 3);  // at 6 s the deadline (5 s) has passed
  ASSERT_TRUE(events.wait_for("login-failed"));
  EXPECT_EQ(failures(), std::vector<std::string>{R"("The login expired. Please try again.")"});
  ASSERT_TRUE(app->runtime.wait_detached_idle());
  EXPECT_EQ(server.count("POST", "/launcher/auth/poll"), 3u);
  auto poll = server.requests("POST", "/launcher/auth/poll")[0];
  // The device id travels in the body here, and the checks below make sure that it is not sent as
  // a header too.
  EXPECT_EQ(poll.body,
            R"({"deviceId":"dev-1","launcherVersion":"0.28.0","loginId":"login-1","pollSecret":"secret-1","refresh":true})");
  EXPECT_FALSE(poll.has_header("Authorization"));
  EXPECT_FALSE(poll.has_header("X-Device-Id"));
}

TEST_F(LoginTest, ZeroLifetimeStillPollsOnce) {
  // The deadline has passed from the start, but it is checked after a reply, so one poll is still
  // made. Interval 0 gives the smallest pause, 2 s.
  start_reply(0, 0);
  poll_reply(Reply::json(R"({"status":"Approved","token":"t"})"));  // case differs: not approved
  start();
  advance(seconds(2), 1);
  ASSERT_TRUE(events.wait_for("login-failed"));
  EXPECT_EQ(failures(), std::vector<std::string>{R"("The login expired. Please try again.")"});
  EXPECT_TRUE(events.named("login-complete").empty());
}

TEST_F(LoginTest, ApprovalStoresTheSessionEverywhere) {
  struct Case {
    std::string reply;
    std::string saved;
    bool expiry;
  };
  // With a refresh token, that token is saved and the access token gets an expiry. Without one,
  // the access token itself is saved and has no expiry.
  const Case cases[] = {
      {R"({"status":"approved","token":"acc-9","refreshToken":"zvr-9"})", "zvr-9", true},
      {R"({"status":"approved","token":"acc-8"})", "acc-8", false},
  };
  // Both cases run on the same App, so the expected session number goes from 1 to 2.
  uint64_t session = 0;
  for (const auto& c : cases) {
    events.clear();
    start_reply(600, 2);
    poll_reply(Reply::json(c.reply));
    start();
    // The argument is worked out before advance() moves the clock, so it is the old count plus the
    // one new poll.
    advance(seconds(2), server.count("POST", "/launcher/auth/poll") + 1);
    ASSERT_TRUE(events.wait_for("login-complete"));
    // Once the runtime is idle the poll task has finished, and the checks below see its final
    // state.
    ASSERT_TRUE(app->runtime.wait_detached_idle());
    ++session;
    EXPECT_EQ(saved_token(), c.saved);
    auto inner = app->inner->lock();
    TokenState t = inner->client.token_state();
    EXPECT_EQ(t.access_token, nlohmann::json::parse(c.reply)["token"].get<std::string>());
    EXPECT_EQ(t.expires_at.has_value(), c.expiry);
    EXPECT_EQ(inner->session_counter, session);
    EXPECT_EQ(events.named("login-complete")[0].payload, "null");
    EXPECT_EQ(heartbeat_sessions().back(), session) << "the heartbeat starts with the new session number";
  }
  EXPECT_EQ(heartbeat_sessions().size(), 2u);
}

TEST_F(LoginTest, FailedPollsEndTheAttemptWithTheirText) {
  struct Case {
    Reply reply;
    std::string text;
  };
  // None of these replies is retried: the first failed poll ends the attempt. 410 and 404 share
  // the expiry text; the others show the display text of their error, as a JSON string.
  const Case cases[] = {
      {Reply::json("{}", 410), R"("The login expired. Please try again.")"},
      {Reply::json("{}", 404), R"("The login expired. Please try again.")"},
      {Reply::text("maintenance", 500), R"("server error 500: maintenance")"},
      {Reply::json("{}", 401), R"("not logged in")"},
      {Reply::json(R"({"status":)"), R"("network error: error decoding response body")"},
  };
  for (const auto& c : cases) {
    events.clear();
    start_reply(600, 3);
    poll_reply(c.reply);
    start();
    advance(seconds(3), server.count("POST", "/launcher/auth/poll") + 1);
    ASSERT_TRUE(events.wait_for("login-failed"));
    ASSERT_TRUE(app->runtime.wait_detached_idle());
    EXPECT_EQ(failures(), std::vector<std::string>{c.text});
    EXPECT_EQ(app->inner->lock()->session_counter, 0u) << "a failed attempt changes nothing";
    EXPECT_FALSE(saved_token().has_value());
  }
}

TEST_F(LoginTest, TwoApprovedAttemptsRaiseTheCounterTwice) {
  // The handler may run for two polls at once. The number gives each attempt its own tokens.
  std::atomic<int> polls{0};
  start_reply(600, 2);
  server.on("POST", "/launcher/auth/poll", [&](const Request&) {
    int n = ++polls;
    return Reply::json(R"({"status":"approved","token":"acc-)" + std::to_string(n) + R"(","refreshToken":"zvr-)" +
                       std::to_string(n) + R"("})");
  });
  ASSERT_TRUE(start_login(*app, call("start_login")).has_value());
  ASSERT_TRUE(start_login(*app, call("start_login")).has_value());
  // Both tasks must be waiting before the single step of the clock, or one of them would miss it.
  ASSERT_TRUE(clock.wait_for_waiters(2));
  clock.advance(seconds(2));
  ASSERT_TRUE(events.wait_for("login-complete", 2));
  ASSERT_TRUE(app->runtime.wait_detached_idle());
  // The first approval does not cancel the other attempt: each one that is approved replaces the
  // session and starts a heartbeat.
  EXPECT_EQ(app->inner->lock()->session_counter, 2u);
  EXPECT_EQ(heartbeat_sessions().size(), 2u);
}

}  // namespace
}  // namespace zorvik::test
