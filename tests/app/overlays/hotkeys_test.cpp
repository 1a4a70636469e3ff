// The hotkeys: the saved keys and their defaults, applying a set under the
// feature switches with its clash and failure texts, the setters, the voice
// key on a mouse button, the food shortcuts and the shortcut handler.
#include "app/hotkeys.h"

#include "app/commands/overlays.h"
#include "app/features.h"
#include "app/settings.h"
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/app/overlays/overlays_fixture.h"
#include "tests/support/http_server.h"

namespace zorvik {
namespace {

using test::FakeGlobalShortcuts;
using Ids = std::set<uint32_t>;
using Calls = std::vector<std::string>;

// Lets a test write expected registrations as key texts and compare them with the identifiers that
// the fake service and the App's hotkey records hold.
uint32_t id(std::string_view text) { return FakeGlobalShortcuts::id_of(text); }

// Builds the parser's message for a key name it does not know. The piece is the rejected token,
// and callers put the "Can't use ..." part in front of it.
std::string unrecognised(std::string_view piece) {
  return "Couldn't recognize \"" + std::string(piece) +
         "\" as a valid key for hotkey, if you feel like it should be, please report this to " +
         std::string(platform::kShortcutIssueAddress);
}

// Windows hands a side button to a mouse hook in the high 16 bits of the mouse data, so 1 becomes
// 0x10000 and 2 becomes 0x20000.
uint32_t side_button(uint32_t n) { return n << 16; }

class HotkeysTest : public test::OverlaysFixture {
 protected:
  // The base fixture is set up first, then the overlay commands go into this test's own table, so
  // tests can reach the getters and setters by command name through call().
  void SetUp() override {
    OverlaysFixture::SetUp();
    register_overlay_commands(table);
  }
  CommandTable table;
};

TEST_F(HotkeysTest, GettersAnswerSavedTextsOrDefaults) {
  EXPECT_EQ(call(table, "get_ptt_key"), nlohmann::json("CapsLock"));
  EXPECT_EQ(call(table, "get_map_key"), nlohmann::json("Alt+M"));
  EXPECT_EQ(call(table, "get_phone_key"), nlohmann::json("Alt+P"));
  EXPECT_EQ(call(table, "get_voice_key"), nlohmann::json("Alt+V"));
  // One file holds four kinds of saved value: a text with odd spacing, a null, an empty text and a
  // number. Null and the number give the default, while the empty text counts as saved and comes
  // back empty.
  write_settings(R"({"mapKey":" alt + q ","phoneKey":null,"pttKey":"","voiceKey":5})");
  EXPECT_EQ(call(table, "get_map_key"), nlohmann::json(" alt + q "));  // kept as the page sent it
  EXPECT_EQ(call(table, "get_phone_key"), nlohmann::json("Alt+P"));
  EXPECT_EQ(call(table, "get_ptt_key"), nlohmann::json(""));
  EXPECT_EQ(call(table, "get_voice_key"), nlohmann::json("Alt+V"));
}

TEST_F(HotkeysTest, SavedSetRegistersUnderItsSwitches) {
  set_features(Features::all_on());
  apply_saved_hotkeys(*app);
  EXPECT_EQ(shortcuts.registered(), (Ids{id("CapsLock"), id("Alt+M"), id("Alt+P"), id("Alt+V")}));
  EXPECT_EQ(app->map_hotkey.lock()->id, id("Alt+M"));
  EXPECT_EQ(app->phone_hotkey.lock()->id, id("Alt+P"));
  EXPECT_EQ(app->voice_hotkey.lock()->id, id("Alt+V"));

  // All switches off (a start without saved switches): nothing registered.
  set_features(Features::all_off());
  // The second apply has to undo the first. The four keys registered above must be released and
  // their recorded ids cleared, or the App would go on treating them as live.
  apply_saved_hotkeys(*app);
  EXPECT_TRUE(shortcuts.registered().empty());
  EXPECT_FALSE(app->map_hotkey.lock()->id);
  EXPECT_FALSE(app->phone_hotkey.lock()->id);
  EXPECT_FALSE(app->voice_hotkey.lock()->id);
}

// The cases show an order of checks. A clash or an unparsable map or voice key ends the call with
// nothing registered. Push-to-talk is different: its bad text shows up at its own registration, so
// the other three keys still get registered.
TEST_F(HotkeysTest, ApplyTable) {
  struct Case {
    const char* name;
    std::function<void(Features&)> switches;
    std::string ptt, map, phone, voice;
    std::optional<std::string> error;
    Ids registered;
  };
  auto none = [](Features&) {};
  // The cases share one App and run in order, so each starts with what the one before left
  // registered. An empty expected set therefore also shows that older keys were released. The
  // clash test ignores case but not spaces: "alt+p" clashes with "Alt+P", while " alt + m " gets
  // past it and is refused because it parses to the same identifier as "Alt+M".
  const Case cases[] = {
      {"push-to-talk and map differ only in case", none, "CapsLock", "capslock", "Alt+P", "Alt+V",
       std::string(kKeysClash), {}},
      {"the same pair with radio off", [](Features& f) { f.radio = false; }, "CapsLock", "capslock", "Alt+P", "Alt+V",
       std::nullopt, {id("CapsLock"), id("Alt+P"), id("Alt+V")}},
      {"phone against map", none, "CapsLock", "Alt+M", "ALT+M", "Alt+V", std::string(kKeysClash), {}},
      {"voice against phone", none, "CapsLock", "Alt+M", "Alt+P", "alt+p", std::string(kVoiceKeyClash), {}},
      {"two spellings pass the clash test; the service refuses the second", none, "CapsLock", "Alt+M", " alt + m ",
       "Alt+V", "Không dùng được \" alt + m \" cho điện thoại: HotKey already registered",
       {id("CapsLock"), id("Alt+M"), id("Alt+V")}},
      {"an unparsable map key also with its switch off", [](Features& f) { f.map = false; }, "CapsLock", "Mouse4",
       "Alt+P", "Alt+V", "Can't use \"Mouse4\" for the map: " + unrecognised("Mouse4"), {}},
      {"an unparsable voice key", none, "CapsLock", "Alt+M", "Alt+P", "Alt+",
       "Không dùng được \"Alt+\" cho voice: Found empty token while parsing hotkey: Alt+", {}},
      {"an unparsable push-to-talk key with radio off is not looked at", [](Features& f) { f.radio = false; }, "Alt+",
       "Alt+M", "Alt+P", "Alt+V", std::nullopt, {id("Alt+M"), id("Alt+P"), id("Alt+V")}},
      {"an unparsable push-to-talk key with radio on fails its registration", none, "M+Alt", "Alt+M", "Alt+P", "Alt+V",
       "Can't use \"M+Alt\" as push-to-talk: Invalid hotkey format: \"M+Alt\", an hotkey should have the modifiers "
       "first and only one main key, for example: \"Shift + Alt + K\"",
       {id("Alt+M"), id("Alt+P"), id("Alt+V")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Features f = Features::all_on();
    c.switches(f);
    set_features(f);
    // No value means the whole set was applied. Otherwise the answer is the text for the member,
    // compared in full.
    EXPECT_EQ(apply_hotkeys(*app, c.ptt, c.map, c.phone, c.voice), c.error);
    EXPECT_EQ(shortcuts.registered(), c.registered);
  }
}

TEST_F(HotkeysTest, FailedMapRegistrationKeepsTheOtherKeys) {
  set_features(Features::all_on());
  // The refusal is keyed by identifier, so it hits this combination however the text is spelled.
  shortcuts.refuse[id("Alt+M")] = "HotKey already registered";
  EXPECT_EQ(apply_hotkeys(*app, "CapsLock", "Alt+M", "Alt+P", "Alt+V"),
            "Can't use \"Alt+M\" for the map: HotKey already registered");
  EXPECT_EQ(shortcuts.registered(), (Ids{id("CapsLock"), id("Alt+P"), id("Alt+V")}));
  // A key that failed to register must leave no id behind, since the recorded id is what tells the
  // App that a shortcut is its own.
  EXPECT_FALSE(app->map_hotkey.lock()->id);
  EXPECT_EQ(app->phone_hotkey.lock()->id, id("Alt+P"));

  // The first failure's text wins: push-to-talk before map.
  shortcuts.refuse[id("CapsLock")] = "taken";
  EXPECT_EQ(apply_hotkeys(*app, "CapsLock", "Alt+M", "Alt+P", "Alt+V"),
            "Can't use \"CapsLock\" as push-to-talk: taken");

  // The service cannot release: its text, nothing else happens.
  shortcuts.unregister_all_error = "cannot release";
  shortcuts.clear_calls();
  EXPECT_EQ(apply_hotkeys(*app, "CapsLock", "Alt+M", "Alt+P", "Alt+V"), "cannot release");
  // Releasing comes first, and a failure there ends the call before any registration is tried.
  EXPECT_EQ(shortcuts.calls(), (Calls{"unregister_all"}));
  // The id recorded by the call before is still there, because the failed release stopped the call
  // before it changed the App's records.
  EXPECT_EQ(app->phone_hotkey.lock()->id, id("Alt+P"));
}

TEST_F(HotkeysTest, FailedSetterLeavesTheFileAndReappliesTheSavedSet) {
  set_features(Features::all_on());
  write_settings(R"({"mapKey":"Alt+Q","other":[1,2]})");
  // The exact text is kept, not the parsed values, so even a rewrite with the same content in
  // another layout would be noticed.
  const std::string before = settings_text();
  EXPECT_EQ(call(table, "set_map_key", {{"key", "Mouse4"}}),
            std::unexpected("Can't use \"Mouse4\" for the map: " + unrecognised("Mouse4")));
  EXPECT_EQ(settings_text(), before);
  // Alt+Q had never been registered in this test, so it can only come from the settings file:
  // after the failure the setter applied the saved set, with defaults for the three keys the file
  // lacks.
  EXPECT_EQ(shortcuts.registered(), (Ids{id("CapsLock"), id("Alt+Q"), id("Alt+P"), id("Alt+V")}));
  EXPECT_EQ(app->map_hotkey.lock()->id, id("Alt+Q"));

  // A setter that applies saves its key as sent, and only its key.
  EXPECT_EQ(call(table, "set_phone_key", {{"key", "Control+Shift+P"}}), nlohmann::json(nullptr));
  // The unrelated "other" entry survives, and the defaults in use for push-to-talk and voice are
  // not written out.
  EXPECT_EQ(settings_text(), R"({"mapKey":"Alt+Q","other":[1,2],"phoneKey":"Control+Shift+P"})");
  EXPECT_EQ(app->phone_hotkey.lock()->id, id("Control+Shift+P"));
}

TEST_F(HotkeysTest, BrokenSavedSetFallsBackToTheDefaultsWithoutSavingThem) {
  set_features(Features::all_on());
  write_settings(R"({"phoneKey":"Alt+Nope"})");
  apply_saved_hotkeys(*app);
  // Alt+Nope cannot be parsed and would fail the whole set, so the defaults are applied in its
  // place and phone gets Alt+P.
  EXPECT_EQ(shortcuts.registered(), (Ids{id("CapsLock"), id("Alt+M"), id("Alt+P"), id("Alt+V")}));
  EXPECT_EQ(settings_text(), R"({"phoneKey":"Alt+Nope"})");
}

TEST_F(HotkeysTest, VoiceKeyOnASideButton) {
  set_features(Features::all_on());
  // Mouse button names are matched without regard to case.
  EXPECT_EQ(call(table, "set_voice_key", {{"key", "MOUSE4"}}), nlohmann::json(nullptr));
  // A mouse button is no global shortcut, so the voice key is missing from the service and has no
  // id. The App keeps a button number instead.
  EXPECT_EQ(shortcuts.registered(), (Ids{id("CapsLock"), id("Alt+M"), id("Alt+P")}));
  EXPECT_FALSE(app->voice_hotkey.lock()->id);
  // Mouse4 is stored as 2 and answers to side button 1 in the hook. Zero means that no mouse
  // button is the voice key.
  EXPECT_EQ(app->voice_mouse_button.load(), 2u);
  EXPECT_EQ(hook_starts, 1);

  // The hook's decision with the installed callback.
  EXPECT_TRUE(mouse_hook.decide(platform::kMouseSideDown, side_button(1), {}));
  EXPECT_TRUE(mouse_hook.decide(platform::kMouseSideUp, side_button(1), {}));
  EXPECT_FALSE(mouse_hook.decide(platform::kMouseSideDown, side_button(2), {}));
  EXPECT_FALSE(mouse_hook.decide(platform::kMouseMiddleDown, 0, {}));
  // The two clicks that were let through sent no event.
  EXPECT_EQ(shell.calls(), (Calls{"emit_to main voice-key true", "emit_to main voice-key false"}));

  // A keyboard voice key: the button reaches the game again; one hook thread.
  EXPECT_EQ(call(table, "set_voice_key", {{"key", "Alt+B"}}), nlohmann::json(nullptr));
  EXPECT_EQ(app->voice_mouse_button.load(), 0u);
  EXPECT_FALSE(mouse_hook.decide(platform::kMouseSideDown, side_button(1), {}));
  EXPECT_EQ(call(table, "set_voice_key", {{"key", "MouseMiddle"}}), nlohmann::json(nullptr));
  EXPECT_TRUE(mouse_hook.decide(platform::kMouseMiddleDown, 0, {}));
  // The hook was started once and stays in place through the change to a keyboard key and back.
  // Changing the stored button number is enough to switch it.
  EXPECT_EQ(hook_starts, 1);

  // With the voice switch off the mouse name is kept but not used.
  Features f = Features::all_on();
  f.voice = false;
  set_features(f);
  apply_saved_hotkeys(*app);
  EXPECT_EQ(app->voice_mouse_button.load(), 0u);
  EXPECT_FALSE(mouse_hook.decide(platform::kMouseMiddleDown, 0, {}));
}

// Holds the voice events in emit_to until told to go on, as a slow window
// would hold the mouse-hook thread.
class HeldEvents final : public EventSink {
 public:
  // Broadcast events are dropped, as the test needs just the targeted voice events.
  void emit(std::string_view, std::string_view) override {}
  // Records the event and wakes wait_sent before it blocks, so the test can tell that the callback
  // is inside. Waiting gives up the mutex, which lets the test thread read the list and call go_on
  // meanwhile.
  void emit_to(std::string_view, std::string_view event, std::string_view payload) override {
    std::unique_lock lock(mutex_);
    sent_.push_back(std::string(event) + " " + std::string(payload));
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_; });
  }
  // Waits for at least n recorded events and returns false after five seconds, so a callback that
  // never arrives fails the test and does not hang it.
  bool wait_sent(size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return sent_.size() >= n; });
  }
  // Opens the gate for good: hold_ is never set again, so later events pass straight through.
  void go_on() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  // Returns a copy made under the lock, as the hook thread may still be adding to the list.
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = true;
  std::vector<std::string> sent_;
};

