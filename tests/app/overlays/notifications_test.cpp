// Notifications: the fetch after `notifySeen` against the loopback service,
// the preference filter, the toast's placement on the primary monitor and
// the notify_* commands.
#include "app/notifications.h"

#include <functional>
#include <limits>
#include <mutex>

#include "app/overlays.h"
#include "app/settings.h"
#include "tests/app/overlays/overlays_fixture.h"
#include "tests/support/http_server.h"

namespace zorvik {
namespace {

using nlohmann::json;
using Calls = std::vector<std::string>;

std::vector<std::string> emitted(const test::FakeShell& shell) {
  std::vector<std::string> out;
  for (const auto& c : shell.calls())
    if (c.rfind("emit", 0) == 0) out.push_back(c);
  return out;
}

class NotificationsTest : public test::OverlaysFixture {
 protected:
  void SetUp() override {
    OverlaysFixture::SetUp();
    app = make_app(server.base_url());
  }
  void fetch(int64_t latest, const std::string& game = "theisle") {
    notify_fetch_task(*app, app->inner->lock()->client, game, latest);
  }
  json saved(std::string_view key) { return load_settings(app->settings_file()).value(key, json()); }

  test::HttpServer server;
};

json entries_from(int first, int last) {
  json list = json::array();
  for (int i = first; i <= last; ++i) list.push_back({{"id", i}, {"kind", "community"}, {"title", "n" + std::to_string(i)}});
  return list;
}

TEST_F(NotificationsTest, FetchesAfterTheSeenIdAndShowsTheToast) {
  write_settings(R"({"notifySeen":50})");
  server.on("GET", "/launcher/notifications", [](const test::Request&) {
    return test::Reply::json(json{{"notifications", entries_from(51, 57)}}.dump());
  });
  fetch(57);
  const auto requests = server.requests("GET", "/launcher/notifications");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "after=50");
  EXPECT_EQ(saved("notifySeen"), 57);
  const auto events = emitted(shell);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "emit_to main notify-new 7");
  const std::string prefix = "emit_to notify notify ";
  ASSERT_EQ(events[1].rfind(prefix, 0), 0u);
  const json payload = json::parse(events[1].substr(prefix.size()));
  EXPECT_EQ(payload, (json{{"corner", "top-right"},
                           {"game", "theisle"},
                           {"items", entries_from(51, 57)},
                           {"seconds", 8},
                           {"sound", true}}));
  EXPECT_EQ(events[1].substr(prefix.size(), 40).rfind(R"({"corner":"top-right","game":"theisle",)", 0), 0u);
  EXPECT_FALSE(app->notify_fetching.load());
}

// A first run (no usable mark) asks for the newest entry alone and marks it
// without counting or showing anything: no backlog.
TEST_F(NotificationsTest, FirstRunMarksTheNewestEntryWithoutShowingIt) {
  server.on("GET", "/launcher/notifications", [](const test::Request&) {
    return test::Reply::json(json{{"notifications", entries_from(57, 57)}}.dump());
  });
  for (const char* stored : {"{}", R"({"notifySeen":12.5})", R"({"notifySeen":"50"})",
                             R"({"notifySeen":18446744073709551615})"}) {
    write_settings(stored);
    fetch(57);
    EXPECT_EQ(saved("notifySeen"), 57) << stored;
  }
  const auto requests = server.requests("GET", "/launcher/notifications");
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& r : requests) EXPECT_EQ(r.query, "after=56");
  EXPECT_TRUE(emitted(shell).empty());
  EXPECT_FALSE(app->notify_fetching.load());
}

