// The system-wide low-level mouse hook: reports the middle and the two side
// buttons to one callback and Alt with the wheel to another; an event a
// callback answers true for is swallowed (Windows). Each callback slot is
// written once: the first callback offered stays for the life of the hook,
// later ones are dropped. The hook thread starts at the first fill of either
// slot and runs until the process ends.
//
// Linux on X11: XInput2 raw button events of the whole screen. X offers no
// way to keep them from other programs, so nothing is swallowed there.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace zorvik::platform {

// The mouse messages the hook looks at (Windows' values).
inline constexpr uint32_t kMouseMiddleDown = 0x0207;
inline constexpr uint32_t kMouseMiddleUp = 0x0208;
inline constexpr uint32_t kMouseWheel = 0x020A;
inline constexpr uint32_t kMouseSideDown = 0x020B;
inline constexpr uint32_t kMouseSideUp = 0x020C;
inline constexpr int32_t kWheelNotch = 120;

// Answers whether the event is to be swallowed.
using VoiceButtonCallback = std::function<bool(std::string_view button, bool pressed)>;
using HudWheelCallback = std::function<bool(int32_t step)>;

class MouseHook {
 public:
  // `start` is run once, by the first setter that fills its slot; it starts
  // the hook thread (which calls decide for every mouse event).
  explicit MouseHook(std::function<void(MouseHook&)> start);
  ~MouseHook();
  MouseHook(const MouseHook&) = delete;
  MouseHook& operator=(const MouseHook&) = delete;

  void set_voice_mouse_callback(VoiceButtonCallback callback);
  void set_hud_zoom_mouse_callback(HudWheelCallback callback);

  // One mouse event: its message, its `mouseData` (the button number or the
  // wheel delta in the high word) and the Alt key's state, asked only for a
  // wheel message. True: the event is swallowed. Takes no lock.
  bool decide(uint32_t message, uint32_t mouse_data, const std::function<bool()>& alt_down) const;

  // Told by the hook thread once it receives events; a test waits for it.
  void mark_running();
  bool wait_running(std::chrono::milliseconds limit);

 private:
  std::function<void(MouseHook&)> start_;
  std::once_flag started_;
  std::atomic<VoiceButtonCallback*> voice_{nullptr};
  std::atomic<HudWheelCallback*> wheel_{nullptr};
  std::mutex running_mutex_;
  std::condition_variable running_cv_;
  bool running_ = false;
};

// The process's hook: its thread runs the system's hook (start_system_mouse_hook).
MouseHook& system_mouse_hook();

// Starts a detached thread that installs the system's hook for `hook` and
// runs its message loop until the process ends. When the system refuses the
// hook the thread ends silently. One hook per process: every later start, of
// this hook or another, hooks nothing more and leaves nothing running.
void start_system_mouse_hook(MouseHook& hook);

// Installs the system's hook on the calling thread and removes it again:
// whether this program may hook the mouse. The error is the system's text.
std::expected<void, std::string> check_system_mouse_hook();

}  // namespace zorvik::platform
