/*
 * Runs the replay watch step by step on a scripted clock and restart manager. A watch waits one
 * interval, checks that its session, game and selection still hold, and then polls by opening one
 * restart manager session; a wrapper counts the ends of those sessions so that a test knows when a
 * poll is over. A find goes into inner->replay_finds and raises heartbeat_now, and the watch ends
 * there or after its last poll. Only one watch runs at a time, so each test lets one end before it
 * starts the next.
 */
#include "app/tasks/replay_watch.h"

#include <gtest/gtest.h>

#include "heartbeat_fixture.h"

namespace zorvik {
namespace {

using namespace std::chrono_literals;

// Forwards to the scripted restart manager and lets the test wait until a
// number of sessions (one per poll) have ended.
class CountingRestartManager final : public platform::RestartManager {
 public:
  explicit CountingRestartManager(test::FakeRestartManager& fake) : fake_(fake) {}

  // The time is noted before the scripted manager is asked, so a failed start still leaves its
  // time. It returns null without a wrapper and is therefore never counted as ended.
  std::unique_ptr<platform::RmSession> start_session() override {
    if (clock_ != nullptr) {
      std::lock_guard lock(mutex_);
      started_at_.push_back(clock_->now());
    }
    auto session = fake_.start_session();
    if (!session) return nullptr;
    return std::make_unique<Session>(std::move(session), *this);
  }
  // Notes the clock's time at each poll.
  void watch_time(const Clock& clock) { clock_ = &clock; }
  // Returns a copy made under the lock, because the watch may add to the list from its own thread.
  std::vector<TimePoint> started_at() {
    std::lock_guard lock(mutex_);
    return started_at_;
  }
  // n counts from the creation of this object, not from the start of the current watch. The limit
  // of 5 s is real time; false means that the poll never came.
  bool wait_ended(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 5s, [&] { return ended_ >= n; });
  }

 private:
  class Session final : public platform::RmSession {
   public:
    Session(std::unique_ptr<platform::RmSession> inner, CountingRestartManager& owner)
        : inner_(std::move(inner)), owner_(owner) {}
    ~Session() override {
      // The scripted session is closed before the count goes up, so a test woken by wait_ended
      // finds it already gone.
      inner_.reset();
      std::lock_guard lock(owner_.mutex_);
      ++owner_.ended_;
      owner_.cv_.notify_all();
    }
    bool register_files(const std::vector<std::filesystem::path>& files) override {
      return inner_->register_files(files);
    }
    platform::RmListStatus get_list(size_t capacity, std::vector<platform::RmProcessRecord>& records,
                                    size_t& needed) override {
      return inner_->get_list(capacity, records, needed);
    }

   private:
    std::unique_ptr<platform::RmSession> inner_;
    CountingRestartManager& owner_;
  };

  test::FakeRestartManager& fake_;
  // While this is null no times are noted. It is set before a watch starts, as it is read outside
  // the mutex.
  const Clock* clock_ = nullptr;
  std::vector<TimePoint> started_at_;
  // Guards started_at_ and ended_, which the watch writes and the test reads.
  std::mutex mutex_;
  std::condition_variable cv_;
  int ended_ = 0;
};

class ReplayWatch : public test::HeartbeatTest {
 protected:
  // Sets up the state in which a watch goes on polling: the game is selected and runs as pid 60.
  // The session counter stays at 0, the session that start_watch names.
  ReplayWatch() {
    auto inner = app->inner->lock();
    inner->selected_game = "theisle";
    inner->game_running = true;
    inner->game_pids = {60};
    now = inner->heartbeat_now;
  }
  void TearDown() override {
    // The watch holds a pointer to counting, a member that is destroyed before the base class, so
    // the task must have ended by now.
    EXPECT_TRUE(app->runtime.wait_detached_idle());
    HeartbeatTest::TearDown();  // before `counting` goes
  }