// The service names a newest id beyond every entry it has: the mark follows
// the entries received, so the next notification is still shown.
TEST_F(NotificationsTest, ANewestIdBeyondEveryEntryNeverHidesLaterOnes) {
  constexpr int64_t kAbsurd = std::numeric_limits<int64_t>::max();
  int last = 55;  // the service's entries: 1..last
  server.on("GET", "/launcher/notifications", [&last](const test::Request& r) {
    const std::string prefix = "after=";
    if (r.query.rfind(prefix, 0) != 0) return test::Reply::json("{}", 400);
    const int64_t after = std::stoll(r.query.substr(prefix.size()));
    return test::Reply::json(json{{"notifications", entries_from(int(std::min<int64_t>(after, last)) + 1, last)}}.dump());
  });
  write_settings("{}");
  fetch(kAbsurd);  // a first run: nothing after the absurd id, so no mark yet
  EXPECT_TRUE(saved("notifySeen").is_null());
  fetch(55);  // the next first run marks the real newest
  EXPECT_EQ(saved("notifySeen"), 55);
  last = 57;
  fetch(kAbsurd);
  EXPECT_EQ(saved("notifySeen"), 57) << "the highest id received";
  fetch(kAbsurd);  // nothing new: the mark stays
  EXPECT_EQ(saved("notifySeen"), 57);
  shell.clear_calls();
  last = 58;
  fetch(58);
  EXPECT_EQ(saved("notifySeen"), 58);
  const auto events = emitted(shell);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "emit_to main notify-new 1");
  EXPECT_NE(events[1].find(R"("title":"n58")"), std::string::npos) << events[1];

  const auto requests = server.requests("GET", "/launcher/notifications");
  std::vector<std::string> queries;
  for (const auto& r : requests) queries.push_back(r.query);
  EXPECT_EQ(queries, (std::vector<std::string>{"after=9223372036854775806", "after=54", "after=55", "after=57",
                                               "after=57"}));
}

// The service's newest id falls below the mark: an entry once had id 2^63-1,
// or the ids started again after a restore. That is a new start: the mark
// comes down to the newest entry as on a first run, nothing is shown, and
// the entries after it show again.
TEST_F(NotificationsTest, ANewestIdBelowTheMarkStartsAgain) {
  constexpr int64_t kAbsurd = std::numeric_limits<int64_t>::max();
  struct Case {
    std::string name;
    std::function<void()> reach_mark;  // leaves the mark above every id the service now uses
    int64_t mark;
  };
  std::vector<json> served;  // the service's entries
  std::mutex mutex;
  server.on("GET", "/launcher/notifications", [&](const test::Request& r) {
    const int64_t after = std::stoll(r.query.substr(std::string("after=").size()));
    json list = json::array();
    std::lock_guard lock(mutex);
    for (const auto& e : served)
      if (e["id"].get<int64_t>() > after) list.push_back(e);
    return test::Reply::json(json{{"notifications", list}}.dump());
  });
  auto serve = [&](std::vector<json> entries) {
    std::lock_guard lock(mutex);
    served = std::move(entries);
  };
  auto entry = [](int64_t id) { return json{{"id", id}, {"kind", "system"}, {"title", "n" + std::to_string(id)}}; };
  const Case cases[] = {
      {"an entry with id 2^63-1",
       [&] {
         write_settings(R"({"notifySeen":70})");
         serve({entry(71), entry(kAbsurd)});
         fetch(kAbsurd);
       },
       kAbsurd},
      {"ids that start again after a restore",
       [&] {
         write_settings(R"({"notifySeen":400})");
         serve({entry(401), entry(402)});
         fetch(402);
       },
       402},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.reach_mark();
    ASSERT_EQ(saved("notifySeen"), c.mark);
    server.clear_requests();
    shell.clear_calls();

    // The service now has 1..73 and names 73 its newest.
    std::vector<json> restored;
    for (int64_t id = 1; id <= 73; ++id) restored.push_back(entry(id));
    serve(restored);
    fetch(73);
    EXPECT_EQ(saved("notifySeen"), 73);
    EXPECT_TRUE(emitted(shell).empty()) << ::testing::PrintToString(emitted(shell));
    fetch(73);  // up to date now: no request
    ASSERT_EQ(server.requests("GET", "/launcher/notifications").size(), 1u);
    EXPECT_EQ(server.requests("GET", "/launcher/notifications")[0].query, "after=72");

    restored.push_back(entry(74));
    serve(restored);
    fetch(74);
    EXPECT_EQ(saved("notifySeen"), 74);
    const auto requests = server.requests("GET", "/launcher/notifications");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].query, "after=73");
    const auto events = emitted(shell);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "emit_to main notify-new 1");
    EXPECT_NE(events[1].find(R"("items":[{"id":74,)"), std::string::npos) << events[1];
    EXPECT_FALSE(app->notify_fetching.load());
  }
}

