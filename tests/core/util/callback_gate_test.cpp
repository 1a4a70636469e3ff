/*
 * Checks a gate that runs callbacks while it is open and hands back the caller's fallback value
 * once it is closed. One thread is held inside the gate while another closes it, and the main
 * thread releases the first only after is_closed() turns true.
 */
#include "core/util/callback_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zorvik {
namespace {

TEST(CallbackGate, PassesWhileOpenAndTurnsAwayOnceClosed) {
  CallbackGate gate;
  int runs = 0;
  EXPECT_EQ(gate.pass([&] { return ++runs; }, -1), 1);
  EXPECT_FALSE(gate.is_closed());
  gate.close();
  EXPECT_TRUE(gate.is_closed());
  EXPECT_EQ(gate.pass([&] { return ++runs; }, -1), -1);
  EXPECT_EQ(runs, 1);
  gate.close();  // a second close finds nobody inside
}

// A callback inside when the gate closes: close returns only after it left.
TEST(CallbackGate, CloseWaitsForTheCallbackInside) {
  CallbackGate gate;
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, released = false;
  std::atomic<bool> finished{false};

  std::thread callback([&] {
    gate.pass(
        [&] {
          std::unique_lock lock(mutex);
          entered = true;
          changed.notify_all();
          changed.wait(lock, [&] { return released; });
          finished = true;
          return true;
        },
        false);
  });
  {
    std::unique_lock lock(mutex);
    // The closer starts only after this, or the gate could close first and turn the callback away.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return entered; }));
  }
  std::atomic<bool> finished_when_closed{false};
  std::thread closer([&] {
    gate.close();
    // Copied as soon as close() returns; after both joins finished would be true in any case.
    finished_when_closed = finished.load();
  });
  while (!gate.is_closed()) std::this_thread::yield();
  // The first callback is still inside here, so close() refuses newcomers while it waits.
  EXPECT_FALSE(gate.pass([] { return true; }, false)) << "no one enters a closing gate";
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  callback.join();
  closer.join();
  EXPECT_TRUE(finished_when_closed.load());
}

}  // namespace
}  // namespace zorvik
