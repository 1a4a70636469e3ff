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

// A thread waits on the signal for 300 s (never reached: the clock does not
// move); once it waits, `wake` runs on this thread. The wait's answer: 1 woken
// by a raise, 0 ended without one.
template <class Wake>
int wait_ended_by(VirtualClock& clock, Signal& signal, std::stop_source& stop, Wake wake) {
  std::atomic<int> result{-1};
  std::thread t([&] { result = signal.wait_for(clock, 300s, stop.get_token()) ? 1 : 0; });
  const bool waiting = clock.wait_for_waiters(1);
  wake();  // a stop or a raise ends the wait even when it began late
  t.join();
  EXPECT_TRUE(waiting);
  return result.load();
}

TEST(SignalStop, AStopEndsTheWaitAndLeavesNoWakeUpBehind) {
  VirtualClock clock;
  Signal signal;
  std::stop_source stop;
  EXPECT_EQ(wait_ended_by(clock, signal, stop, [&] { stop.request_stop(); }),
            0);  // no time passed on the clock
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
    ASSERT_EQ(wait_ended_by(clock, signal, stop, [&] { stop.request_stop(); }), 0);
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
  EXPECT_EQ(wait_ended_by(clock, signal, stop, [&] { signal.raise(); }), 1);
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
