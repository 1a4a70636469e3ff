// Where work runs: a worker pool for the task commands, a small pool for
// blocking work (hashing, scans, scripts) and detached background tasks.
//
// Detached tasks (the login poll, the Steam-link watcher, the heartbeat and
// the other loops) are threads that nobody awaits or cancels: each ends by
// itself as its loop says. The one stop request of the Runtime is the
// program's exit: it is handed to every detached task, carried by the service
// client into every transfer and by the file checks into every hashed block,
// and it ends every wait that looks at it. The Runtime then waits for the
// detached tasks and the pools' jobs to end.
//
// The pools grow: a job that finds every thread busy gets a new thread, up to
// the pool's ceiling; threads beyond the pool's base size end after a while
// without work. So a job that waits (for a lock, a round, a renewal, another
// pool's job) never keeps other jobs from running, and a flood of calls ends
// up queued behind the ceiling instead of in thousands of threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/util/clock.h"

namespace zorvik {

// Sleeps for `d` on the clock unless `stop` is requested first; returns
// false when it was (program exit).
bool sleep_unless_stopped(Clock& clock, Duration d, const std::stop_token& stop);

// Threads taking jobs in order: `base` threads at first, one more for a job
// that finds none idle, at most `ceiling`. A thread beyond the base count
// ends after `idle_limit` (real time) without a job. The destructor runs the
// jobs already posted, then joins.
class WorkerPool {
 public:
  explicit WorkerPool(size_t base, size_t ceiling = 0,
                      std::chrono::milliseconds idle_limit = std::chrono::seconds(30));
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  void post(std::function<void()> job);

  size_t threads() const;       // threads alive now
  size_t busy() const;          // threads running a job now
  size_t queued() const;        // jobs waiting for a thread
  size_t ceiling() const { return ceiling_; }
  // Blocks (real time, at most `limit`) until no job runs or waits.
  bool wait_idle(std::chrono::milliseconds limit) const;

 private:
  void start_thread_locked();
  void run_thread(uint64_t id);
  void join_finished_locked(std::vector<std::thread>& out);

  const size_t base_;
  const size_t ceiling_;
  const std::chrono::milliseconds idle_limit_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  mutable std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  size_t busy_ = 0;
  size_t idle_ = 0;
  uint64_t next_id_ = 0;
  std::map<uint64_t, std::thread> threads_;
  std::vector<uint64_t> finished_;  // ended by themselves, not joined yet
};

class Runtime {
 public:
  // Pool sizes: the base count of each pool; each may grow to kGrowthFactor
  // times its base (and at least kMinCeiling threads).
  static constexpr size_t kGrowthFactor = 8;
  static constexpr size_t kMinCeiling = 32;

  explicit Runtime(size_t workers = 16, size_t blocking = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // A task command (or any short task) on the worker pool.
  void post_task(std::function<void()> job);

  // Blocking work on the blocking pool; the future carries the result.
  template <class F>
  auto run_blocking(F fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto result = task->get_future();
    blocking_.post([task] { (*task)(); });
    return result;
  }
  // Blocking work whose end is reported to `done` (on the blocking pool).
  void run_blocking(std::function<void()> fn, std::function<void()> done);

  // Starts a detached background task. `fn` gets the program's stop token
  // and ends early when it is requested; it is never asked to otherwise.
  void spawn_detached(std::function<void(std::stop_token)> fn);
  // As spawn_detached, for work that must run to its end once begun: after
  // the program's stop has been requested, `fn` runs at once on the calling
  // thread instead (its stop requested), so that no thread it starts
  // outlives the Runtime.
  void spawn_or_run(std::function<void(std::stop_token)> fn);

  // The program's stop request (exit). Requested once, never taken back.
  std::stop_token stop_token() const { return stop_.get_token(); }
  void request_stop() { stop_.request_stop(); }
  bool stop_requested() const { return stop_.stop_requested(); }

  // Detached tasks still running.
  size_t detached_running() const;
  // Waits (in real time, at most `limit`) until no detached task runs.
  bool wait_detached_idle(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;
  // Waits (in real time, at most `limit`) until no detached task runs and
  // neither pool has a job running or waiting.
  bool wait_all_idle(std::chrono::milliseconds limit) const;

  const WorkerPool& workers() const { return workers_; }
  const WorkerPool& blocking() const { return blocking_; }

 private:
  void start_detached_locked(std::function<void(std::stop_token)> fn);

  std::stop_source stop_;
  // The record of detached tasks outlives the pools, whose last jobs may
  // still start one (spawn_or_run).
  mutable std::mutex mutex_;
  mutable std::condition_variable idle_;
  std::map<uint64_t, bool> detached_;
  uint64_t next_id_ = 0;
  // The task pool goes first: its jobs may still wait for blocking work.
  WorkerPool blocking_;
  WorkerPool workers_;
};

}  // namespace zorvik