TEST_F(NotificationsTest, UpToDateOrAlreadyFetchingMakesNoRequest) {
  write_settings(R"({"notifySeen":57})");
  fetch(57);
  write_settings(R"({"notifySeen":50})");
  app->notify_fetching = true;
  fetch(57);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(saved("notifySeen"), 50);
}

TEST_F(NotificationsTest, SeenFollowsTheLargestIdReceived) {
  struct Case {
    std::string reply;
    int status;
    json seen;
    std::optional<std::string> count_event;
  };
  const Case cases[] = {
      {json{{"notifications", entries_from(51, 55)}}.dump(), 200, 55, "emit_to main notify-new 5"},
      // No entry with an id: the mark stays, and the next heartbeat asks again.
      {R"({"notifications":[{"id":"60"},{"id":53.0},{"kind":"system"}]})", 200, 50, "emit_to main notify-new 3"},
      {R"({"other":true})", 200, 50, std::nullopt},
      {R"({"notifications":[]})", 200, 50, std::nullopt},
      {R"({"notifications":[{"id":40}]})", 200, 50, "emit_to main notify-new 1"},
      // An id beyond the service's newest: the mark stops at the newest.
      {R"({"notifications":[{"id":9223372036854775807},{"id":56}]})", 200, 57, "emit_to main notify-new 2"},
      {R"({"notifications":[{"id":58}]})", 200, 57, "emit_to main notify-new 1"},
      {R"({"error":"busy"})", 500, 50, std::nullopt},  // nothing saved: the next heartbeat tries again
  };
  for (const auto& c : cases) {
    write_settings(R"({"notifySeen":50})");
    shell.clear_calls();
    server.on("GET", "/launcher/notifications", [&c](const test::Request&) { return test::Reply::json(c.reply, c.status); });
    fetch(57);
    EXPECT_EQ(saved("notifySeen"), c.seen) << c.reply;
    const auto events = emitted(shell);
    if (c.count_event) {
      ASSERT_FALSE(events.empty()) << c.reply;
      EXPECT_EQ(events[0], *c.count_event);
    } else {
      EXPECT_TRUE(events.empty()) << c.reply;
    }
    EXPECT_FALSE(app->notify_fetching.load());
  }
}

TEST_F(NotificationsTest, DoNotDisturbStillCountsButShowsNothing) {
  write_settings(R"({"notify":{"dnd":true},"notifySeen":50})");
  server.on("GET", "/launcher/notifications", [](const test::Request&) {
    return test::Reply::json(json{{"notifications", entries_from(51, 57)}}.dump());
  });
  fetch(57);
  EXPECT_EQ(emitted(shell), (Calls{"emit_to main notify-new 7"}));
  EXPECT_EQ(saved("notifySeen"), 57);
}

TEST(NotificationFilter, Table) {
  NotifySettings all;
  NotifySettings no_system;
  no_system.system = false;
  NotifySettings no_community;
  no_community.community = false;
  NotifySettings no_personal;
  no_personal.personal = false;
  struct Case {
    json entry;
    NotifySettings settings;
    bool shown;
  };
  const Case cases[] = {
      {{{"id", 1}, {"game", "scum"}}, all, false},  // another game
      {{{"id", 1}, {"game", "theisle"}}, all, true},
      {{{"id", 1}, {"game", 5}}, all, true},  // a game that is no text passes
      {{{"id", 1}}, all, true},
      {{{"kind", "system"}}, no_system, false},
      {{{"kind", "System"}}, no_system, true},  // exact: this one is community
      {{{"kind", "System"}}, no_community, false},
      {{{"kind", "personal"}}, no_personal, false},
      {{{"kind", "personal"}}, no_community, true},
      {{{"kind", 3}}, no_community, false},
      {json::object(), no_community, false},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_notifications(c.entry, "theisle", c.settings), c.shown) << c.entry.dump();
}

