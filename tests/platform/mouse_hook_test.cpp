#include "platform/mouse_hook.h"


#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <filesystem>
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

// What the test program's hook thread records and signals.
struct SeenButtons {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, bool>> buttons;
};

// The test program's one hook with the system's hook running (one per
// process: it and its thread last until the program ends, through every
// repeat of the tests), its voice callback recording into `seen`. A hook of
// the tests' own: the process's hook stays untouched. Null when its thread
// did not start.
MouseHook* running_test_hook(SeenButtons*& seen) {
  static SeenButtons* const record = new SeenButtons;  // the hook's thread may use it while the program ends
  static MouseHook* const hook = [] {
    auto* h = new MouseHook([](MouseHook& started) { start_system_mouse_hook(started); });
    h->set_voice_mouse_callback([](std::string_view name, bool pressed) {
      {
        std::lock_guard lock(record->mutex);
        record->buttons.emplace_back(std::string(name), pressed);
      }
      record->cv.notify_all();
      return true;
    });
    return h;
  }();
  seen = record;
  return hook->wait_running(std::chrono::seconds(10)) ? hook : nullptr;
}

TEST(X11MouseHook, RawSideButtonReachesTheVoiceCallback) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (the test script runs one)";
  ASSERT_EQ(test::hold_x11_display(), "");
  ASSERT_TRUE(check_system_mouse_hook());
  SeenButtons* seen = nullptr;
  ASSERT_NE(running_test_hook(seen), nullptr);
  {
    std::lock_guard lock(seen->mutex);
    seen->buttons.clear();
  }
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
  std::unique_lock lock(seen->mutex);
  const bool both = seen->cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen->buttons.size() >= 2; });
  const std::vector<std::pair<std::string, bool>> buttons = seen->buttons;
  lock.unlock();
  XUngrabPointer(other, CurrentTime);
  XCloseDisplay(other);
  ASSERT_TRUE(both) << "the hook saw " << buttons.size() << " of the two buttons";
  EXPECT_EQ(buttons[0], std::make_pair(std::string("Mouse4"), true));
  EXPECT_EQ(buttons[1], std::make_pair(std::string("Mouse4"), false));
}

// The entries of one of the process's folders in /proc (its threads, its
// open files and connections).
std::size_t entries_of(const char* folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// Once the process's hook runs, starting hooks again (new ones, or the running
// one) leaves no thread and no X connection behind: before, each start kept
// both until the program ended, and a program that started some 250 ran the X
// server out of clients for every other one.
TEST(X11MouseHook, LaterStartsLeaveNoThreadOrConnectionBehind) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (the test script runs one)";
  ASSERT_EQ(test::hold_x11_display(), "");
  SeenButtons* seen = nullptr;
  MouseHook* running = running_test_hook(seen);
  ASSERT_NE(running, nullptr);
  // Kept for the rest of the program: a thread started for one would use it.
  static auto* const later = new std::vector<std::unique_ptr<MouseHook>>;
  const std::size_t threads = entries_of("/proc/self/task"), files = entries_of("/proc/self/fd");
  for (int i = 0; i < 40; ++i) {
    auto& hook = later->emplace_back(std::make_unique<MouseHook>([](MouseHook& h) { start_system_mouse_hook(h); }));
    hook->set_voice_mouse_callback([](std::string_view, bool) { return false; });
    start_system_mouse_hook(*running);
  }
  // A thread started is there at once, and waits on its connection for good.
  EXPECT_EQ(entries_of("/proc/self/task"), threads);
  EXPECT_EQ(entries_of("/proc/self/fd"), files);
}

}  // namespace
}  // namespace zorvik::platform
