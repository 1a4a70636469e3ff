/*
 * Offers waiting code one interface over real time and over a time that moves only when advanced.
 * A virtual wait registers its condition variable and mutex; advance() moves the offset first and
 * wakes the registered waiters after, so they compare their deadlines with the new time. One mutex
 * guards the offset, the waiting set and the count of running advances.
 */
#include "core/util/clock.h"

#include <thread>

namespace zorvik {

void Clock::sleep_for(Duration d) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  // The predicate never holds, so only the deadline ends the wait, whatever wake-ups come.
  wait_until(lock, cv, now() + d, [] { return false; });
}

TimePoint SystemClock::now() const { return std::chrono::steady_clock::now(); }

int64_t SystemClock::unix_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool SystemClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                             const std::function<bool()>& pred) {
  return cv.wait_until(lock, deadline, pred);
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

VirtualClock::VirtualClock(int64_t start_unix_ms) : start_unix_ms_(start_unix_ms) {}

TimePoint VirtualClock::now() const {
  std::lock_guard g(mutex_);
  return TimePoint{} + offset_;
}

int64_t VirtualClock::unix_ms() const {
  std::lock_guard g(mutex_);
  return start_unix_ms_ + std::chrono::duration_cast<std::chrono::milliseconds>(offset_).count();
}

bool VirtualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                              const std::function<bool()>& pred) {
  auto key = std::make_pair(&cv, lock.mutex());
  {
    std::lock_guard g(mutex_);
    waiting_.insert(key);
  }
  changed_.notify_all();
  bool result = false;
  while (true) {
    // Asked before the deadline, so a condition met just as time runs out still counts as met.
    if (pred()) {
      result = true;
      break;
    }
    if (now() >= deadline) break;
    cv.wait(lock);
  }
  // Leave the waiting set only while no advance() is walking it: advance()
  // holds a copy of the cv and mutex pointers, which must stay alive.
  lock.unlock();
  {
    std::unique_lock g(mutex_);
    changed_.wait(g, [&] { return advancing_ == 0; });
    // Erases one entry by iterator; erasing by key would also drop other threads waiting on the
    // same pair.
    waiting_.erase(waiting_.find(key));
  }
  changed_.notify_all();
  lock.lock();
  return result;
}

void VirtualClock::advance(Duration d) {
  std::multiset<std::pair<std::condition_variable*, std::mutex*>> snapshot;
  {
    std::lock_guard g(mutex_);
    offset_ += d;
    // Copied because the waiters' mutexes must not be locked under mutex_: a waiter calls now()
    // while holding its own, and the opposite order could deadlock.
    snapshot = waiting_;
    ++advancing_;
  }
  // Take each waiter's own mutex before notifying, so a waiter that has just
  // checked its deadline cannot miss this wake-up.
  for (auto& [cv, m] : snapshot) {
    std::lock_guard g(*m);
    cv->notify_all();
  }
  {
    std::lock_guard g(mutex_);
    --advancing_;
  }
  changed_.notify_all();
}

bool VirtualClock::wait_for_waiters(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return waiting_.size() >= n; });
}

size_t VirtualClock::waiters() const {
  std::lock_guard g(mutex_);
  return waiting_.size();
}

}  // namespace zorvik
