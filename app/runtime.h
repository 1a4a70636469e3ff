// Where work runs: a worker pool for the task commands, a small pool for
// blocking work (hashing, scans, scripts) and detached background tasks.
//
// Detached tasks (the login poll, the Steam-link watcher, the heartbeat and
// the other loops) are std::jthreads that nobody awaits or cancels: each ends
// by itself as its loop says. Their stop tokens are asked to stop only when
// the Runtime goes (program exit, end of a test), and the Runtime then waits
// for every detached task to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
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

// A fixed set of threads taking jobs in order. The destructor runs the jobs
// already posted, then joins.
class WorkerPool {
 public:
  explicit WorkerPool(size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  void post(std::function<void()> job);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class Runtime {
 public:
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

  // Starts a detached background task. `fn` may look at the stop token to end
  // early at program exit; it is never asked to otherwise.
  void spawn_detached(std::function<void(std::stop_token)> fn);

  // Detached tasks still running.
  size_t detached_running() const;
  // Waits (in real time, at most `limit`) until no detached task runs.
  bool wait_detached_idle(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;

 private:
  WorkerPool workers_;
  WorkerPool blocking_;
  mutable std::mutex mutex_;
  mutable std::condition_variable idle_;
  std::map<uint64_t, std::stop_source> detached_;
  uint64_t next_id_ = 0;
};

}  // namespace zorvik
