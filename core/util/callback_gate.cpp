#include "core/util/callback_gate.h"

namespace zorvik {

bool CallbackGate::enter() {
  if ((state_.fetch_add(1, std::memory_order_acq_rel) & kClosed) == 0) return true;
  leave();
  return false;
}

void CallbackGate::leave() {
  // The last one out of a closed gate tells the closer; the lock keeps that
  // word from slipping between the closer's check and its wait.
  if (state_.fetch_sub(1, std::memory_order_acq_rel) - 1 == kClosed) {
    std::lock_guard lock(mutex_);
    left_.notify_all();
  }
}

void CallbackGate::close() {
  state_.fetch_or(kClosed, std::memory_order_acq_rel);
  std::unique_lock lock(mutex_);
  left_.wait(lock, [this] { return state_.load(std::memory_order_acquire) == kClosed; });
}

bool CallbackGate::is_closed() const { return (state_.load(std::memory_order_acquire) & kClosed) != 0; }

}  // namespace zorvik
