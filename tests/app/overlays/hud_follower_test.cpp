// The island overlay follower, cycle by cycle, with a scripted window in
// front; and its map data command against the loopback service.
#include "app/tasks/hud_follower.h"

#include <future>
#include <thread>

#include "app/dispatch.h"
#include "tests/app/overlays/overlays_fixture.h"
#include "tests/support/http_server.h"

namespace zorvik {
namespace {

using Calls = std::vector<std::string>;

// Hands back whatever the test last put in `front`; until then it is empty, as if no window were
// in front.
class ScriptedForeground final : public platform::ForegroundWindows {
 public:
  std::optional<platform::ForegroundWindow> foreground_window_rect() override { return front; }
  std::optional<platform::ForegroundWindow> front;
};

// Second in `game_pids` after 17, so a follower that compared just the first pid would fail these
// tests.
constexpr uint32_t kGamePid = 4242;

class HudFollowerTest : public test::OverlaysFixture {
 protected:
  // The base SetUp comes first because it builds the `app` that the rest writes to. The state left
  // here meets the conditions for showing the overlay, so each test changes just the one it is
  // about.
  void SetUp() override {
    OverlaysFixture::SetUp();
    set_features(Features::all_on());
    auto inner = app->inner->lock();
    inner->game_running = true;
    inner->selected_game = "theisle";
    inner->game_pids = {17, kGamePid};
  }
  // The base SetUp calls this through make_app, when the derived object is complete, so the
  // override is the one that runs.
  platform::ForegroundWindows* foreground_service() override { return &foreground; }

  // Clearing first makes the result this cycle's calls alone. The follower itself is kept between
  // calls, so the rectangle it remembers carries over.
  Calls cycle() {
    shell.clear_calls();
    follower.cycle(*app);
    return shell.calls();
  }

