// The window in front on Windows: the foreground window unless it is
// minimised, its process, and its client rectangle placed on the screen.
#include <windows.h>

#include "platform/foreground_window.h"

namespace zorvik::platform {
namespace {

class WinForeground final : public ForegroundWindows {
 public:
  std::optional<ForegroundWindow> foreground_window_rect() override {
    HWND hwnd = GetForegroundWindow();
    if (hwnd == nullptr || IsIconic(hwnd)) return std::nullopt;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == 0) return std::nullopt;
    RECT client{};
    if (!GetClientRect(hwnd, &client)) return std::nullopt;
    POINT origin{0, 0};
    if (!ClientToScreen(hwnd, &origin)) return std::nullopt;
    return ForegroundWindow{static_cast<uint32_t>(pid), static_cast<int32_t>(origin.x), static_cast<int32_t>(origin.y),
                            static_cast<int32_t>(client.right - client.left),
                            static_cast<int32_t>(client.bottom - client.top)};
  }
};

}  // namespace

std::unique_ptr<ForegroundWindows> make_system_foreground_windows() { return std::make_unique<WinForeground>(); }

}  // namespace zorvik::platform
