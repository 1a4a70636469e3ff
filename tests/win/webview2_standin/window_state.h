// What the member sees of a window, as the stand-in logs it and the program's
// tests read it: used by both, so that they judge a window alike.
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>

namespace zorvik::standin {

// Shown; whether the mouse passes through it (a layered window with
// WS_EX_TRANSPARENT); and whether a click at its centre would reach it (the
// window the system finds at that point is it or one of its children: not a
// window the click passes through, nor one above it).
inline nlohmann::json window_state(HWND window) {
  const LONG_PTR ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
  RECT r{};
  bool hit = false;
  if (IsWindowVisible(window) && GetWindowRect(window, &r)) {
    HWND found = WindowFromPoint(POINT{r.left + (r.right - r.left) / 2, r.top + (r.bottom - r.top) / 2});
    hit = found != nullptr && (found == window || IsChild(window, found));
  }
  return {{"visible", IsWindowVisible(window) != FALSE},
          {"clickThrough", (ex & WS_EX_TRANSPARENT) != 0 && (ex & WS_EX_LAYERED) != 0},
          {"hit", hit}};
}

}  // namespace zorvik::standin
