/*
 * Creates real popup windows through Win32 and checks that system_windows() reports the properties
 * they were given. TestWindow keeps a window alive for one test, look_for copies what the
 * enumeration reports into a Seen, and the test compares that copy. Windows are matched by title
 * alone, so a test's title must be unique on the desktop.
 */
#include "platform/windows.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/processes.h"

namespace zorvik::platform {
namespace {

LRESULT CALLBACK plain_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd, msg, wp, lp); }

struct TestWindow {
  HWND hwnd = nullptr;
  TestWindow(const wchar_t* cls, const wchar_t* title, DWORD ex_style, int x, int y, int w, int h) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = plain_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = cls;
    RegisterClassW(&wc);
    hwnd = CreateWindowExW(ex_style, cls, title, WS_POPUP, x, y, w, h, nullptr, nullptr, wc.hInstance, nullptr);
    if (hwnd != nullptr) {
      // A layered window stays undrawn until its attributes are set; alpha 255 makes it fully
      // opaque.
      if (ex_style & WS_EX_LAYERED) SetLayeredWindowAttributes(hwnd, 0, 255, LWA_ALPHA);
      ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    }
  }
  ~TestWindow() {
    if (hwnd != nullptr) DestroyWindow(hwnd);
  }
};

struct Seen {
  bool found = false;
  bool visible = false;
  // Starts as true so that a check for false passes only if the value was really read.
  bool iconic = true;
  std::string title, class_name;
  std::optional<WindowRect> rect;
  uint64_t ex_style = 0;
  std::optional<uint32_t> affinity;
  uint32_t pid = 0;
};

Seen look_for(const std::string& title) {
  Seen seen;
  system_windows().enum_windows([&](const Window& w) {
    // Returning true moves on to the next window; the false below stops at the first match.
    if (w.title() != title) return true;
    seen.found = true;
    seen.visible = w.is_visible();
    seen.iconic = w.is_iconic();
    seen.title = w.title();
    seen.class_name = w.class_name();
    seen.rect = w.rect();
    seen.ex_style = w.ex_style();
    seen.affinity = w.display_affinity();
    seen.pid = w.owner_pid();
    return false;
  });
  return seen;
}

TEST(WinWindows, FindsAWindowThisTestCreatedWithItsProperties) {
  const DWORD ex = WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
  TestWindow window(L"ZorvikScanTestClass", L"zorvik scan test \u0110\u1ED2", ex, 10, 20, 300, 200);
  ASSERT_NE(window.hwnd, nullptr);

  // The same title in UTF-8: U+0110 becomes C4 90 and U+1ED2 becomes E1 BB 92.
  Seen seen = look_for("zorvik scan test \xC4\x90\xE1\xBB\x92");
  ASSERT_TRUE(seen.found);
  EXPECT_TRUE(seen.visible);
  EXPECT_FALSE(seen.iconic);
  EXPECT_EQ(seen.class_name, "ZorvikScanTestClass");
  EXPECT_EQ(seen.pid, current_process_id());
  ASSERT_TRUE(seen.rect.has_value());
  // WS_POPUP adds no frame, so the outer rectangle keeps the requested 300 by 200.
  EXPECT_EQ(seen.rect->right - seen.rect->left, 300);
  EXPECT_EQ(seen.rect->bottom - seen.rect->top, 200);
  EXPECT_EQ(seen.ex_style & (kExStyleLayered | kExStyleTransparent | kExStyleTopmost),
            kExStyleLayered | kExStyleTransparent | kExStyleTopmost);
  ASSERT_TRUE(seen.affinity.has_value());
  // Zero is WDA_NONE, the default, and must arrive as a value, not as an empty optional.
  EXPECT_EQ(*seen.affinity, 0u);

  // A hidden window must still be enumerated, with only its visibility changed.
  ShowWindow(window.hwnd, SW_HIDE);
  seen = look_for("zorvik scan test \xC4\x90\xE1\xBB\x92");
  ASSERT_TRUE(seen.found);
  EXPECT_FALSE(seen.visible);
}

TEST(WinWindows, ReadsTheDisplayAffinityThatWasSet) {
  TestWindow window(L"ZorvikScanAffinityClass", L"zorvik affinity test", 0, 0, 0, 120, 80);
  ASSERT_NE(window.hwnd, nullptr);
  if (!SetWindowDisplayAffinity(window.hwnd, WDA_EXCLUDEFROMCAPTURE)) GTEST_SKIP() << "affinity cannot be set here";
  Seen seen = look_for("zorvik affinity test");
  ASSERT_TRUE(seen.found);
  ASSERT_TRUE(seen.affinity.has_value());
  EXPECT_EQ(*seen.affinity, kAffinityExcludeFromCapture);
}

TEST(WinWindows, ThePrimaryScreenHasASize) {
  const ScreenSize screen = system_windows().primary_screen();
  EXPECT_EQ(screen.width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(screen.height, GetSystemMetrics(SM_CYSCREEN));
  // GetSystemMetrics returns 0 on failure, so equality alone could pass with two zeros.
  EXPECT_GT(screen.width, 1);
  EXPECT_GT(screen.height, 1);
}

}  // namespace
}  // namespace zorvik::platform
