/*
 * Checks that the active window is reported with its process and geometry as X properties change.
 * The fixture opens its own connection and maps one window, and the test then adds the properties
 * step by step: no active window, one without a process, a complete one, a moved one, a hidden
 * one. Later steps build on the properties set by earlier ones, so their order matters.
 */
#include "platform/foreground_window.h"


#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/x11_display.h"

// X11 last: its macros (None, Bool) would break the test framework's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zorvik::platform {
namespace {

// Without a window manager the test plays its part: it names its own window
// in _NET_ACTIVE_WINDOW.
class X11Foreground : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (the test script runs one)";
    ASSERT_EQ(test::hold_x11_display(), "");
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    root_ = DefaultRootWindow(display_);
    window_ = XCreateSimpleWindow(display_, root_, 160, 90, 640, 360, 0, 0, 0);
    XMapWindow(display_, window_);
    XSync(display_, False);
  }
  void TearDown() override {
    // The framework calls TearDown even when SetUp skipped or failed, so there may be no display
    // to clean up.
    if (display_ == nullptr) return;
    // The root window outlives the test, and the property on it would go on naming a destroyed
    // window.
    XDeleteProperty(display_, root_, atom("_NET_ACTIVE_WINDOW"));
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }
  // For format 32 Xlib reads an array of long, whatever the width of long, so the value has to be
  // an unsigned long and not a 32-bit integer. The XSync makes sure the server has the property
  // before the code under test asks.
  void set_cardinal(Window w, const char* name, Atom type, unsigned long value) {
    XChangeProperty(display_, w, atom(name), type, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    XSync(display_, False);
  }
  Display* display_ = nullptr;
  Window root_ = 0;
  Window window_ = 0;
};

TEST_F(X11Foreground, ActiveWindowWithItsProcessAndGeometry) {
  auto foreground = make_system_foreground_windows();
  XDeleteProperty(display_, root_, atom("_NET_ACTIVE_WINDOW"));
  XSync(display_, False);
  EXPECT_FALSE(foreground->foreground_window_rect());  // nothing in front

  set_cardinal(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW, window_);
  EXPECT_FALSE(foreground->foreground_window_rect());  // its process unknown

  set_cardinal(window_, "_NET_WM_PID", XA_CARDINAL, 4242);
  auto seen = foreground->foreground_window_rect();
  ASSERT_TRUE(seen);
  // The process id is the number from the property and need not belong to a running process. The
  // position and size are those given to XCreateSimpleWindow.
  EXPECT_EQ(*seen, (ForegroundWindow{4242, 160, 90, 640, 360}));

  XMoveResizeWindow(display_, window_, 200, 100, 1600, 900);
  XSync(display_, False);
  seen = foreground->foreground_window_rect();
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (ForegroundWindow{4242, 200, 100, 1600, 900}));

  set_cardinal(window_, "_NET_WM_STATE", XA_ATOM, atom("_NET_WM_STATE_HIDDEN"));
  EXPECT_FALSE(foreground->foreground_window_rect());  // minimised
}

}  // namespace
}  // namespace zorvik::platform
