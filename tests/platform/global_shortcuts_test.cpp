/*
 * Checks shortcuts from their text to the key events they cause. The parse tests fix which
 * spellings are equal, which keys are known and the exact error texts. The X11 tests register
 * shortcuts with a service while a separate connection plays the keyboard through XTest, and
 * Reports collects what the handler is told. Events arrive some time after the keys are sent, so
 * the tests wait on a condition before they unregister or compare. The last tests set two services
 * against each other over one key.
 */
#include "platform/global_shortcuts.h"


#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/x11_display.h"

// X11 last: its macros (None, Bool) would break the test framework's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace zorvik::platform {
namespace {

// Begins with the quote that closes the key name, so a case writes the opening quote and the name
// and then appends this.
const std::string kUnrecognisedTail =
    "\" as a valid key for hotkey, if you feel like it should be, please report this to " +
    std::string(kShortcutIssueAddress);

// This error quotes the whole text as given, unlike the one for an unknown key, which quotes just
// the token.
std::string format_error(const std::string& text) {
  return "Invalid hotkey format: \"" + text +
         "\", an hotkey should have the modifiers first and only one main key, for example: \"Shift + Alt + K\"";
}

TEST(ShortcutParse, SpellingsOfOneShortcutGiveOneIdentifier) {
  auto reference = parse_shortcut("Alt+M");
  ASSERT_TRUE(reference) << reference.error();
  EXPECT_EQ(reference->modifiers, kModAlt);
  EXPECT_EQ(reference->key_info().code, "KeyM");
  // These differ in spaces, letter case, key name against code, and the alias Option; a repeated
  // modifier counts once.
  for (const char* text : {" alt + m ", "Alt+KeyM", "ALT+keym", "Option+M", "Alt+Alt+M"}) {
    auto parsed = parse_shortcut(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(parsed->id, reference->id) << text;
  }
  // The identifier covers the modifiers as well as the key: the same M with Ctrl, or with none,
  // must not match Alt+M.
  auto control = parse_shortcut("Ctrl+M");
  ASSERT_TRUE(control);
  EXPECT_NE(control->id, reference->id);
  auto plain = parse_shortcut("M");
  ASSERT_TRUE(plain);
  EXPECT_NE(plain->id, reference->id);
}

TEST(ShortcutParse, KeyNamesAndShortForms) {
  struct Case {
    const char* text;
    uint32_t modifiers;
    const char* code;
  };
  // Short forms end in the full key code, such as "5" in Digit5 and "/" in Slash. CmdOrCtrl means
  // Control here, while Command is the Super key.
  const Case cases[] = {
      {"CapsLock", 0, "CapsLock"},
      {"Alt+ArrowRight", kModAlt, "ArrowRight"},
      {"alt+left", kModAlt, "ArrowLeft"},
      {"Control+Shift+Digit5", kModControl | kModShift, "Digit5"},
      {"CmdOrCtrl+5", kModControl, "Digit5"},
      {"Super+F24", kModSuper, "F24"},
      {"Shift+/", kModShift, "Slash"},
      {"Ctrl+`", kModControl, "Backquote"},
      {"esc", 0, "Escape"},
      {"Alt+PauseBreak", kModAlt, "Pause"},
      {"Alt+NumPlus", kModAlt, "NumpadAdd"},
      {"Num7", 0, "Numpad7"},
      {"VolumeUp", 0, "AudioVolumeUp"},
      {"Command+MediaTrackNext", kModSuper, "MediaTrackNext"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_shortcut(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key_info().code, c.code) << c.text;
  }
}

TEST(ShortcutParse, ErrorTexts) {
  struct Case {
    const char* text;
    std::string error;
  };
  // The format error covers three mistakes: a modifier after the key (M+Alt), two main keys
  // (Alt+M+N) and no main key (Alt+Shift). Between plus signs a token is trimmed before it is
  // looked up, so " Foo " is reported as Foo.
  const Case cases[] = {
      {"Alt", "Couldn't recognize \"Alt" + kUnrecognisedTail},  // without "+" a text is a key name
      {" M", "Couldn't recognize \" M" + kUnrecognisedTail},    // taken untrimmed
      {"Alt+", "Found empty token while parsing hotkey: Alt+"},
      {"Alt++M", "Found empty token while parsing hotkey: Alt++M"},
      {"M+Alt", format_error("M+Alt")},
      {"Alt+M+N", format_error("Alt+M+N")},
      {"Alt+Shift", format_error("Alt+Shift")},
      {"Alt+ Foo ", "Couldn't recognize \"Foo" + kUnrecognisedTail},
      {"Alt+ShiftLeft", "Couldn't recognize \"ShiftLeft" + kUnrecognisedTail},
      {"Alt+IntlBackslash", "Couldn't recognize \"IntlBackslash" + kUnrecognisedTail},
      {"F25", "Couldn't recognize \"F25" + kUnrecognisedTail},
      {"Mouse4", "Couldn't recognize \"Mouse4" + kUnrecognisedTail},
      {"", "Couldn't recognize \"" + kUnrecognisedTail},
  };
  for (const auto& c : cases) {
    auto parsed = parse_shortcut(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

// Presses and releases the service reports, waited for by condition.
struct Reports {
  // Guards seen, which the handler fills while the test thread waits or compares.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<uint32_t, bool>> seen;
  void add(uint32_t id, bool pressed) {
    {
      // The lock ends with the inner block, so a waiter woken by notify_all can take the mutex
      // straight away.
      std::lock_guard lock(mutex);
      seen.emplace_back(id, pressed);
    }
    cv.notify_all();
  }
  template <class Pred>
  bool wait_until(Pred done) {
    std::unique_lock lock(mutex);
    // The condition is checked under the lock, before waiting and after wake-ups, so a report that
    // came earlier is not missed. After ten seconds without success the result is false.
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return done(seen); });
  }
};

// Takes pairs of key and direction, true for down. A key symbol is turned into the key code of the
// display's current layout, since XTest works with codes.
void fake_keys(Display* display, const std::vector<std::pair<KeySym, bool>>& keys) {
  for (const auto& [sym, down] : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down, 0);
  XSync(display, False);
}

class X11Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (the test script runs one)";
    ASSERT_EQ(test::hold_x11_display(), "");
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Display* display_ = nullptr;
};

TEST_F(X11Shortcuts, GrabbedKeyPressAndReleaseReachTheHandler) {
  // Declared before the service because the handler refers to it: the service is destroyed first
  // and cannot report into a dead object.
  Reports reports;
  auto service = make_system_global_shortcuts([&](uint32_t id, bool pressed) { reports.add(id, pressed); });
  auto shortcut = register_shortcut_text(*service, "Alt+M");
  ASSERT_TRUE(shortcut) << shortcut.error();

  // M alone is not the shortcut; Alt+M is, also when Alt is let go first.
  fake_keys(display_, {{XK_m, true}, {XK_m, false}});
  // With Alt up before M, the release of M arrives without the modifier and must still be reported
  // under the shortcut's identifier.
  fake_keys(display_, {{XK_Alt_L, true}, {XK_m, true}, {XK_Alt_L, false}, {XK_m, false}});
  // The server handles faked input after answering XSync: wait for it before
  // the grab goes.
  ASSERT_TRUE(reports.wait_until([](const auto& seen) { return seen.size() >= 2; }));
  // Released: Alt+M goes to whoever has the focus again.
  ASSERT_TRUE(service->unregister_shortcut(*shortcut));
  auto plain = register_shortcut_text(*service, "F7");
  ASSERT_TRUE(plain) << plain.error();
  // Alt+M is pressed again after it was unregistered and must leave no trace; F7 after it marks
  // the point up to which the reports are complete.
  fake_keys(display_, {{XK_Alt_L, true}, {XK_m, true}, {XK_m, false}, {XK_Alt_L, false}});
  fake_keys(display_, {{XK_F7, true}, {XK_F7, false}});

  // The server handles the keys in order: once F7's release is reported,
  // everything before it has been.
  ASSERT_TRUE(reports.wait_until([&](const auto& seen) {
    return !seen.empty() && seen.back() == std::make_pair(plain->id, false);
  }));
  std::lock_guard lock(reports.mutex);
  // Four reports in all: down and up for the first Alt+M, then down and up for F7. The lone M and
  // the second Alt+M are absent.
  const std::vector<std::pair<uint32_t, bool>> expected = {
      {shortcut->id, true}, {shortcut->id, false}, {plain->id, true}, {plain->id, false}};
  EXPECT_EQ(reports.seen, expected);
}

TEST_F(X11Shortcuts, AShortcutTakenElsewhereOrTwiceFailsAndUnregisterAllFreesIt) {
  // The handlers are empty because no key is pressed here; what counts is whether registering
  // succeeds.
  auto first = make_system_global_shortcuts({});
  auto second = make_system_global_shortcuts({});
  auto shortcut = parse_shortcut("Control+Alt+F9");
  ASSERT_TRUE(shortcut);
  ASSERT_TRUE(first->register_shortcut(*shortcut));
  auto again = first->register_shortcut(*shortcut);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "HotKey already registered: Control+Alt+F9");
  auto taken = second->register_shortcut(*shortcut);  // another X client holds the grab
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "HotKey already registered: Control+Alt+F9");

  // After this the second service gets the very shortcut it was just refused.
  ASSERT_TRUE(first->unregister_all());
  EXPECT_TRUE(second->register_shortcut(*shortcut));
}

// The key goes back and forth between two X clients: each freeing returns once
// the server has let the key go, so the other client's grab that follows at
// once succeeds every time (the server takes its clients' requests in turn).
TEST_F(X11Shortcuts, AFreedShortcutIsFreeForAnotherClientAtOnce) {
  std::unique_ptr<GlobalShortcuts> services[] = {make_system_global_shortcuts({}),
                                                 make_system_global_shortcuts({})};
  auto shortcut = parse_shortcut("Control+Alt+F10");
  ASSERT_TRUE(shortcut);
  // In round 0 the first service holds the key and the second is refused; round 1 swaps them.
  // Rounds 0 and 1 free it with unregister_shortcut, rounds 2 and 3 with unregister_all, so both
  // services go through both ways.
  for (int round = 0; round < 400; ++round) {
    GlobalShortcuts& holder = *services[round % 2];
    GlobalShortcuts& other = *services[1 - round % 2];
    auto held = holder.register_shortcut(*shortcut);
    ASSERT_TRUE(held) << "round " << round << ": " << held.error();
    // The refused service must not remember the shortcut as its own: it is the holder in the next
    // round, and registering would then fail as already registered.
    ASSERT_FALSE(other.register_shortcut(*shortcut)) << "round " << round;
    if (round % 4 < 2)
      ASSERT_TRUE(holder.unregister_shortcut(*shortcut)) << "round " << round;
    else
      ASSERT_TRUE(holder.unregister_all()) << "round " << round;
  }
}

}  // namespace
}  // namespace zorvik::platform
