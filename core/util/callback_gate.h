// A gate for callbacks that something longer-lived keeps (the mouse hook
// keeps its callbacks for the life of the process): they reach what they use
// only through the gate, and whoever owns that closes the gate before it goes
// away. Closing waits for the callbacks inside; later ones are turned away.
// Passing the gate takes no lock while it is open.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zorvik {

class CallbackGate {
 public:
  // Runs fn() and answers its result while the gate is open; `closed` otherwise.
  template <class F, class R>
  R pass(F&& fn, R closed) {
    if (!enter()) return closed;
    struct Leave {
      CallbackGate& gate;
      ~Leave() { gate.leave(); }
    } leave{*this};
    return fn();
  }

  // Turns every later caller away and returns once no caller is inside. Not
  // to be called from inside the gate.
  void close();
  bool is_closed() const;

 private:
  bool enter();
  void leave();

  static constexpr uint32_t kClosed = 0x8000'0000u;
  std::atomic<uint32_t> state_{0};  // kClosed, plus the number inside
  std::mutex mutex_;
  std::condition_variable left_;
};

}  // namespace zorvik
