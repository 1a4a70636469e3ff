#include "app/runtime.h"

namespace zorvik {

bool sleep_unless_stopped(Clock& clock, Duration d, const std::stop_token& stop) {
  std::mutex m;
  std::condition_variable cv;
  std::stop_callback wake(stop, [&] {
    std::lock_guard lock(m);
    cv.notify_all();
  });
  std::unique_lock lock(m);
  return !clock.wait_until(lock, cv, clock.now() + d, [&] { return stop.stop_requested(); });
}

WorkerPool::WorkerPool(size_t threads) {
  if (threads == 0) threads = 1;
  for (size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      while (true) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
          if (queue_.empty()) return;  // stopping and drained
          job = std::move(queue_.front());
          queue_.erase(queue_.begin());
        }
        job();
      }
    });
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
}

Runtime::Runtime(size_t workers, size_t blocking) : workers_(workers), blocking_(blocking) {}

Runtime::~Runtime() {
  std::unique_lock lock(mutex_);
  for (auto& [id, source] : detached_) source.request_stop();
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
  uint64_t id = next_id_++;
  std::jthread thread([this, id, fn = std::move(fn)](std::stop_token stop) {
    fn(stop);
    std::lock_guard done(mutex_);
    detached_.erase(id);
    idle_.notify_all();
  });
  detached_.emplace(id, thread.get_stop_source());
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

}  // namespace zorvik