  ScriptedForeground foreground;
  HudFollower follower;
};

TEST_F(HudFollowerTest, FollowsTheGameWindowAndHidesWhenAnotherProgramIsInFront) {
  foreground.front = platform::ForegroundWindow{kGamePid, 160, 90, 1600, 900};
  EXPECT_EQ(cycle(), (Calls{"unmaximize islehud", "set_position 160,90 islehud", "set_size_physical 1600x900 islehud",
                            "set_ignore_cursor_events true islehud", "show islehud", "emit_to islehud hud-shown null"}));
  EXPECT_TRUE(app->hud_shown.load());
  EXPECT_TRUE(app->food_hotkeys.lock()->ids) << "food shortcuts on while shown";
  EXPECT_EQ(hook_starts, 1) << "the zoom callback starts the mouse hook";

  // The same rectangle: only the visibility question.
  EXPECT_TRUE(cycle().empty());

  // Alt+wheel while shown: hud-zoom, swallowed.
  shell.clear_calls();
  // The wheel delta sits in the high 16 bits: -120 becomes 0xFF88, then 0xFF880000. The step
  // through uint16_t keeps the sign bits out of the rest of the word. One notch down is reported
  // as -1.
  EXPECT_TRUE(mouse_hook.decide(platform::kMouseWheel, static_cast<uint32_t>(static_cast<uint16_t>(-120)) << 16,
                                [] { return true; }));
  EXPECT_EQ(shell.calls(), (Calls{"emit_to islehud hud-zoom -1"}));

  // The game window moved: followed again.
  foreground.front = platform::ForegroundWindow{kGamePid, 0, 0, 1920, 1080};
  EXPECT_EQ(cycle(), (Calls{"unmaximize islehud", "set_position 0,0 islehud", "set_size_physical 1920x1080 islehud"}));

  // Another program in front.
  foreground.front = platform::ForegroundWindow{999, 0, 0, 800, 600};
  EXPECT_EQ(cycle(), (Calls{"hide islehud", "emit_to islehud hud-hidden null"}));
  EXPECT_FALSE(app->hud_shown.load());
  EXPECT_FALSE(app->food_hotkeys.lock()->ids);
  shell.clear_calls();
  // The key predicate still answers true, so the refusal comes from the overlay being hidden.
  EXPECT_FALSE(mouse_hook.decide(platform::kMouseWheel, 120u << 16, [] { return true; })) << "the game gets the wheel";
  EXPECT_TRUE(shell.calls().empty());

  // The same game window back: shown in place, not moved again.
  foreground.front = platform::ForegroundWindow{kGamePid, 0, 0, 1920, 1080};
  // The rectangle equals the last one applied, 0,0 1920x1080, which survived the hide; hence no
  // set_position or set_size_physical.
  EXPECT_EQ(cycle(), (Calls{"set_ignore_cursor_events true islehud", "show islehud", "emit_to islehud hud-shown null"}));
}

// The hook keeps the wheel callback for the life of the process: once the
// App is gone the wheel goes to the game and nothing reaches the window.
TEST_F(HudFollowerTest, TheWheelCallbackDoesNotOutliveTheApp) {
  foreground.front = platform::ForegroundWindow{kGamePid, 0, 0, 1920, 1080};
  cycle();
  // Without a shown overlay the wheel would be refused anyway, and the check after the reset would
  // prove nothing.
  ASSERT_TRUE(app->hud_shown.load());
  const uint32_t notch_down = static_cast<uint32_t>(static_cast<uint16_t>(-120)) << 16;
  EXPECT_TRUE(mouse_hook.decide(platform::kMouseWheel, notch_down, [] { return true; }));
  // `mouse_hook` belongs to the fixture, so it is still there with its callback after the App is
  // destroyed.
  app.reset();
  shell.clear_calls();
  EXPECT_FALSE(mouse_hook.decide(platform::kMouseWheel, notch_down, [] { return true; }));
  EXPECT_TRUE(shell.calls().empty());
}

TEST_F(HudFollowerTest, SmallGameWindowShowsWithoutBeingFollowed) {
  // Each pair is one pixel short in one dimension of 320x240, so width and height are both shown
  // to count.
  for (auto [w, h] : {std::pair{319, 240}, std::pair{320, 239}}) {
    // A new follower for each size starts with no remembered rectangle. The window is hidden as
    // well, or the second round would find it visible and make no show call.
    HudFollower fresh;
    (void)shell.hide("islehud");
    shell.clear_calls();
    foreground.front = platform::ForegroundWindow{kGamePid, 10, 10, w, h};
    fresh.cycle(*app);
    EXPECT_EQ(shell.calls(), (Calls{"set_ignore_cursor_events true islehud", "show islehud",
                                    "emit_to islehud hud-shown null"}))
        << w << "x" << h;
    // A size that is too small is not recorded as applied either.
    EXPECT_FALSE(fresh.last_applied());
  }
  (void)shell.hide("islehud");
  // Exactly 320x240 is followed: the limit is inclusive.
  foreground.front = platform::ForegroundWindow{kGamePid, 10, 10, 320, 240};
  EXPECT_EQ(cycle(), (Calls{"unmaximize islehud", "set_position 10,10 islehud", "set_size_physical 320x240 islehud",
                            "set_ignore_cursor_events true islehud", "show islehud", "emit_to islehud hud-shown null"}));
}

TEST_F(HudFollowerTest, ShowsOnlyForTheIsleWithItsSwitchUnlessEditing) {
  foreground.front = platform::ForegroundWindow{kGamePid, 160, 90, 1600, 900};
  app->inner->lock()->selected_game = "scum";
  // Just the absence of a show call is checked, so the test leaves open whether the hidden window
  // is moved.
  Calls calls = cycle();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "show islehud"), 0);

  app->inner->lock()->selected_game = "theisle";
  // All the other switches stay on, so `isleMap` alone keeps the overlay hidden.
  Features f = Features::all_on();
  f.isleMap = false;
  set_features(f);
  calls = cycle();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "show islehud"), 0);

  // Editing shows it all the same, taking mouse input, food shortcuts off.
  app->isle_hud_edit = true;
  EXPECT_EQ(cycle(), (Calls{"set_ignore_cursor_events false islehud", "show islehud", "emit_to islehud hud-shown null"}));
  EXPECT_FALSE(app->food_hotkeys.lock()->ids);

  // Editing after the game ended: maximized once, the rectangle forgotten.
  app->inner->lock()->game_running = false;
  foreground.front = platform::ForegroundWindow{999, 0, 0, 800, 600};
  EXPECT_EQ(cycle(), (Calls{"maximize islehud"}));
  // A second cycle in the same state must not maximize the window again.
  EXPECT_TRUE(cycle().empty());
  EXPECT_FALSE(follower.last_applied());
}

