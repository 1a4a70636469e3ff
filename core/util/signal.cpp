/*
 * Lets threads sleep until another thread signals, a timeout passes or a stop is requested. Signal
 * keeps one flag that a successful wait clears, while Broadcast keeps a counter that waiters
 * compare with an earlier reading. State changes are made under the mutex, so one cannot slip in
 * between a waiter's check and its sleep.
 */
#include "core/util/signal.h"

#include <functional>
#include <optional>

namespace zorvik {

void Signal::raise() {
  {
    std::lock_guard g(mutex_);
    pending_ = true;
  }
  cv_.notify_all();
}

namespace {

// Wakes the waiters of cv when stop is requested. Made before the wait takes
// its lock and destroyed after it let go of it: the callback takes the lock.
std::optional<std::stop_callback<std::function<void()>>> wake_on_stop(const std::stop_token& stop, std::mutex& mutex,
                                                                      std::condition_variable& cv) {
  // A token that can never be stopped needs no callback.
  if (!stop.stop_possible()) return std::nullopt;
  return std::optional<std::stop_callback<std::function<void()>>>(std::in_place, stop, std::function<void()>([&] {
                                                                     std::lock_guard g(mutex);
                                                                     cv.notify_all();
                                                                   }));
}

}  // namespace

bool Signal::wait_for(Clock& clock, Duration timeout, const std::stop_token& stop) {
  // Declared before the lock so that it is destroyed after it: its destructor waits for a callback
  // running on another thread, and that callback needs the mutex.
  auto wake = wake_on_stop(stop, mutex_, cv_);
  std::unique_lock lock(mutex_);
  clock.wait_until(lock, cv_, clock.now() + timeout, [&] { return pending_ || stop.stop_requested(); });
  // The flag decides, not the reason the wait ended, so a raise that coincides with a stop or the
  // timeout is still consumed.
  if (!pending_) return false;
  pending_ = false;
  return true;
}

bool Signal::take() {
  std::lock_guard g(mutex_);
  bool was = pending_;
  pending_ = false;
  return was;
}

void Broadcast::notify_all() {
  {
    std::lock_guard g(mutex_);
    ++generation_;
  }
  cv_.notify_all();
}

bool Broadcast::wait_for(Clock& clock, Duration timeout) {
  std::unique_lock lock(mutex_);
  // Read under the lock that the wait uses, so only later notifications count.
  uint64_t seen = generation_;
  return clock.wait_until(lock, cv_, clock.now() + timeout, [&] { return generation_ != seen; });
}

uint64_t Broadcast::generation() {
  std::lock_guard g(mutex_);
  return generation_;
}

bool Broadcast::wait_after(Clock& clock, uint64_t seen, Duration timeout, const std::stop_token& stop) {
  auto wake = wake_on_stop(stop, mutex_, cv_);
  std::unique_lock lock(mutex_);
  // With seen at 4 and the counter already at 5, the condition holds at once.
  clock.wait_until(lock, cv_, clock.now() + timeout, [&] { return generation_ != seen || stop.stop_requested(); });
  return generation_ != seen;
}

}  // namespace zorvik
