/*
 * Runs the global shortcut service and the mouse hook against the system itself: two services
 * compete for one key combination, and the hook is checked directly and then through its thread.
 */
#include "platform/global_shortcuts.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/mouse_hook.h"

namespace zorvik::platform {
namespace {

TEST(WinShortcuts, RegisterReleaseAndTakenElsewhere) {
  auto first = make_system_global_shortcuts({});
  auto second = make_system_global_shortcuts({});
  // Parses and registers in one step; the shortcut it returns is what the later calls take.
  auto shortcut = register_shortcut_text(*first, "Control+Alt+F9");
  ASSERT_TRUE(shortcut) << shortcut.error();
  EXPECT_FALSE(first->register_shortcut(*shortcut));   // twice in one service
  EXPECT_FALSE(second->register_shortcut(*shortcut));  // held by the other service's thread
  ASSERT_TRUE(first->unregister_shortcut(*shortcut));
  // The same call failed above, so only the first service's hold stood in its way.
  ASSERT_TRUE(second->register_shortcut(*shortcut)) << "released by the first";
  ASSERT_TRUE(second->unregister_all());
  EXPECT_TRUE(first->register_shortcut(*shortcut)) << "released by unregister_all";
  EXPECT_TRUE(first->unregister_all());
}

TEST(WinShortcuts, ParseFailureIsTheRegistrationsFailure) {
  auto service = make_system_global_shortcuts({});
  auto failed = register_shortcut_text(*service, "Alt+");
  ASSERT_FALSE(failed);
  // Nothing follows the plus sign, so the last token is empty; the message quotes the whole text
  // given.
  EXPECT_EQ(failed.error(), "Found empty token while parsing hotkey: Alt+");
}

TEST(WinMouseHook, InstalledAndRemoved) {
  auto checked = check_system_mouse_hook();
  EXPECT_TRUE(checked) << checked.error();
}

TEST(WinMouseHook, HookThreadStartsOnceAndRuns) {
  int starts = 0;
  // Lives as long as its thread, that is the process.
  auto* hook = new MouseHook([&starts](MouseHook& h) {
    ++starts;
    start_system_mouse_hook(h);
  });
  hook->set_voice_mouse_callback([](std::string_view, bool) { return false; });
  hook->set_hud_zoom_mouse_callback([](int32_t) { return false; });
  EXPECT_TRUE(hook->wait_running(std::chrono::seconds(10)));
  // Setting two callbacks and waiting must together call the starter once, not once each.
  EXPECT_EQ(starts, 1);
}

}  // namespace
}  // namespace zorvik::platform