TEST_F(HudFollowerTest, TaskRunsACycleEvery500Ms) {
  foreground.front = platform::ForegroundWindow{kGamePid, 160, 90, 1600, 900};
  start_hud_task(*app);
  // The task has to be waiting on the virtual clock before time moves; otherwise its 500 ms would
  // be counted from a later start and the sums below would be off.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(std::chrono::milliseconds(499));
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_TRUE(shell.calls().empty()) << "the first check comes after 500 ms";
  clock.advance(std::chrono::milliseconds(1));
  // The task works on its own thread, so the result is polled. One local copy of the calls gives
  // `begin` and `end` the same list.
  auto shown = [&] {
    const Calls calls = shell.calls();
    return std::find(calls.begin(), calls.end(), "show islehud") != calls.end();
  };
  // The limit uses real time because the virtual clock stands still unless advanced; a task that
  // never shows the window fails the test instead of hanging it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!shown() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_TRUE(shown());
}

class IsleHudApiTest : public test::OverlaysFixture {
 protected:
  test::HttpServer server;
};

TEST_F(IsleHudApiTest, ZonesGoIntoThePathOnlyAsUpTo40HexDigits) {
  app = make_app(server.base_url());
  // The keys are sent as b, a and expected back as a, b: the answer is parsed and dumped again
  // with sorted keys, not passed on as raw text.
  server.on("GET", "/launcher/isle/map", [](const test::Request&) { return test::Reply::json(R"({"b":1,"a":[2]})"); });
  struct Case {
    nlohmann::json args;
    std::string query;
  };
  // Text that breaks the rule is dropped and the request still goes out without a query. An empty
  // string counts as valid and gives `zones=`, unlike null or a missing key.
  const Case cases[] = {
      {nlohmann::json::object(), ""},
      {{{"zones", nullptr}}, ""},
      {{{"zones", "0aF9"}}, "zones=0aF9"},
      {{{"zones", ""}}, "zones="},
      {{{"zones", std::string(40, 'a')}}, "zones=" + std::string(40, 'a')},
      {{{"zones", std::string(41, 'a')}}, ""},
      {{{"zones", "12g4"}}, ""},
      {{{"zones", "12&x=1"}}, ""},
  };
  CommandTable table;
  table.add("isle_hud_api", CommandKind::Task, isle_hud_api);
  for (const auto& c : cases) {
    server.clear_requests();
    // A Task command may answer from another thread, so the test blocks on a future; the fixture's
    // `call` expects the answer at once.
    std::promise<CommandResult> answer;
    Call call{"isle_hud_api", c.args, "islehud", [&answer](CommandResult r) { answer.set_value(std::move(r)); }};
    ASSERT_TRUE(dispatch_command(*app, table, std::move(call)));
    auto result = answer.get_future().get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->dump(), R"({"a":[2],"b":1})");
    const auto requests = server.requests("GET", "/launcher/isle/map");
    ASSERT_EQ(requests.size(), 1u) << c.args.dump();
    EXPECT_EQ(requests[0].query, c.query) << c.args.dump();
  }
}

TEST_F(IsleHudApiTest, FailureTexts) {
  app = make_app(server.base_url());
  server.on("GET", "/launcher/isle/map",
            [](const test::Request&) { return test::Reply::json(R"({"error":"Bản đồ chưa sẵn sàng"})", 503); });
  // A number is the wrong type and is refused before any request, whereas a malformed string is
  // merely left out.
  Call bad{"isle_hud_api", {{"zones", 12}}, "islehud", {}};
  auto refused = isle_hud_api(*app, bad);
  ASSERT_FALSE(refused);
  // `rfind` from position 0 tests for a prefix; the detail after it is left open.
  EXPECT_EQ(refused.error().rfind("invalid args `zones` for command `isle_hud_api`: ", 0), 0u) << refused.error();
  EXPECT_TRUE(server.requests().empty());

  Call ok{"isle_hud_api", nlohmann::json::object(), "islehud", {}};
  auto failed = isle_hud_api(*app, ok);
  ASSERT_FALSE(failed);
  // The service's own `error` text is handed on unchanged, without the 503.
  EXPECT_EQ(failed.error(), "Bản đồ chưa sẵn sàng");

  server.on("GET", "/launcher/isle/map", [](const test::Request&) { return test::Reply::text("down", 502); });
  failed = isle_hud_api(*app, ok);
  ASSERT_FALSE(failed);
  // A body that is not JSON has no `error` field, so the message is built from the status and the
  // text.
  EXPECT_EQ(failed.error(), "server error 502: down");
}

}  // namespace
}  // namespace zorvik