  ReplayWatchSystem watch_system() {
    ReplayWatchSystem s;
    s.poll = system().scan.replay_poll_system();
    s.poll.restart_manager = &counting;
    // Pid 1 stands for the launcher itself, which is left out of the finds just like the game's
    // pids.
    s.own_pid = 1;
    return s;
  }
  void start_watch(uint64_t poll_seconds, uint32_t polls, std::vector<std::filesystem::path> paths = {"/s/a.replay"}) {
    start_replay_watch_task(*app, 0, std::move(paths), poll_seconds, polls, watch_system());
  }
  // Lets poll number n (from 1) run: waits until the watch waits for it,
  // advances one interval and waits until the poll asked the restart manager.
  void run_poll(int n, std::chrono::seconds interval) {
    // Without this the clock could move before the watch had set its deadline; the deadline would
    // then lie a full interval after the new time and the poll would not come.
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(interval);
    ASSERT_TRUE(counting.wait_ended(n));
  }
  // Checks both the task and the running mark, since a mark left behind would keep the next watch
  // from starting.
  bool ended() { return app->runtime.wait_detached_idle() && !replay_watch_running(); }

  std::shared_ptr<Signal> now;
  CountingRestartManager counting{rm};
};

TEST_F(ReplayWatch, NoPollsOrNoPathsStartNothing) {
  start_watch(7, 0);
  EXPECT_FALSE(replay_watch_running());
  start_watch(7, 3, {});
  EXPECT_FALSE(replay_watch_running());
  EXPECT_EQ(app->runtime.detached_running(), 0u);
}

TEST_F(ReplayWatch, AFindIsKeptForTheHeartbeatWhichIsWokenAtOnce) {
  processes = {{"TheIsleClient-Win64-Shipping.exe", 60, 5, std::nullopt}, {"viewer.exe", 70, 5, std::nullopt}};
  // Pids 1 and 60 are the launcher and the game, so this poll has holders but no find.
  rm.holders = {test::rm_record(1, u"Launcher"), test::rm_record(60, u"Game")};  // only the excluded at first
  {
    auto inner = app->inner->lock();
    inner->replay_finds = {{"viewer.exe", std::nullopt}, {"old.exe", "ab"}};
  }
  start_watch(0, 3);  // 0 s polls every 2 s
  EXPECT_TRUE(replay_watch_running());
  start_watch(0, 3);  // a second watch does not start while one runs
  EXPECT_EQ(app->runtime.detached_running(), 1u);

  run_poll(1, 2s);
  ASSERT_TRUE(clock.wait_for_waiters(1));  // the first poll found only the excluded
  EXPECT_EQ(tables, 0);                    // and built no process list for it
  EXPECT_FALSE(now->take());

  // Pid 70 is in the process list and is reported as viewer.exe from there. Pid 71 is not, so the
  // name in its restart manager record is used.
  rm.holders.push_back(test::rm_record(70, u"Viewer"));
  rm.holders.push_back(test::rm_record(71, u"Other Viewer"));
  run_poll(2, 2s);
  // The watch had three polls but ends after the second, because a find ends it.
  ASSERT_TRUE(ended());
  EXPECT_TRUE(now->take());
  auto inner = app->inner->lock();
  // viewer.exe was already in the list and is not added twice; the earlier rows keep their places
  // and only Other Viewer is appended.
  EXPECT_EQ(inner->replay_finds, (std::vector<ReplayReader>{{"viewer.exe", std::nullopt},
                                                            {"old.exe", "ab"},
                                                            {"Other Viewer", std::nullopt}}));
}

TEST_F(ReplayWatch, EndsAfterItsLastPollWithoutAFind) {
  start_watch(7, 2);
  run_poll(1, 7s);
  run_poll(2, 7s);
  ASSERT_TRUE(ended());
  // One session for each of the two polls, and none after the last.
  EXPECT_EQ(rm.sessions_started, 2);
  EXPECT_FALSE(now->take());
}

// The service's poll interval is held at the longest wait: a number whose
// deadline would overflow still gives a poll after that wait, never at once.
TEST_F(ReplayWatch, AHugePollIntervalIsHeldAtTheLongestWait) {
  counting.watch_time(clock);
  const std::pair<uint64_t, Duration> cases[] = {
      {7, 7s},
      {UINT64_MAX, kLongestClockWait},
      {uint64_t{1} << 63, kLongestClockWait},
  };
  // Runs on across the cases, because the wrapper's count is never reset.
  int polls = 0;
  for (const auto& [seconds, wait] : cases) {
    SCOPED_TRACE(seconds);
    start_watch(seconds, 1);
    ASSERT_TRUE(clock.wait_for_waiters(1));
    const TimePoint started = clock.now();
    clock.advance(wait);
    ASSERT_TRUE(counting.wait_ended(++polls));
    ASSERT_TRUE(ended());
    // The poll falls exactly at the end of the wait. An overflowed deadline would lie in the past
    // and the time noted would be the start itself.
    EXPECT_EQ(counting.started_at().back(), started + wait);
  }
  const uint64_t longest = std::chrono::duration_cast<std::chrono::seconds>(kLongestClockWait).count();
  EXPECT_EQ(wait_seconds(10'000'000'000'000ull), kLongestClockWait);  // beyond 64 bits in nanoseconds
  // One second above, at and below the limit: the first two give the longest wait, and the third
  // is the first value to pass unchanged.
  EXPECT_EQ(wait_seconds(longest + 1), kLongestClockWait);
  EXPECT_EQ(wait_seconds(longest), kLongestClockWait);
  EXPECT_EQ(wait_seconds(longest - 1), kLongestClockWait - 1s);
  EXPECT_EQ(wait_seconds(2), Duration(2s));
}

TEST_F(ReplayWatch, StopsWithoutPollingWhenTheSituationChangedDuringTheWait) {
  const std::vector<std::pair<const char*, std::function<void(Inner&)>>> changes = {
      {"another game selected", [](Inner& in) { in.selected_game = "scum"; }},
      {"the game stopped", [](Inner& in) { in.game_running = false; }},
      {"logged out", [](Inner& in) { in.session_counter += 1; }},
  };
  for (const auto& [what, change] : changes) {
    {
      // Each case undoes the change of the one before, which would otherwise stop the new watch
      // too.
      auto inner = app->inner->lock();
      inner->selected_game = "theisle";
      inner->game_running = true;
      inner->session_counter = 0;
    }
    rm.sessions_started = 0;
    start_watch(5, 3);
    ASSERT_TRUE(clock.wait_for_waiters(1)) << what;
    {
      auto inner = app->inner->lock();
      // Made while the watch is in its wait, so only a check after the wait can notice it.
      change(*inner);
    }
    clock.advance(5s);
    ASSERT_TRUE(ended()) << what;
    // Three polls were allowed, yet no session was opened: the state is checked before the restart
    // manager is asked.
    EXPECT_EQ(rm.sessions_started, 0) << what;
  }
}

TEST_F(ReplayWatch, KeepsAtMostTenRows) {
  // Twelve holders, App a to App l, none of them in the process list, so the record names are
  // used.
  for (uint32_t pid = 100; pid < 112; ++pid) rm.holders.push_back(test::rm_record(pid, u"App " + std::u16string(1, u'a' + (pid - 100))));
  {
    auto inner = app->inner->lock();
    inner->replay_finds = {{"earlier.exe", std::nullopt}};
  }
  start_watch(2, 1);
  run_poll(1, 2s);
  ASSERT_TRUE(ended());
  auto inner = app->inner->lock();
  // The earlier row takes one of the ten places and leaves nine, for App a to App i; j, k and l
  // are dropped. Rows already kept are not pushed out by new ones.
  ASSERT_EQ(inner->replay_finds.size(), 10u);
  EXPECT_EQ(inner->replay_finds[0].name, "earlier.exe");
  EXPECT_EQ(inner->replay_finds[9].name, "App i");
}

}  // namespace
}  // namespace zorvik
