/*
 * Runs waits against a clock that moves only through advance(). Each waiting thread stores 1 when
 * it was woken and 0 when time ran out, and -1 means it hasn't returned. wait_for_waiters() comes
 * before each advance or wake-up, so the thread is known to be waiting by then.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/util/clock.h"
#include "core/util/signal.h"

using namespace std::chrono_literals;

namespace zorvik {
namespace {

TEST(VirtualClock, WaitEndsOnlyWhenTimeReachesTheDeadline) {
  VirtualClock clock;
  Signal signal;
  std::atomic<int> result{-1};
  std::thread t([&] { result = signal.wait_for(clock, 10s) ? 1 : 0; });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(9s);
  // Real time, so that a thread woken wrongly at 9 of 10 seconds could store its result.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result.load(), -1);
  clock.advance(1s);
  t.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(Signal, RaisesBeforeAWaitCountAsOnePendingWakeUp) {
  VirtualClock clock;
  Signal signal;
  signal.raise();
  signal.raise();
  EXPECT_TRUE(signal.wait_for(clock, 0s));
  EXPECT_FALSE(signal.take());
}

TEST(Signal, RaiseWakesAWaiterBeforeItsTimeout) {
  VirtualClock clock;
  Signal signal;
  std::atomic<int> result{-1};
  std::thread t([&] { result = signal.wait_for(clock, 300s) ? 1 : 0; });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  signal.raise();
  t.join();
  EXPECT_EQ(result.load(), 1);
}

TEST(Broadcast, NotifyWithNobodyWaitingIsLost) {
  VirtualClock clock;
  Broadcast done;
  done.notify_all();
  std::atomic<int> result{-1};
  std::thread t([&] { result = done.wait_for(clock, 25s) ? 1 : 0; });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(25s);
  t.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(Broadcast, WakesEveryCurrentWaiter) {
  VirtualClock clock;
  Broadcast done;
  std::atomic<int> woken{0};
  std::thread a([&] { woken += done.wait_for(clock, 25s); });
  std::thread b([&] { woken += done.wait_for(clock, 25s); });
  // A notify reaches only current waiters, and the clock never moves here, so a late thread would
  // wait forever.
  ASSERT_TRUE(clock.wait_for_waiters(2));
  done.notify_all();
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
}

}  // namespace
}  // namespace zorvik
