// Injectable time. Background loops sleep on a Signal or Broadcast through a
// Clock, so tests drive their intervals in virtual time instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

namespace zorvik {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

// The longest wait the program asks a clock for: far beyond any interval it
// uses, and short enough that a deadline (now plus the wait) stays within
// every clock's range, also where the wait is carried over to the wall clock.
inline constexpr Duration kLongestClockWait = std::chrono::hours(24 * 365 * 100);

// A number of seconds as a wait, held at kLongestClockWait.
constexpr Duration wait_seconds(uint64_t seconds) {
  constexpr uint64_t kLongest = std::chrono::duration_cast<std::chrono::seconds>(kLongestClockWait).count();
  return seconds >= kLongest ? kLongestClockWait : Duration(std::chrono::seconds(static_cast<int64_t>(seconds)));
}

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time for intervals and deadlines.
  virtual TimePoint now() const = 0;
  // Wall-clock time in milliseconds since the Unix epoch.
  virtual int64_t unix_ms() const = 0;
  // Waits on cv (whose mutex `lock` holds) until pred() is true or the
  // deadline passes; returns pred() at the end, like condition_variable.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                          const std::function<bool()>& pred) = 0;
  // Sleeps for d (no early wake-up).
  void sleep_for(Duration d);
};

// The real clock: steady_clock and system_clock.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
  int64_t unix_ms() const override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                  const std::function<bool()>& pred) override;
};

// The process-wide real clock.
Clock& system_clock();

// A clock that only moves when a test advances it. Waiters block for real
// until their predicate holds or advance() carries the time past their deadline.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(int64_t start_unix_ms = 1'700'000'000'000);
  TimePoint now() const override;
  int64_t unix_ms() const override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                  const std::function<bool()>& pred) override;

  // Moves time forward and wakes every waiter so it can look at its deadline.
  void advance(Duration d);
  // Blocks (in real time, up to `limit`) until at least n threads are waiting
  // on this clock; returns whether they are.
  bool wait_for_waiters(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;
  size_t waiters() const;

 private:
  struct Waiter {
    std::condition_variable* cv;
    std::mutex* mutex;
    TimePoint deadline;
  };
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Duration offset_{};
  int64_t start_unix_ms_;
  int advancing_ = 0;
  std::multiset<std::pair<std::condition_variable*, std::mutex*>> waiting_;
};

}  // namespace zorvik
