// The low-level mouse hook on Windows: WH_MOUSE_LL for all threads, installed
// by a detached thread that then runs its message loop for the life of the
// process. The hook procedure asks the hook's decision and swallows what a
// callback used; everything else goes on to the next hook.
#include <windows.h>

#include <atomic>
#include <thread>

#include "platform/mouse_hook.h"

namespace zorvik::platform {
namespace {

std::atomic<MouseHook*> active_hook{nullptr};

LRESULT CALLBACK mouse_hook_proc(int code, WPARAM wparam, LPARAM lparam) {
  if (code < 0) return CallNextHookEx(nullptr, code, wparam, lparam);
  MouseHook* hook = active_hook.load(std::memory_order_acquire);
  const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
  if (hook != nullptr && info != nullptr &&
      hook->decide(static_cast<uint32_t>(wparam), info->mouseData, [] { return GetAsyncKeyState(VK_MENU) < 0; }))
    return 1;
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

void run_mouse_hook(MouseHook& hook) {
  MouseHook* expected = nullptr;
  if (!active_hook.compare_exchange_strong(expected, &hook)) return;  // one hook per process
  HHOOK handle = SetWindowsHookExW(WH_MOUSE_LL, mouse_hook_proc, GetModuleHandleW(nullptr), 0);
  if (handle == nullptr) return;
  hook.mark_running();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

void start_system_mouse_hook(MouseHook& hook) {
  std::thread([&hook] { run_mouse_hook(hook); }).detach();
}

std::expected<void, std::string> check_system_mouse_hook() {
  HHOOK handle = SetWindowsHookExW(WH_MOUSE_LL, mouse_hook_proc, GetModuleHandleW(nullptr), 0);
  if (handle == nullptr) return std::unexpected("SetWindowsHookExW failed: error " + std::to_string(GetLastError()));
  if (!UnhookWindowsHookEx(handle))
    return std::unexpected("UnhookWindowsHookEx failed: error " + std::to_string(GetLastError()));
  return {};
}

}  // namespace zorvik::platform