TEST(ToastPlacement, CornerTable) {
  struct Case {
    Monitor monitor;
    std::string corner;
    double zoom;
    int32_t x, y;
  };
  const Monitor hd{.width = 1920, .height = 1080, .scale_factor = 1.0};
  const Case cases[] = {
      {hd, "top-right", 1.0, 1524, 16},
      {hd, "bottom-left", 1.0, 16, 556},
      {hd, "top-left", 1.0, 16, 16},
      {hd, "bottom-right", 1.0, 1524, 556},
      {hd, "middle", 1.0, 1524, 16},  // neither ends with "left" nor begins with "bottom"
      {Monitor{.width = 2560, .height = 1440, .scale_factor = 1.0}, "bottom-right", 1440.0 / 1080, 2038, 763},
      // 1.25: m = 20; 1200 logical pixels high.
      {Monitor{.width = 2400, .height = 1500, .x = -2400, .scale_factor = 1.25}, "bottom-left", 1500.0 / 1.25 / 1080,
       -2380, 782},
      // A small monitor: the zoom's floor 0.75.
      {Monitor{.width = 1024, .height = 600, .scale_factor = 1.0}, "top-right", 0.75, 1024 - 285 - 16, 16},
      // Values no real monitor has: whole pixels held like the phone's, the
      // position held in its range instead of wrapping.
      {Monitor{.width = 1920, .height = 1080, .scale_factor = 1e10}, "top-right", 0.75, INT32_MIN, INT32_MAX},
      {Monitor{.width = 1920, .height = 1080, .scale_factor = 1e10}, "bottom-left", 0.75, INT32_MAX, INT32_MIN},
      {Monitor{.width = 1920, .height = 1080, .x = INT32_MAX - 10, .scale_factor = 1.0}, "top-left", 1.0, INT32_MAX,
       16},
      {Monitor{.width = 1920, .height = 1080, .y = INT32_MIN + 10, .scale_factor = 1.0}, "bottom-right", 1.0, 1524,
       INT32_MIN + 10 + 1080 - 460 - 64},
  };
  for (const auto& c : cases) {
    const ToastPlacement p = toast_placement(c.monitor, c.corner);
    SCOPED_TRACE(c.corner + " " + std::to_string(c.monitor.height));
    EXPECT_DOUBLE_EQ(p.zoom, c.zoom);
    EXPECT_DOUBLE_EQ(p.width, 380 * c.zoom);
    EXPECT_DOUBLE_EQ(p.height, 460 * c.zoom);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
  }
}

TEST_F(NotificationsTest, ToastGoesOnThePrimaryMonitorClickThroughWithoutFocus) {
  shell.monitor = Monitor{.width = 800, .height = 600, .scale_factor = 1.0};
  shell.primary = Monitor{.width = 1920, .height = 1080, .scale_factor = 1.0};
  write_settings(R"({"notify":{"corner":"bottom-left","seconds":3,"sound":false}})");
  notify_test(*app, "The Isle");
  const Calls calls = shell.calls();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(Calls(calls.begin(), calls.begin() + 6),
            (Calls{"primary_monitor notify", "set_size_logical 380.000000x460.000000 notify", "set_zoom 1.000000 notify",
                   "set_position 16,556 notify", "set_ignore_cursor_events true notify", "show notify"}));
  const json payload = json::parse(calls[6].substr(std::string("emit_to notify notify ").size()));
  EXPECT_EQ(payload["game"], "");
  EXPECT_EQ(payload["corner"], "bottom-left");
  EXPECT_EQ(payload["seconds"], 3);
  EXPECT_EQ(payload["sound"], false);
  EXPECT_EQ(payload["items"], json::array({{{"body", "Thông báo sẽ hiện ở đây khi bạn đang chơi."},
                                            {"createdAt", ""},
                                            {"id", 0},
                                            {"kind", "system"},
                                            {"source", "test"},
                                            {"title", "🔔 Thông báo thử"}}}));

  // No primary monitor: the window keeps its size and place, and still shows.
  shell.clear_calls();
  shell.primary = std::optional<Monitor>();
  notify_test(*app, "theisle");
  const Calls again = shell.calls();
  ASSERT_GE(again.size(), 3u);
  EXPECT_EQ(Calls(again.begin(), again.begin() + 3),
            (Calls{"primary_monitor notify", "set_ignore_cursor_events true notify", "show notify"}));
}

