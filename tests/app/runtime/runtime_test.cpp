// The pools grow when every thread waits, stay below their ceiling under a
// flood, and the Runtime's stop request reaches the detached tasks.
#include "app/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <thread>
#include <mutex>
#include <optional>

#include "core/games/hash_cache.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

using namespace std::chrono_literals;

// Jobs that wait until the gate opens (at the latest when it goes).
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  size_t waiting = 0;

  void pass() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    --waiting;
  }
  bool wait_waiting(size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return waiting >= n; });
  }
  void let_go() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  size_t waiting_now() {
    std::lock_guard lock(mutex);
    return waiting;
  }
  ~Gate() { let_go(); }
};

// Declared after a pool whose jobs pass the gate: opens it before the pool
// waits for those jobs, also when a test ends early.
struct OpenOnExit {
  Gate& gate;
  ~OpenOnExit() { gate.let_go(); }
};

// Polls a condition until it holds (at most 20 s of real time).
bool eventually(const std::function<bool()>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct Flag {
  std::mutex mutex;
  std::condition_variable changed;
  bool set = false;
  void raise() {
    std::lock_guard lock(mutex);
    set = true;
    changed.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return set; });
  }
};

TEST(WorkerPool, AJobRunsWhileEveryBaseThreadWaits) {
  Gate gate;
  WorkerPool pool(2, 8);
  OpenOnExit opener{gate};
  for (int i = 0; i < 2; ++i) pool.post([&] { gate.pass(); });
  ASSERT_TRUE(gate.wait_waiting(2));
  Flag ran;
  pool.post([&] { ran.raise(); });
  EXPECT_TRUE(ran.wait()) << "the job waited for a busy thread";
  EXPECT_EQ(gate.waiting_now(), 2u);  // the first two still wait
  EXPECT_EQ(pool.threads(), 3u);
}

TEST(WorkerPool, AFloodStopsAtTheCeilingAndQueuesTheRest) {
  Gate gate;
  std::atomic<int> done{0};
  {
    WorkerPool pool(2, 6);
    OpenOnExit opener{gate};
    for (int i = 0; i < 20; ++i) pool.post([&] {
        gate.pass();
        ++done;
      });
    ASSERT_TRUE(gate.wait_waiting(6));
    EXPECT_EQ(pool.threads(), 6u);
    EXPECT_EQ(pool.queued(), 14u);
    gate.let_go();
    EXPECT_TRUE(pool.wait_idle(20s));
  }
  EXPECT_EQ(done.load(), 20);
}

TEST(WorkerPool, ThreadsBeyondTheBaseEndAfterAWhileWithoutWork) {
  Gate gate;
  WorkerPool pool(1, 4, 1ms);
  OpenOnExit opener{gate};
  for (int i = 0; i < 3; ++i) pool.post([&] { gate.pass(); });
  ASSERT_TRUE(gate.wait_waiting(3));
  EXPECT_EQ(pool.threads(), 3u);
  gate.let_go();
  ASSERT_TRUE(pool.wait_idle(20s));
  // Each extra thread ends by itself.
  EXPECT_TRUE(eventually([&] { return pool.threads() == 1; })) << pool.threads();
  Flag ran;
  pool.post([&] { ran.raise(); });
  EXPECT_TRUE(ran.wait());
}

TEST(WorkerPool, TheDestructorRunsThePostedJobs) {
  std::atomic<int> done{0};
  {
    WorkerPool pool(1, 1);
    for (int i = 0; i < 5; ++i) pool.post([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 5);
}

// Checks waiting for the hash-cache lock (held by a long first hash) take no
// thread that other blocking work needs.
TEST(Runtime, BlockingWorkRunsWhileFileChecksWaitForTheHashCache) {
  Runtime runtime(4, 4);
  auto store = std::make_shared<SharedHashStore>();
  auto percent = std::make_shared<std::atomic<uint8_t>>(0);
  test::TempFolder temp{"zorvik-runtime"};
  std::unique_lock held(store->mutex);  // the long hash
  std::vector<std::future<std::vector<HashedFile>>> checks;
  for (int i = 0; i < 4; ++i)
    checks.push_back(runtime.run_blocking([store, percent, folder = temp.path()] {
      return run_gamefile_check_blocking(nullptr, "scum", folder, store, percent, std::nullopt);
    }));
  ASSERT_TRUE(eventually([&] { return runtime.blocking().busy() == 4; }));
  // The heartbeat's scan, Play's Steam rights check and the mods plan.
  std::vector<std::future<int>> others;
  for (int i = 0; i < 3; ++i) others.push_back(runtime.run_blocking([i] { return i; }));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(others[i].wait_for(20s), std::future_status::ready) << i;
    EXPECT_EQ(others[i].get(), i);
  }
  for (auto& c : checks) EXPECT_EQ(c.wait_for(0s), std::future_status::timeout);  // still waiting
  held.unlock();
  for (auto& c : checks) EXPECT_EQ(c.wait_for(20s), std::future_status::ready);
}

TEST(Runtime, TheStopRequestReachesEveryDetachedTask) {
  Runtime runtime(1, 1);
  Gate started;
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; ++i)
    runtime.spawn_detached([&](std::stop_token stop) {
      std::mutex m;
      std::condition_variable cv;
      std::stop_callback wake(stop, [&] {
        std::lock_guard lock(m);
        cv.notify_all();
      });
      {
        std::lock_guard lock(started.mutex);
        ++started.waiting;
        started.changed.notify_all();
      }
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return stop.stop_requested(); });
      ++ended;
    });
  ASSERT_TRUE(started.wait_waiting(3));
  EXPECT_EQ(runtime.detached_running(), 3u);
  EXPECT_FALSE(runtime.stop_requested());
  runtime.request_stop();
  EXPECT_TRUE(runtime.wait_all_idle(20s));
  EXPECT_EQ(ended.load(), 3);
}

}  // namespace
}  // namespace zorvik
