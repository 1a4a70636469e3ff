// A stop request ends the waits of the wake-up signals at once, whatever is
// left of their timeout, and keeps what the signals mean otherwise.
#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

#include "core/util/clock.h"
#include "core/util/signal.h"

using namespace std::chrono_literals;

namespace zorvik {
namespace {

TEST(SignalStop, AStopEndsTheWaitAndLeavesNoWakeUpBehind) {
  VirtualClock clock;
  Signal signal;
  std::stop_source stop;
  std::atomic<int> result{-1};
  std::thread t([&] { result = signal.wait_for(clock, 300s, stop.get_token()) ? 1 : 0; });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  stop.request_stop();
  t.join();  // no time passed on the clock
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(signal.take());
}

// The stop is requested on this thread while the wake-up it causes is taken
// on the waiting one, many times over: a lost wake-up between the two (the
// stop callback's end is waited for) leaves a wait that never ends.
TEST(SignalStop, EveryStopFromAnotherThreadEndsItsWait) {
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    VirtualClock clock;
    Signal signal;
    std::stop_source stop;
    std::atomic<int> result{-1};
    std::thread t([&] { result = signal.wait_for(clock, 300s, stop.get_token()) ? 1 : 0; });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    stop.request_stop();
    t.join();
    ASSERT_EQ(result.load(), 0);
  }
}

TEST(SignalStop, AWaitAfterTheStopEndsAtOnceButStillTakesAPendingRaise) {
  VirtualClock clock;
  Signal signal;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(signal.wait_for(clock, 300s, stop.get_token()));
  signal.raise();
  EXPECT_TRUE(signal.wait_for(clock, 300s, stop.get_token()));
  EXPECT_FALSE(signal.take());
}

TEST(SignalStop, ARaiseStillWakesAWaiterThatHasAStopToken) {
  VirtualClock clock;
  Signal signal;
  std::stop_source stop;
  std::atomic<int> result{-1};
  std::thread t([&] { result = signal.wait_for(clock, 300s, stop.get_token()) ? 1 : 0; });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  signal.raise();
  t.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_FALSE(stop.stop_requested());
}

TEST(BroadcastStop, AStopEndsAWaitForTheNextNotification) {
  VirtualClock clock;
  Broadcast done;
  std::stop_source stop;
  const uint64_t seen = done.generation();
  std::atomic<int> result{-1};
  std::thread t([&] { result = done.wait_after(clock, seen, 25s, stop.get_token()) ? 1 : 0; });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  stop.request_stop();
  t.join();
  EXPECT_EQ(result.load(), 0);
  // A notification that came before the stop still counts.
  done.notify_all();
  EXPECT_TRUE(done.wait_after(clock, seen, 25s, stop.get_token()));
}

}  // namespace
}  // namespace zorvik