// The hook keeps the voice callback after the App is gone (a click at exit):
// the App's end waits for a callback in flight, and a later one leaves the
// button to the game without touching the App.
TEST_F(HotkeysTest, TheVoiceCallbackDoesNotOutliveTheApp) {
  HeldEvents held;
  // Replaces the fixture's App with one whose events go to the holding sink, so a voice event
  // blocks inside the App's callback.
  app = make_app("http://127.0.0.1:1", &held);
  set_features(Features::all_on());
  ASSERT_EQ(apply_hotkeys(*app, "CapsLock", "Alt+M", "Alt+P", "Mouse4"), std::nullopt);

  std::atomic<bool> swallowed{false};
  // The click needs its own thread, because decide does not return until the sink lets go.
  std::thread hook([&] { swallowed = mouse_hook.decide(platform::kMouseSideDown, side_button(1), {}); });
  ASSERT_TRUE(held.wait_sent(1));  // the callback is inside the App now
  std::atomic<bool> app_gone{false};
  // Ending the App blocks as well while the callback is inside it. The flag is set after reset
  // returns, so it tells whether the App's end got past the callback.
  std::thread ending([&] {
    app.reset();
    app_gone = true;
  });
  // While the callback holds on, the App is not gone (a bounded look: on a
  // sound build the App's end cannot pass before go_on).
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (!app_gone.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_FALSE(app_gone.load());
  // This must come before the joins: the hook thread waits for it, and the ending thread waits for
  // the hook thread's callback.
  held.go_on();
  hook.join();
  ending.join();
  EXPECT_TRUE(app_gone.load());
  // The click that was in flight still counts as the voice key and is kept from the game, even
  // though the App was ending.
  EXPECT_TRUE(swallowed.load());

  EXPECT_FALSE(mouse_hook.decide(platform::kMouseSideDown, side_button(1), {}));
  EXPECT_FALSE(mouse_hook.decide(platform::kMouseSideUp, side_button(1), {}));
  // Still one event: neither of the two later clicks was reported.
  EXPECT_EQ(held.sent(), std::vector<std::string>{"voice-key true"});
}

TEST_F(HotkeysTest, FoodShortcutsRegisterOnceAndApplyReleasesThem) {
  set_features(Features::all_on());
  shortcuts.clear_calls();
  set_food_hotkeys(*app, true);
  set_food_hotkeys(*app, true);
  const auto next = id("Alt+ArrowRight"), prev = id("Alt+ArrowLeft");
  // Two calls to switch the pair on give two registrations, not four, because the second call
  // finds the ids already recorded.
  EXPECT_EQ(shortcuts.calls(), (Calls{"register " + std::to_string(next), "register " + std::to_string(prev)}));
  EXPECT_EQ(app->food_hotkeys.lock()->ids, std::make_pair(next, prev));

  apply_saved_hotkeys(*app);
  // Applying a set releases the food pair too, so its ids must be cleared. Stale ids would make
  // the next call take the pair for registered and skip it.
  EXPECT_FALSE(app->food_hotkeys.lock()->ids);
  EXPECT_FALSE(shortcuts.registered().contains(next));
  set_food_hotkeys(*app, true);
  EXPECT_TRUE(shortcuts.registered().contains(next));

  set_food_hotkeys(*app, false);
  EXPECT_FALSE(app->food_hotkeys.lock()->ids);
  EXPECT_FALSE(shortcuts.registered().contains(next));
  EXPECT_FALSE(shortcuts.registered().contains(prev));

  // A refused one: both released, and the next call tries again.
  shortcuts.refuse[prev] = "taken";
  set_food_hotkeys(*app, true);
  EXPECT_FALSE(app->food_hotkeys.lock()->ids);
  EXPECT_FALSE(shortcuts.registered().contains(next));
  shortcuts.refuse.clear();
  set_food_hotkeys(*app, true);
  EXPECT_TRUE(app->food_hotkeys.lock()->ids);
}

// The member's own key on one of the food pair's: the pair cannot register,
// and the clean-up leaves the member's shortcut registered.
TEST_F(HotkeysTest, FoodShortcutsNeverReleaseTheMembersOwnKey) {
  set_features(Features::all_on());
  // The two keys cover both points of failure. With Alt+ArrowRight the first registration of the
  // pair fails; with Alt+ArrowLeft the second does, after the first has succeeded and must be
  // undone.
  for (const char* own : {"Alt+ArrowRight", "Alt+ArrowLeft"}) {
    SCOPED_TRACE(own);
    ASSERT_EQ(call(table, "set_map_key", {{"key", own}}), nlohmann::json(nullptr));
    ASSERT_TRUE(shortcuts.registered().contains(id(own)));
    set_food_hotkeys(*app, true);
    EXPECT_FALSE(app->food_hotkeys.lock()->ids);
    // The member's key is registered once, as the map key, and the other food key is absent.
    // Clean-up may release just what this attempt registered itself.
    EXPECT_EQ(shortcuts.registered(), (Ids{id("CapsLock"), id(own), id("Alt+P"), id("Alt+V")}));
    EXPECT_EQ(app->map_hotkey.lock()->id, id(own));
  }
}

TEST_F(HotkeysTest, ShortcutHandlerTable) {
  set_features(Features::all_on());
  apply_saved_hotkeys(*app);
  // The food pair has to be registered so that the handler knows its ids; an identifier it does
  // not know would be taken for push-to-talk.
  set_food_hotkeys(*app, true);
  struct Case {
    std::string key;
    bool pressed;
    Calls expected;
  };
  // The order of the rows matters, since the map window's state carries over: the first Alt+M
  // press shows it, the release changes nothing and the second press hides it. Voice and
  // push-to-talk report press and release alike, while phone reacts to the press alone. The food
  // keys make no window calls.
  const Case cases[] = {
      {"Alt+P", true, {"emit_to phone phone-hotkey null"}},
      {"Alt+P", false, {}},
      {"Alt+M", true, {"show map", "set_focus map", "emit_to map map-shown null"}},
      {"Alt+M", false, {}},
      {"Alt+M", true, {"hide map", "emit_to map map-hidden null"}},
      {"Alt+V", true, {"emit_to main voice-key true"}},
      {"Alt+V", false, {"emit_to main voice-key false"}},
      {"CapsLock", true, {"emit ptt true"}},
      {"CapsLock", false, {"emit ptt false"}},
      {"F3", true, {"emit ptt true"}},  // any unknown identifier counts as push-to-talk
      {"Alt+ArrowRight", true, {}},
      {"Alt+ArrowLeft", false, {}},
  };
  for (const auto& c : cases) {
    shell.clear_calls();
    on_global_shortcut(*app, id(c.key), c.pressed);
    EXPECT_EQ(shell.calls(), c.expected) << c.key << (c.pressed ? " pressed" : " released");
  }
}

TEST_F(HotkeysTest, FoodShortcutsSendTheFoodRequestOnPress) {
  test::HttpServer server;
  server.on("POST", "/launcher/isle/food", [](const test::Request&) { return test::Reply::json("{}"); });
  app = make_app(server.base_url());
  // Registering the pair gives the handler the ids by which it tells next from prev.
  set_food_hotkeys(*app, true);
  on_global_shortcut(*app, id("Alt+ArrowRight"), true);
  on_global_shortcut(*app, id("Alt+ArrowRight"), false);
  on_global_shortcut(*app, id("Alt+ArrowLeft"), true);
  on_global_shortcut(*app, id("Alt+ArrowLeft"), false);
  // A multiset, because the two requests may arrive in either order, and a request sent twice
  // would still be seen.
  auto bodies = [&] {
    std::multiset<std::string> out;
    for (const auto& r : server.requests("POST", "/launcher/isle/food")) out.insert(r.body);
    return out;
  };
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (bodies().size() < 2 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_EQ(bodies(), (std::multiset<std::string>{R"({"dir":"next"})", R"({"dir":"prev"})"}));
  // Counts requests to every path, so a release that sent something elsewhere would also be
  // noticed.
  EXPECT_EQ(server.requests().size(), 2u) << "releases send nothing";
  EXPECT_TRUE(shell.calls().empty());
}

TEST_F(HotkeysTest, FeatureChangeReappliesTheKeys) {
  set_features(Features::all_on());
  apply_saved_hotkeys(*app);
  Features f = Features::all_on();
  f.map = false;
  // No separate call applies the keys here: changing the switches must itself release Alt+M and
  // leave the other three registered.
  apply_features(*app, f);
  EXPECT_EQ(shortcuts.registered(), (Ids{id("CapsLock"), id("Alt+P"), id("Alt+V")}));
  EXPECT_FALSE(app->map_hotkey.lock()->id);
}

TEST_F(HotkeysTest, WrapperArgumentTable) {
  set_features(Features::all_on());
  write_settings(R"({"mapKey":"Alt+Q"})");
  const std::string before = settings_text();
  // The error is the start of the expected text. Rows ending in a colon and a space leave the rest
  // of the message open.
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string error;
  };
  // A null key is refused here, although a null in the settings file gives the default. Where both
  // arguments of phone_show have the wrong type, visible is the one reported.
  const Case cases[] = {
      {"set_map_key", nlohmann::json::object(),
       "invalid args `key` for command `set_map_key`: command set_map_key missing required key key"},
      {"set_map_key", {{"key", 5}}, "invalid args `key` for command `set_map_key`: "},
      {"set_ptt_key", {{"key", nullptr}}, "invalid args `key` for command `set_ptt_key`: "},
      {"phone_show", {{"visible", true}},
       "invalid args `focus` for command `phone_show`: command phone_show missing required key focus"},
      {"phone_show", {{"visible", "true"}, {"focus", 1}}, "invalid args `visible` for command `phone_show`: "},
      {"isle_hud_edit", {{"on", "true"}}, "invalid args `on` for command `isle_hud_edit`: "},
  };
  for (const auto& c : cases) {
    shell.clear_calls();
    shortcuts.clear_calls();
    auto answer = call(table, c.command, c.args);
    ASSERT_FALSE(answer) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.error().substr(0, c.error.size()), c.error) << answer.error();
    // Arguments are checked before anything is done, so a refused command makes no window call and
    // does not touch the shortcuts, not even to release them.
    EXPECT_TRUE(shell.calls().empty()) << c.command;
    EXPECT_TRUE(shortcuts.calls().empty()) << c.command;
  }
  // Checked once after the loop, which is enough because a write by any of the rows would still
  // show in the file.
  EXPECT_EQ(settings_text(), before);
  EXPECT_FALSE(app->isle_hud_edit.load());
}

}  // namespace
}  // namespace zorvik
