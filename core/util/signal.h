// Wake-up signals of the background loops.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "core/util/clock.h"

namespace zorvik {

// One pending wake-up: several raises before a wait count as one.
class Signal {
 public:
  void raise();
  // Waits until raised or the timeout passes; consumes the pending wake-up.
  // Returns true when woken by a raise. A requested `stop` ends the wait at
  // once (false, unless a wake-up was pending).
  bool wait_for(Clock& clock, Duration timeout, const std::stop_token& stop = {});
  // Consumes a pending wake-up without waiting; returns whether there was one.
  bool take();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false;
};

// Wakes only those waiting at the moment of notify_all().
class Broadcast {
 public:
  void notify_all();
  // Returns true when a notify_all() came before the timeout.
  bool wait_for(Clock& clock, Duration timeout);
  // Notifications so far. A waiter that reads it before it causes the event
  // it waits for, then calls wait_after, cannot miss that event's notify_all().
  uint64_t generation();
  // Returns true when a notify_all() after the reading `seen` came before the
  // timeout (at once when one has come already). A requested `stop` ends the
  // wait at once (false unless that notification has come).
  bool wait_after(Clock& clock, uint64_t seen, Duration timeout, const std::stop_token& stop = {});

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t generation_ = 0;
};

}  // namespace zorvik