TEST_F(NotificationsTest, TestToastGameKeyAndMissingWindow) {
  struct Case {
    std::optional<std::string> game;
    std::string sent;
  };
  const Case cases[] = {{"theisle", "theisle"}, {std::string(16, 'a'), std::string(16, 'a')},
                        {std::string(17, 'a'), ""}, {"The Isle", ""}, {std::nullopt, ""}};
  for (const auto& c : cases) {
    shell.clear_calls();
    notify_test(*app, c.game);
    const std::string last = shell.calls().back();
    EXPECT_EQ(json::parse(last.substr(std::string("emit_to notify notify ").size()))["game"], c.sent);
  }
  // The test toast is shown whatever the preferences say, and notifySeen is not touched.
  write_settings(R"({"notify":{"dnd":true,"system":false}})");
  shell.clear_calls();
  notify_test(*app, std::nullopt);
  EXPECT_EQ(emitted(shell).size(), 1u);
  EXPECT_TRUE(saved("notifySeen").is_null());

  shell.remove_window("notify");
  shell.clear_calls();
  notify_test(*app, std::nullopt);
  EXPECT_TRUE(shell.calls().empty());
}

// A toast that comes while the toast window's page loads (again) reaches no
// page: it waits, and the page's load gives it (each one, in order) instead
// of hiding the window. A window hidden meanwhile shows none of them.
TEST_F(NotificationsTest, AToastThatComesWhileItsPageLoadsIsGivenByTheLoad) {
  const std::string prefix = "emit_to notify notify ";
  for (const bool hidden_meanwhile : {false, true}) {
    SCOPED_TRACE(hidden_meanwhile ? "the window hidden meanwhile" : "the window shown");
    shell.set_page_ready("notify", false);
    shell.clear_calls();
    notify_test(*app, "theisle");
    notify_test(*app, "scum");
    EXPECT_TRUE(emitted(shell).empty()) << "a toast was sent to a page that is not there";
    EXPECT_TRUE(*shell.is_visible("notify"));
    if (hidden_meanwhile) (void)shell.hide("notify");
    shell.set_page_ready("notify", true);
    shell.clear_calls();
    tell_page_its_state(*app, "notify");
    const Calls told = shell.calls();
    if (hidden_meanwhile) {
      EXPECT_TRUE(told.empty());
    } else {
      ASSERT_EQ(told.size(), 2u);
      ASSERT_TRUE(told[0].starts_with(prefix) && told[1].starts_with(prefix));
      EXPECT_EQ(json::parse(told[0].substr(prefix.size()))["game"], "theisle");
      EXPECT_EQ(json::parse(told[1].substr(prefix.size()))["game"], "scum");
    }
    // Given once: the next load of a shown window finds nothing held and hides it.
    (void)shell.show("notify");
    shell.clear_calls();
    tell_page_its_state(*app, "notify");
    EXPECT_EQ(shell.calls(), (Calls{"hide notify"}));
  }
}

TEST_F(NotificationsTest, SettingsCommands) {
  CommandTable table;
  register_notification_commands(table);
  EXPECT_EQ(call(table, "notify_get_settings"),
            json({{"community", true}, {"corner", "top-right"}, {"dnd", false}, {"personal", true},
                  {"seconds", 8}, {"sound", true}, {"system", true}}));
  EXPECT_EQ(call(table, "notify_set_settings", {{"settings", {{"corner", "anywhere"}, {"seconds", 999}}}}), json(nullptr));
  EXPECT_EQ(settings_text(),
            R"({"notify":{"community":true,"corner":"anywhere","dnd":false,"personal":true,"seconds":999,)"
            R"("sound":true,"system":true}})");
  EXPECT_EQ(call(table, "notify_get_settings")->at("corner"), "anywhere");

  // Refused arguments: nothing is saved.
  const std::string before = settings_text();
  for (const json& args : {json::object(), json{{"settings", "on"}}, json{{"settings", {{"dnd", "yes"}}}}}) {
    auto answer = call(table, "notify_set_settings", args);
    ASSERT_FALSE(answer) << args.dump();
    EXPECT_EQ(answer.error().rfind("invalid args `settings` for command `notify_set_settings`: ", 0), 0u)
        << answer.error();
  }
  EXPECT_EQ(settings_text(), before);
  auto bad_game = call(table, "notify_test", {{"game", 5}});
  ASSERT_FALSE(bad_game);
  EXPECT_EQ(bad_game.error().rfind("invalid args `game` for command `notify_test`: ", 0), 0u);
  EXPECT_TRUE(emitted(shell).empty());
}

}  // namespace
}  // namespace zorvik
