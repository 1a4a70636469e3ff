// Top-level windows through EnumWindows; each property is queried only when
// asked for.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include "platform/windows.h"

#include <windows.h>

#include "utf16_lossy.h"

namespace zorvik::platform {
namespace {

class HwndWindow final : public Window {
 public:
  explicit HwndWindow(HWND hwnd) : hwnd_(hwnd) {}

  bool is_visible() const override { return IsWindowVisible(hwnd_) != FALSE; }
  bool is_iconic() const override { return IsIconic(hwnd_) != FALSE; }

  std::string title() const override {
    wchar_t buffer[256] = {};
    int n = GetWindowTextW(hwnd_, buffer, 256);
    if (n <= 0) return {};
    return detail::utf8_from_utf16_lossy(buffer, static_cast<size_t>(n < 255 ? n : 255));
  }

  std::string class_name() const override {
    wchar_t buffer[128] = {};
    int n = GetClassNameW(hwnd_, buffer, 128);
    if (n <= 0) return {};
    return detail::utf8_from_utf16_lossy(buffer, static_cast<size_t>(n < 127 ? n : 127));
  }

  std::optional<WindowRect> rect() const override {
    RECT r{};
    if (!GetWindowRect(hwnd_, &r)) return std::nullopt;
    return WindowRect{r.left, r.top, r.right, r.bottom};
  }

  uint64_t ex_style() const override {
    return static_cast<uint64_t>(static_cast<ULONG_PTR>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)));
  }

  std::optional<uint32_t> display_affinity() const override {
    DWORD affinity = 0;
    if (!GetWindowDisplayAffinity(hwnd_, &affinity)) return std::nullopt;
    return static_cast<uint32_t>(affinity);
  }

  uint32_t owner_pid() const override {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd_, &pid);
    return pid;
  }

 private:
  HWND hwnd_;
};

struct Visit {
  const std::function<bool(const Window&)>* visit;
};

BOOL CALLBACK enum_proc(HWND hwnd, LPARAM param) {
  auto* v = reinterpret_cast<Visit*>(param);
  HwndWindow window(hwnd);
  return (*v->visit)(window) ? TRUE : FALSE;
}

class WinWindowSystem final : public WindowSystem {
 public:
  void enum_windows(const std::function<bool(const Window&)>& visit) override {
    Visit v{&visit};
    EnumWindows(enum_proc, reinterpret_cast<LPARAM>(&v));
  }

  ScreenSize primary_screen() const override {
    return ScreenSize{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
};

}  // namespace

WindowSystem& system_windows() {
  static WinWindowSystem system;
  return system;
}

}  // namespace zorvik::platform
