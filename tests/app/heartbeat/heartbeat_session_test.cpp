// One heartbeat loop per session: a logout and a login end the old loop at
// once and the wake-ups reach the new one; the program's stop ends a loop in
// its wait or in its request; a policy without switches leaves those in force.
#include <gtest/gtest.h>

#include "app/tasks/heartbeat.h"
#include "heartbeat_fixture.h"

namespace zorvik {
namespace {

using namespace std::chrono_literals;
using test::me_json;
using test::policy_json;
using test::reply_json;

class HeartbeatSession : public test::HeartbeatTest {
 protected:
  // Waits (real time, at most 20 s) until exactly n detached tasks run.
  bool wait_loops(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (app->runtime.detached_running() != n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

TEST_F(HeartbeatSession, AfterLogoutAndLoginPlaysWakeUpReachesTheNewLoop) {
  script(me_json(3), policy_json(3), {reply_json(300)});
  start();
  size_t rounds = 1;
  ASSERT_TRUE(wait_round_end(rounds));
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    uint64_t session = 0;
    {
      auto inner = app->inner->lock();
      begin_session(*inner);            // logout
      session = begin_session(*inner);  // a login right after it
    }
    app->start_heartbeat(*app, session);
    // The old loop has gone; the new one ran its first round and waits.
    ASSERT_TRUE(wait_loops(1));
    ASSERT_TRUE(wait_round_end(++rounds));

    // What Play does: note the rounds so far, raise heartbeat-now, wait for
    // the end of a round. The clock stands still: only the wake-up can bring it.
    const size_t posts = server.count("POST", "/launcher/heartbeat");
    std::shared_ptr<Signal> now;
    std::shared_ptr<Broadcast> done;
    {
      auto inner = app->inner->lock();
      now = inner->heartbeat_now;
      done = inner->heartbeat_done;
    }
    const uint64_t seen = done->generation();
    now->raise();
    ASSERT_TRUE(done->wait_after(system_clock(), seen, 20s));
    ASSERT_TRUE(wait_round_end(++rounds));
    EXPECT_EQ(server.count("POST", "/launcher/heartbeat"), posts + 1);
    EXPECT_EQ(app->runtime.detached_running(), 1u);
    auto inner = app->inner->lock();
    EXPECT_TRUE(inner->last_heartbeat.has_value());
  }
}

TEST_F(HeartbeatSession, TheEndOfTheSessionEndsTheLoopInTheMiddleOfItsRequest) {
  script(me_json(3), policy_json(3), {reply_json(60)});
  hold_heartbeats();
  start();
  ASSERT_TRUE(wait_posts(1));
  std::shared_ptr<Broadcast> done;
  {
    auto inner = app->inner->lock();
    begin_session(*inner);
    done = inner->heartbeat_done;
  }
  const uint64_t seen = done->generation();
  // The service still holds the report; the loop does not wait for it. The
  // round cut short still completes: a snapshot and its end, nothing stored.
  EXPECT_TRUE(app->runtime.wait_detached_idle());
  EXPECT_TRUE(done->wait_after(system_clock(), seen, 0ms));
  EXPECT_EQ(events.named("state").size(), 1u);
  EXPECT_TRUE(events.named("heartbeat-error").empty());
  auto inner = app->inner->lock();
  EXPECT_FALSE(inner->last_heartbeat.has_value());
}

TEST_F(HeartbeatSession, TheStopEndsALoopInItsWait) {
  script(me_json(3), policy_json(3), {reply_json(300)});
  start();
  ASSERT_TRUE(wait_round_end(1));
  app->runtime.request_stop();
  EXPECT_TRUE(app->runtime.wait_detached_idle());  // no time passed on the clock
  EXPECT_EQ(server.count("POST", "/launcher/heartbeat"), 1u);
}

TEST_F(HeartbeatSession, TheStopEndsALoopWhoseReportTheServiceHolds) {
  script(me_json(3), policy_json(3), {reply_json(300)});
  hold_heartbeats();
  start();
  ASSERT_TRUE(wait_posts(1));
  app->runtime.request_stop();
  EXPECT_TRUE(app->runtime.wait_detached_idle());
  EXPECT_TRUE(events.named("heartbeat-error").empty());
}

TEST_F(HeartbeatSession, APolicyWithoutSwitchesLeavesThoseInForce) {
  script(me_json(3), policy_json(3, R"(,"features":{"map":false,"radio":false})"), {reply_json(60)});
  start();
  ASSERT_TRUE(wait_round_end(1));
  Features expected = Features::all_on();
  expected.map = false;
  expected.radio = false;
  ASSERT_EQ(app->inner->lock()->feature_switches, expected);

  script(me_json(4), policy_json(4), {reply_json(60)});
  app->inner->lock()->heartbeat_now->raise();
  ASSERT_TRUE(wait_round_end(2));
  ASSERT_EQ(server.count("GET", "/launcher/policy"), 2u);  // the policy without switches was taken
  {
    auto inner = app->inner->lock();
    EXPECT_EQ(inner->policy->version, 4);
    EXPECT_FALSE(inner->policy->carries_features.given);
    EXPECT_EQ(inner->feature_switches, expected);
  }
  EXPECT_EQ(*app->features_on.lock(), expected);
}

}  // namespace
}  // namespace zorvik
