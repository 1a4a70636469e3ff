/*
 * Puts a window of known size in front and compares the reported rectangle with it, then minimises
 * it and expects none.
 */
#include "platform/foreground_window.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace zorvik::platform {
namespace {

LRESULT CALLBACK plain_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd, msg, wp, lp); }

TEST(WinForeground, ClientAreaOfTheWindowInFront) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = plain_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ZorvikForegroundProbe";
  RegisterClassW(&wc);
  // A WS_POPUP window without border or caption is all client area, so 640 by 360 at (160, 90)
  // must come back unchanged.
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"probe", WS_POPUP | WS_VISIBLE, 160, 90, 640, 360, nullptr,
                              nullptr, wc.hInstance, nullptr);
  ASSERT_NE(hwnd, nullptr);
  SetForegroundWindow(hwnd);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  auto foreground = make_system_foreground_windows();
  // Windows may refuse SetForegroundWindow, so the test skips rather than fails.
  if (GetForegroundWindow() != hwnd) {
    DestroyWindow(hwnd);
    GTEST_SKIP() << "this desktop did not bring the test's window to the front";
  }
  auto seen = foreground->foreground_window_rect();
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (ForegroundWindow{GetCurrentProcessId(), 160, 90, 640, 360}));
  ShowWindow(hwnd, SW_MINIMIZE);
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  // Minimising can hand the foreground to another window, whose rectangle would be a valid answer.
  if (GetForegroundWindow() == hwnd) {
    EXPECT_FALSE(foreground->foreground_window_rect()) << "minimised";
  }
  DestroyWindow(hwnd);
}

}  // namespace
}  // namespace zorvik::platform
