#include "core/util/signal.h"

namespace zorvik {

void Signal::raise() {
  {
    std::lock_guard g(mutex_);
    pending_ = true;
  }
  cv_.notify_all();
}

bool Signal::wait_for(Clock& clock, Duration timeout) {
  std::unique_lock lock(mutex_);
  bool woken = clock.wait_until(lock, cv_, clock.now() + timeout, [&] { return pending_; });
  pending_ = false;
  return woken;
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
  uint64_t seen = generation_;
  return clock.wait_until(lock, cv_, clock.now() + timeout, [&] { return generation_ != seen; });
}

uint64_t Broadcast::generation() {
  std::lock_guard g(mutex_);
  return generation_;
}

bool Broadcast::wait_after(Clock& clock, uint64_t seen, Duration timeout) {
  std::unique_lock lock(mutex_);
  return clock.wait_until(lock, cv_, clock.now() + timeout, [&] { return generation_ != seen; });
}

}  // namespace zorvik
