// The window in front: its process and its client area in screen
// coordinates (physical pixels).
//
// Windows: the foreground window, unless it is minimised. Linux on X11: the
// window the window manager names in the root window's _NET_ACTIVE_WINDOW,
// with the process of its _NET_WM_PID, unless it is hidden (iconic).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace zorvik::platform {

struct ForegroundWindow {
  uint32_t pid = 0;
  int32_t x = 0;  // top-left corner of the client area
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const ForegroundWindow&) const = default;
};

class ForegroundWindows {
 public:
  virtual ~ForegroundWindows() = default;
  // None when there is no window in front, it is minimised, its process is
  // unknown (0) or its client area cannot be read.
  virtual std::optional<ForegroundWindow> foreground_window_rect() = 0;
};

std::unique_ptr<ForegroundWindows> make_system_foreground_windows();

}  // namespace zorvik::platform
