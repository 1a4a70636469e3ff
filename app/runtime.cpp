/*
 * Runs short jobs on pool threads and long tasks on detached ones, and lets a caller wait until
 * they drain. A posted job passes through the pool's queue to a thread, which moves between the
 * idle and busy counts around it; posting reads these counts to decide on growth. Methods ending
 * in _locked need their object's mutex held by the caller. Shutdown requests the stop, waits out
 * the detached tasks, then drains the pools as members are destroyed.
 */
#include "app/runtime.h"

#include <algorithm>

namespace zorvik {

bool sleep_unless_stopped(Clock& clock, Duration d, const std::stop_token& stop) {
  std::mutex m;
  std::condition_variable cv;
  // Registered before the lock is taken: if the stop was already requested, the callback runs
  // right here and locks m itself. Locking m also keeps a wake-up from falling between the
  // predicate check and the wait.
  std::stop_callback wake(stop, [&] {
    std::lock_guard lock(m);
    cv.notify_all();
  });
  std::unique_lock lock(m);
  return !clock.wait_until(lock, cv, clock.now() + d, [&] { return stop.stop_requested(); });
}

// A base of 0 becomes 1, and a ceiling below the base is raised to it.
WorkerPool::WorkerPool(size_t base, size_t ceiling, std::chrono::milliseconds idle_limit)
    : base_(std::max<size_t>(base, 1)), ceiling_(std::max(ceiling, std::max<size_t>(base, 1))), idle_limit_(idle_limit) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < base_; ++i) start_thread_locked();
}

WorkerPool::~WorkerPool() {
  std::map<uint64_t, std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Threads still running jobs may start no new thread now (post is not
  // called during destruction), so the set is final once it is taken.
  {
    std::unique_lock lock(mutex_);
    idle_cv_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
    threads.swap(threads_);
  }
  cv_.notify_all();
  // Joined without the lock, which each thread still needs to leave its loop.
  for (auto& [id, t] : threads) t.join();
}

void WorkerPool::start_thread_locked() {
  const uint64_t id = next_id_++;
  ++idle_;  // available from the start: a job posted now need not start another
  threads_.emplace(id, std::thread([this, id] { run_thread(id); }));
}

void WorkerPool::run_thread(uint64_t id) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // False only on a timeout with nothing to do. The count below is checked under the lock, so of
    // six threads timing out together with base 4, two leave.
    const bool woken = cv_.wait_for(lock, idle_limit_, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) {
      if (stopping_) break;
      // Beyond the base count, a thread that found no job for a while ends.
      if (!woken && threads_.size() - finished_.size() > base_) break;
      continue;
    }
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    // Counted busy under the same lock as the pop, so a waiter for idle never misses a job in
    // between.
    --idle_;
    ++busy_;
    lock.unlock();
    job();
    // Destroys the job's captures while unlocked, as a destructor may post again, and while still
    // counted busy.
    job = nullptr;
    lock.lock();
    --busy_;
    ++idle_;
    if (busy_ == 0 && queue_.empty()) idle_cv_.notify_all();
  }
  --idle_;
  finished_.push_back(id);
}

void WorkerPool::join_finished_locked(std::vector<std::thread>& out) {
  for (uint64_t id : finished_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;
    out.push_back(std::move(it->second));
    threads_.erase(it);
  }
  finished_.clear();
}

void WorkerPool::post(std::function<void()> job) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    join_finished_locked(ended);
    queue_.push_back(std::move(job));
    // The queue already includes the new job: with two idle threads and two jobs not yet picked
    // up, a third gives 2 < 3 and starts a thread.
    if (idle_ < queue_.size() && threads_.size() < ceiling_) start_thread_locked();
  }
  cv_.notify_one();
  for (auto& t : ended) t.join();  // they have left their loop already
}

size_t WorkerPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size() - finished_.size();
}

size_t WorkerPool::busy() const {
  std::lock_guard lock(mutex_);
  return busy_;
}

size_t WorkerPool::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool WorkerPool::wait_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return idle_cv_.wait_for(lock, limit, [&] { return queue_.empty() && busy_ == 0; });
}

namespace {

// Base 4 gives max(32, 32) = 32 threads; base 16 gives 128.
size_t ceiling_of(size_t base) { return std::max(base * Runtime::kGrowthFactor, Runtime::kMinCeiling); }

}  // namespace

Runtime::Runtime(size_t workers, size_t blocking)
    : blocking_(blocking, ceiling_of(blocking)), workers_(workers, ceiling_of(workers)) {}

Runtime::~Runtime() {
  stop_.request_stop();
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return detached_.empty(); });
}

void Runtime::post_task(std::function<void()> job) { workers_.post(std::move(job)); }

void Runtime::run_blocking(std::function<void()> fn, std::function<void()> done) {
  blocking_.post([fn = std::move(fn), done = std::move(done)] {
    fn();
    if (done) done();
  });
}

void Runtime::spawn_detached(std::function<void(std::stop_token)> fn) {
  std::lock_guard lock(mutex_);
  start_detached_locked(std::move(fn));
}

void Runtime::spawn_or_run(std::function<void(std::stop_token)> fn) {
  {
    // The destructor requests the stop before it takes the lock to wait, so
    // a task started here before the stop is one it waits for.
    std::lock_guard lock(mutex_);
    if (!stop_.stop_requested()) {
      start_detached_locked(std::move(fn));
      return;
    }
  }
  // Runs outside the lock, since fn may itself start a task here.
  fn(stop_.get_token());
}

void Runtime::start_detached_locked(std::function<void(std::stop_token)> fn) {
  uint64_t id = next_id_++;
  std::thread thread([this, id, fn = std::move(fn), stop = stop_.get_token()] {
    fn(stop);
    std::lock_guard done(mutex_);
    detached_.erase(id);
    // Notified under the lock, so the destructor cannot finish waiting and destroy idle_ during
    // the call.
    idle_.notify_all();
  });
  // The caller's lock keeps even an instantly finished task from erasing its id before this
  // records it.
  detached_.emplace(id, true);
  thread.detach();
}

size_t Runtime::detached_running() const {
  std::lock_guard lock(mutex_);
  return detached_.size();
}

bool Runtime::wait_detached_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [&] { return detached_.empty(); });
}

bool Runtime::wait_all_idle(std::chrono::milliseconds limit) const {
  // One deadline covers all three waits: if detached tasks take 200 of 500 ms, the pools share the
  // remaining 300.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto left = [&] {
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      deadline - std::chrono::steady_clock::now()));
  };
  {
    std::unique_lock lock(mutex_);
    if (!idle_.wait_until(lock, deadline, [&] { return detached_.empty(); })) return false;
  }
  return workers_.wait_idle(left()) && blocking_.wait_idle(left());
}

}  // namespace zorvik
