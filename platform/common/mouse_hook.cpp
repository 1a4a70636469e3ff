// The mouse hook's callback slots and its decision for one event.
#include "platform/mouse_hook.h"

namespace zorvik::platform {

MouseHook::MouseHook(std::function<void(MouseHook&)> start) : start_(std::move(start)) {}

MouseHook::~MouseHook() {
  // The slots own what fill_once allocated; an unfilled one is null and deletes nothing. No
  // decide() may still be running, as it calls through these pointers without a lock.
  delete voice_.load();
  delete wheel_.load();
}

namespace {

// Fills a write-once slot; true when this call filled it.
template <class T>
bool fill_once(std::atomic<T*>& slot, T value) {
  auto* offered = new T(std::move(value));
  T* expected = nullptr;
  // Only a null slot can be filled, so of two racing callers one publishes its callback and the
  // other deletes its own copy. The release order makes the finished callback visible to
  // decide()'s acquire load.
  if (slot.compare_exchange_strong(expected, offered, std::memory_order_acq_rel)) return true;
  delete offered;
  return false;
}

}  // namespace

void MouseHook::set_voice_mouse_callback(VoiceButtonCallback callback) {
  if (!fill_once(voice_, std::move(callback))) return;
  // Both setters share this flag, so the start runs once whichever slot fills first. Filling comes
  // before starting, so a new hook thread already finds that callback.
  std::call_once(started_, [this] {
    if (start_) start_(*this);
  });
}

void MouseHook::set_hud_zoom_mouse_callback(HudWheelCallback callback) {
  if (!fill_once(wheel_, std::move(callback))) return;
  std::call_once(started_, [this] {
    if (start_) start_(*this);
  });
}

bool MouseHook::decide(uint32_t message, uint32_t mouse_data, const std::function<bool()>& alt_down) const {
  // For example, 0x00020000 gives 2, Mouse5, on a side-button message; on a wheel message
  // 0xFF880000 gives 0xFF88, which is -120 when read as signed.
  const uint16_t high = static_cast<uint16_t>(mouse_data >> 16);
  switch (message) {
    case kMouseMiddleDown:
    case kMouseMiddleUp:
    case kMouseSideDown:
    case kMouseSideUp: {
      const VoiceButtonCallback* voice = voice_.load(std::memory_order_acquire);
      if (voice == nullptr) return false;
      std::string_view name;
      if (message == kMouseMiddleDown || message == kMouseMiddleUp)
        name = "MouseMiddle";
      else if (high == 1)
        name = "Mouse4";
      else if (high == 2)
        name = "Mouse5";
      else
        return false;
      const bool pressed = message == kMouseMiddleDown || message == kMouseSideDown;
      return (*voice)(name, pressed);
    }
    case kMouseWheel: {
      if (!alt_down || !alt_down()) return false;
      const int16_t delta = static_cast<int16_t>(high);
      if (delta == 0) return false;
      const HudWheelCallback* wheel = wheel_.load(std::memory_order_acquire);
      if (wheel == nullptr) return false;
      // Only the direction is passed on: deltas of 120 and 240 both give one step of 1.
      return (*wheel)(delta > 0 ? 1 : -1);
    }
    default:
      return false;
  }
}

void MouseHook::mark_running() {
  {
    std::lock_guard lock(running_mutex_);
    // Set under the mutex so that a waiter cannot test the flag, miss the notification and then
    // sleep.
    running_ = true;
  }
  running_cv_.notify_all();
}

bool MouseHook::wait_running(std::chrono::milliseconds limit) {
  std::unique_lock lock(running_mutex_);
  // Returns true at once when the hook already runs, false when the limit passes first.
  return running_cv_.wait_for(lock, limit, [this] { return running_; });
}

MouseHook& system_mouse_hook() {
  // Never destroyed: the hook thread may still read it while the process ends.
  static MouseHook* hook = new MouseHook([](MouseHook& h) { start_system_mouse_hook(h); });
  return *hook;
}

}  // namespace zorvik::platform
