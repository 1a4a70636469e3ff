#include "platform/mouse_hook.h"


#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/x11_display.h"

// X11 last: its macros (None, Bool) would break the test framework's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zorvik::platform {
namespace {

uint32_t high_word(int32_t value) { return static_cast<uint32_t>(static_cast<uint16_t>(value)) << 16; }

TEST(MouseHookDecision, ButtonsAndWheelReachTheirCallbacks) {
  MouseHook hook({});
  std::vector<std::pair<std::string, bool>> buttons;
  std::vector<int32_t> steps;
  hook.set_voice_mouse_callback([&](std::string_view name, bool pressed) {
    buttons.emplace_back(std::string(name), pressed);
    return name == "Mouse4";  // the voice key
  });
  hook.set_hud_zoom_mouse_callback([&](int32_t step) {
    steps.push_back(step);
    return true;
  });
  int alt_queries = 0;
  auto alt = [&](bool down) {
    return [&alt_queries, down] {
      ++alt_queries;
      return down;
    };
  };

  struct Case {
    uint32_t message;
    uint32_t data;
    bool alt;
    bool swallowed;
    std::optional<std::pair<std::string, bool>> button;
    std::optional<int32_t> step;
  };
  const Case cases[] = {
      {kMouseSideDown, high_word(1), false, true, std::pair<std::string, bool>{"Mouse4", true}, {}},
      {kMouseSideUp, high_word(1), false, true, std::pair<std::string, bool>{"Mouse4", false}, {}},
      {kMouseSideDown, high_word(2), false, false, std::pair<std::string, bool>{"Mouse5", true}, {}},
      {kMouseMiddleDown, 0, false, false, std::pair<std::string, bool>{"MouseMiddle", true}, {}},
      {kMouseMiddleUp, 0, false, false, std::pair<std::string, bool>{"MouseMiddle", false}, {}},
      {kMouseSideDown, high_word(3), false, false, {}, {}},  // neither side button: passed without a call
      {kMouseWheel, high_word(kWheelNotch), true, true, {}, 1},
      {kMouseWheel, high_word(-2 * kWheelNotch), true, true, {}, -1},  // two notches: one step
      {kMouseWheel, high_word(kWheelNotch), false, false, {}, {}},     // no Alt: the game gets it
      {kMouseWheel, 0, true, false, {}, {}},
      {0x0201, 0, true, false, {}, {}},  // left button
  };
  for (const auto& c : cases) {
    buttons.clear();
    steps.clear();
    EXPECT_EQ(hook.decide(c.message, c.data, alt(c.alt)), c.swallowed) << std::hex << c.message << " " << c.data;
    EXPECT_EQ(buttons.size(), c.button ? 1u : 0u) << std::hex << c.message << " " << c.data;
    if (c.button && !buttons.empty()) {
      EXPECT_EQ(buttons[0], *c.button);
    }
    EXPECT_EQ(steps.size(), c.step ? 1u : 0u) << std::hex << c.message << " " << c.data;
    if (c.step && !steps.empty()) {
      EXPECT_EQ(steps[0], *c.step);
    }
  }
  // The key state is asked only for wheel messages.
  EXPECT_EQ(alt_queries, 4);
}

TEST(MouseHookDecision, EmptySlotsPassEverything) {
  MouseHook hook({});
  EXPECT_FALSE(hook.decide(kMouseSideDown, high_word(1), [] { return true; }));
  EXPECT_FALSE(hook.decide(kMouseWheel, high_word(kWheelNotch), [] { return true; }));
}

TEST(MouseHookDecision, FirstCallbackStaysAndOneThreadStartsUnderConcurrentSetters) {
  std::atomic<int> starts{0};
  MouseHook hook([&](MouseHook&) { ++starts; });
  std::atomic<int> winner{-1};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      if (i % 2 == 0)
        hook.set_voice_mouse_callback([&, i](std::string_view, bool) {
          winner = i;
          return true;
        });
      else
        hook.set_hud_zoom_mouse_callback([](int32_t) { return true; });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(starts.load(), 1);
  hook.set_voice_mouse_callback([&](std::string_view, bool) {
    winner = 100;
    return false;
  });
  EXPECT_TRUE(hook.decide(kMouseMiddleDown, 0, {}));  // still the first callback
  EXPECT_GE(winner.load(), 0);
  EXPECT_NE(winner.load(), 100);
  EXPECT_EQ(starts.load(), 1);
}

TEST(X11MouseHook, RawSideButtonReachesTheVoiceCallback) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (the test script runs one)";
  ASSERT_EQ(test::hold_x11_display(), "");
  ASSERT_TRUE(check_system_mouse_hook());
  // What the hook's thread records and signals. The hook and its thread
  // outlive the test (the thread is never ended), and the callback may still
  // be signalling when the wait below returns: the callback shares the record
  // and keeps it alive.
  struct Seen {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::string, bool>> buttons;
  };
  auto shared = std::make_shared<Seen>();
  // A hook of the test's own: the process's hook stays untouched.
  auto* hook = new MouseHook([](MouseHook& h) { start_system_mouse_hook(h); });  // lives as long as its thread
  hook->set_voice_mouse_callback([shared](std::string_view name, bool pressed) {
    {
      std::lock_guard lock(shared->mutex);
      shared->buttons.emplace_back(std::string(name), pressed);
    }
    shared->cv.notify_all();
    return true;
  });
  ASSERT_TRUE(hook->wait_running(std::chrono::seconds(10)));
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // Another program holds the pointer the whole time, as a game does (and
  // as any window does between a press and its release).
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(XGrabPointer(other, DefaultRootWindow(other), False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
                         GrabModeAsync, 0, 0, CurrentTime),
            GrabSuccess);
  XSync(other, False);
  XTestFakeButtonEvent(display, 8, True, 0);
  XTestFakeButtonEvent(display, 8, False, 0);
  XSync(display, False);
  XCloseDisplay(display);
  std::unique_lock lock(shared->mutex);
  const bool both = shared->cv.wait_for(lock, std::chrono::seconds(10), [&] { return shared->buttons.size() >= 2; });
  const std::size_t seen = shared->buttons.size();
  lock.unlock();
  XUngrabPointer(other, CurrentTime);
  XCloseDisplay(other);
  ASSERT_TRUE(both) << "the hook saw " << seen << " of the two buttons";
  EXPECT_EQ(shared->buttons[0], std::make_pair(std::string("Mouse4"), true));
  EXPECT_EQ(shared->buttons[1], std::make_pair(std::string("Mouse4"), false));
}

}  // namespace
}  // namespace zorvik::platform
