// What both window shells share: the address policy, the page bridge's
// messages and answers, the order the pages load in, and how often the
// process that runs the pages may end.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "app/shell/bridge_protocol.h"
#include "app/shell/held_pages.h"
#include "app/shell/page_policy.h"
#include "app/shell/process_ends.h"

namespace zorvik {
namespace {

using nlohmann::json;

constexpr AppOrigin kApp{"app", "localhost"};
constexpr AppOrigin kWeb{"https", "app.localhost"};

TEST(PagePolicy, NavigationsStayOnTheOriginAndWebAddressesGoToTheOpener) {
  struct Case {
    AppOrigin origin;
    std::string uri;
    bool new_window, allow, open;
  };
  const Case cases[] = {
      {kApp, "app://localhost/index.html", false, true, false},
      {kApp, "APP://localhost/map.html?x=1#y", false, true, false},
      {kApp, "app://localhost:8080/", false, false, false},  // another origin of the scheme
      {kApp, "app://localhost/index.html", true, false, false},  // never a new window
      {kApp, "app://evil.example/index.html", false, false, false},
      {kApp, "https://example.org/tin-tuc", false, false, true},
      {kApp, "https://example.org/tin-tuc", true, false, true},
      {kApp, "http://example.org/map", false, false, true},
      {kApp, "mailto:admin@example.org", false, false, true},
      {kApp, "tel:+84123", false, false, true},
      {kApp, "file:///etc/passwd", false, false, false},
      {kApp, "javascript:alert(1)", false, false, false},
      {kApp, "about:blank", false, false, false},
      {kApp, "", false, false, false},
      {kApp, "not an address", false, false, false},
      {kWeb, "https://app.localhost/phone.html", false, true, false},
      {kWeb, "https://user@app.localhost/phone.html", false, true, false},
      {kWeb, "https://app.localhost.example.org/", false, false, true},
      {kWeb, "http://app.localhost/", false, false, true},
      {kWeb, "app://localhost/index.html", false, false, false},
      {kWeb, "https://app.localhost:443/map.html", false, true, false},
      {kWeb, "https://app.localhost:8443/", false, false, true},  // a local server's, not ours
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const NavigationDecision d = decide_navigation(c.origin, c.uri, c.new_window);
    EXPECT_EQ(d.allow, c.allow);
    EXPECT_EQ(d.open, c.open);
  }
  EXPECT_EQ(page_uri(kWeb, WindowSpec{.label = "map", .page = "map.html"}), "https://app.localhost/map.html");
  EXPECT_EQ(page_uri(kApp, WindowSpec{.label = "main", .page = "index.html"}), "app://localhost/index.html");
}

// Messages, permissions and events go only to pages of the origin itself:
// its scheme, its host and its port (the scheme's default, written or not).
TEST(PagePolicy, TheOwnOriginIsSchemeHostAndPort) {
  struct Case {
    AppOrigin origin;
    std::string uri;
    bool own;
  };
  const Case cases[] = {
      {kWeb, "https://app.localhost/index.html", true},
      {kWeb, "https://app.localhost", true},
      {kWeb, "https://app.localhost:443/phone.html", true},
      {kWeb, "https://app.localhost:0443/", true},
      {kWeb, "https://app.localhost:/", true},  // an empty port is none
      {kWeb, "HTTPS://APP.LOCALHOST/map.html", true},
      {kWeb, "https://user:pw@app.localhost/", true},
      {kWeb, "https://app.localhost:8443/", false},
      {kWeb, "https://app.localhost:80/", false},
      {kWeb, "https://app.localhost:444/", false},
      {kWeb, "https://app.localhost:65536/", false},  // not a port
      {kWeb, "https://app.localhost:443x/", false},
      {kWeb, "https://app.localhost:-443/", false},
      {kWeb, "https://app.localhost:4430000000000000000443/", false},
      {kWeb, "http://app.localhost/", false},
      {kWeb, "http://app.localhost:443/", false},
      {kWeb, "wss://app.localhost/", false},
      {kWeb, "app://app.localhost/", false},
      {kWeb, "https://app.localhost.evil.example/", false},
      {kWeb, "https://app.localhost./", false},
      {kWeb, "https://evil-app.localhost/", false},
      {kWeb, "https://xapp.localhost/", false},
      {kWeb, "https://localhost/", false},
      {kWeb, "https://app.localhost@evil.example/", false},
      {kWeb, "https://app.localhost:443@evil.example/", false},
      {kWeb, "https://evil.example\\@app.localhost/", false},  // the authority ends at the backslash
      {kWeb, "https://evil.example:pw@app.localhost:8443/", false},
      {kWeb, "https://[::1]:443/", false},
      {kWeb, "", false},
      {kApp, "app://localhost/index.html", true},
      {kApp, "APP://localhost/notify.html", true},
      {kApp, "app://localhost:/", true},
      {kApp, "app://localhost:80/", false},  // the scheme has no default port: any port is another origin
      {kApp, "app://localhost:443/", false},
      {kApp, "app://localhost:0/", false},
      {kApp, "app://localhost.evil/", false},
      {kApp, "app://localhost@evil/", false},
      {kApp, "app://evil@localhost:8080/", false},
      {kApp, "https://localhost/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(is_app_origin(c.origin, c.uri), c.own);
  }
}

TEST(PagePolicy, AddressPartsKeepThePortUnlessItIsTheSchemesDefault) {
  struct Case {
    std::string uri;
    std::optional<UriParts> parts;
  };
  const Case cases[] = {
      {"https://App.Localhost:8443/x", UriParts{"https", "app.localhost", 8443}},
      {"https://app.localhost:443/x", UriParts{"https", "app.localhost", std::nullopt}},
      {"http://example.org:80/", UriParts{"http", "example.org", std::nullopt}},
      {"http://example.org:443/", UriParts{"http", "example.org", 443}},
      {"ws://example.org:8080", UriParts{"ws", "example.org", 8080}},
      {"app://Localhost:1/", UriParts{"app", "Localhost", 1}},
      {"https://[::1]:8443/", UriParts{"https", "[::1]", 8443}},
      {"https://[::1]/", UriParts{"https", "[::1]", std::nullopt}},
      {"mailto:admin@example.org", UriParts{"mailto", "", std::nullopt}},
      {"https://[::1/", std::nullopt},
      {"https://[::1]x/", std::nullopt},
      {"https://example.org:http/", std::nullopt},
      {"https://example.org:99999/", std::nullopt},
      {"no scheme", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto parts = parse_uri(c.uri);
    ASSERT_EQ(parts.has_value(), c.parts.has_value());
    if (!parts) continue;
    EXPECT_EQ(parts->scheme, c.parts->scheme);
    EXPECT_EQ(parts->host, c.parts->host);
    EXPECT_EQ(parts->port, c.parts->port);
  }
}

TEST(PagePolicy, OnlyTheOwnPagesGetCaptureAndTheDeviceList) {
  EXPECT_TRUE(page_permission_allowed(true, PagePermission::MediaCapture));
  EXPECT_TRUE(page_permission_allowed(true, PagePermission::MediaDeviceList));
  EXPECT_FALSE(page_permission_allowed(true, PagePermission::Other));
  EXPECT_FALSE(page_permission_allowed(false, PagePermission::MediaCapture));
  EXPECT_FALSE(page_permission_allowed(false, PagePermission::MediaDeviceList));
}

TEST(HeldPages, TheFirstAndVisibleWindowsLoadAtOnceTheHiddenOnesAfterInTableOrder) {
  HeldPages held;
  EXPECT_TRUE(held.load_now(WindowSpec{.label = "main", .visible = true}));
  EXPECT_FALSE(held.load_now(WindowSpec{.label = "map"}));
  EXPECT_TRUE(held.load_now(WindowSpec{.label = "phone", .visible = true}));
  EXPECT_FALSE(held.load_now(WindowSpec{.label = "notify"}));
  EXPECT_FALSE(held.load_now(WindowSpec{.label = "islehud"}));
  EXPECT_TRUE(held.is_first("main"));
  EXPECT_FALSE(held.is_first("map"));
  EXPECT_TRUE(held.any_held());
  EXPECT_EQ(held.release(), (std::vector<std::string>{"map", "notify", "islehud"}));
  EXPECT_FALSE(held.any_held());
  EXPECT_TRUE(held.release().empty());
  // A first window that is hidden still loads at once.
  HeldPages hidden;
  EXPECT_TRUE(hidden.load_now(WindowSpec{.label = "map"}));
  EXPECT_FALSE(hidden.load_now(WindowSpec{.label = "notify"}));
}

// Each end of the pages' process, at a time the test chooses: the pause
// before the pages load again, or the stop (none).
TEST(ProcessEnds, EachEndCountsTheFifthWithinTwoMinutesStops) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    const char* what;
    std::vector<seconds> at;  // the ends, from a start the test chooses
    std::vector<std::optional<milliseconds>> pauses;
  };
  const auto stop = std::optional<milliseconds>();
  const Case cases[] = {
      {"one end loads again at once", {seconds(0)}, {milliseconds(0)}},
      {"ends in a row: at once, 1 s, 4 s, 16 s, then the stop",
       {seconds(0), seconds(1), seconds(6), seconds(30), seconds(60)},
       {milliseconds(0), milliseconds(1000), milliseconds(4000), milliseconds(16000), stop}},
      {"ends two minutes apart never stop",
       {seconds(0), seconds(120), seconds(240), seconds(360), seconds(480), seconds(600)},
       {milliseconds(0), milliseconds(0), milliseconds(0), milliseconds(0), milliseconds(0), milliseconds(0)}},
      {"the window slides: the first end is forgotten at 120 s",
       {seconds(0), seconds(30), seconds(60), seconds(90), seconds(120), seconds(121)},
       {milliseconds(0), milliseconds(1000), milliseconds(4000), milliseconds(16000), milliseconds(16000), stop}},
      {"ends at the same moment count each",
       {seconds(5), seconds(5), seconds(5), seconds(5), seconds(5)},
       {milliseconds(0), milliseconds(1000), milliseconds(4000), milliseconds(16000), stop}},
  };
  const ProcessEnds::Time start{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessEnds ends;
    std::vector<std::optional<milliseconds>> pauses;
    for (seconds at : c.at) pauses.push_back(ends.ended(start + at));
    EXPECT_EQ(pauses, c.pauses);
  }
  // The pause is held at its largest, and the stop's text says how often,
  // within how long and how the process ended the last time.
  ProcessEnds many(ProcessEndLimits{.ends = 8});
  std::vector<std::optional<milliseconds>> pauses;
  for (int i = 0; i < 8; ++i) pauses.push_back(many.ended(start + seconds(i)));
  EXPECT_EQ(pauses, (std::vector<std::optional<milliseconds>>{milliseconds(0), milliseconds(1000), milliseconds(4000),
                                                              milliseconds(16000), milliseconds(16000),
                                                              milliseconds(16000), milliseconds(16000), stop}));
  EXPECT_EQ(many.count(), 8);
  EXPECT_EQ(many.gave_up("the web process", "it crashed"),
            "the web process ended 8 times within 120 s (the last time it crashed)");
  EXPECT_EQ(ProcessEnds().gave_up("the web process", ""), "the web process ended 5 times within 120 s");
}

// A shell that records the window operations the bridge asked for.
class RecordingShell final : public Shell {
 public:
  std::vector<std::string> ops;
  std::vector<std::function<void()>> posted;
  std::vector<std::tuple<std::string, std::string, std::string>> sent;  // label, event, payload
  bool loop_thread = true;

  void emit(std::string_view, std::string_view) override {}
  void emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    sent.emplace_back(label, event, payload);
  }
  void post(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
  bool on_loop_thread() const override { return loop_thread; }
  void exit(int) override {}
  bool has_window(std::string_view) override { return true; }
  ShellResult<> op(std::string name) {
    ops.push_back(std::move(name));
    return {};
  }
  ShellResult<> show(std::string_view) override { return op("show"); }
  ShellResult<> hide(std::string_view) override { return op("hide"); }
  ShellResult<> set_focus(std::string_view) override { return op("set_focus"); }
  ShellResult<> set_focusable(std::string_view, bool) override { return op("set_focusable"); }
  ShellResult<> set_ignore_cursor_events(std::string_view, bool) override { return op("set_ignore_cursor_events"); }
  ShellResult<> set_always_on_top(std::string_view, bool) override { return op("set_always_on_top"); }
  ShellResult<> set_size_logical(std::string_view, double, double) override { return op("set_size_logical"); }
  ShellResult<> set_size_physical(std::string_view, uint32_t, uint32_t) override { return op("set_size_physical"); }
  ShellResult<> set_position(std::string_view, int32_t, int32_t) override { return op("set_position"); }
  ShellResult<> maximize(std::string_view) override { return op("maximize"); }
  ShellResult<> unmaximize(std::string_view) override { return op("unmaximize"); }
  ShellResult<> toggle_maximize(std::string_view) override { return op("toggle_maximize"); }
  ShellResult<> minimize(std::string_view) override { return std::unexpected(ShellError{"cannot minimize"}); }
  ShellResult<> close(std::string_view) override { return op("close"); }
  ShellResult<> request_user_attention(std::string_view, AttentionKind kind) override {
    return op(kind == AttentionKind::Critical ? "attention:critical" : "attention:informational");
  }
  ShellResult<> set_zoom(std::string_view, double) override { return op("set_zoom"); }
  ShellResult<bool> is_visible(std::string_view) override { return true; }
  bool page_ready(std::string_view) override { return true; }
  ShellResult<bool> is_minimized(std::string_view) override { return false; }
  ShellResult<bool> is_maximized(std::string_view) override { return false; }
  ShellResult<bool> is_focused(std::string_view) override { return false; }
  ShellResult<std::optional<Monitor>> current_monitor(std::string_view) override { return std::optional<Monitor>(); }
  ShellResult<std::optional<Monitor>> primary_monitor(std::string_view) override { return std::optional<Monitor>(); }
};

struct BridgeFixture : ::testing::Test {
  RecordingShell shell;
  ShellHandlers handlers;
  std::vector<std::string> answers;
  std::vector<std::pair<std::string, std::string>> calls;  // name, window
  bool dragged = false;
  bool alive = true;

  void SetUp() override {
    handlers.command = [this](Call call) {
      calls.emplace_back(call.name, call.window);
      if (call.name == "echo") {
        call.respond(call.args);
        return true;
      }
      if (call.name == "bytes") {
        call.respond(json::binary({0x00, 0xff, 0x7b}));
        return true;
      }
      if (call.name == "twice") {
        call.respond(json("first"));
        call.respond(json("second"));
        return true;
      }
      if (call.name == "fail") {
        call.respond(std::unexpected(std::string("Trang không hợp lệ")));
        return true;
      }
      return false;
    };
  }

  void send(const std::string& text, const std::string& label = "phone") {
    PageMessageContext context{.shell = shell,
                               .handlers = handlers,
                               .label = label,
                               .answer = [this](const std::string& reply) { answers.push_back(reply); },
                               .start_dragging = [this] { dragged = true; },
                               .window_alive = [this] { return alive; }};
    handle_page_message(context, parse_page_message(text));
  }
};

TEST_F(BridgeFixture, CommandsAreCalledWithTheirWindowAndAnsweredOnce) {
  send(R"({"kind":"invoke","name":"echo","args":{"game":"scum","n":7}})", "map");
  send(R"({"kind":"invoke","name":"echo"})");
  send(R"({"kind":"invoke","name":"fail","args":{}})");
  send(R"({"kind":"invoke","name":"Echo","args":{}})");
  send(R"({"kind":"invoke","name":7})");
  send(R"({"kind":"invoke","name":"twice"})");
  send(R"({"kind":"invoke","name":"bytes"})");
  EXPECT_EQ(answers, (std::vector<std::string>{
                         R"({"ok":true,"value":{"game":"scum","n":7}})",
                         R"({"ok":true,"value":{}})",
                         R"({"error":"Trang không hợp lệ","ok":false})",
                         R"({"error":"Command Echo not found","ok":false})",
                         R"({"error":"Command  not found","ok":false})",
                         R"({"ok":true,"value":"first"})",
                         R"({"ok":true,"bytes":"AP97"})",
                     }));
  EXPECT_EQ(calls.front(), (std::pair<std::string, std::string>{"echo", "map"}));
  EXPECT_EQ(calls.back(), (std::pair<std::string, std::string>{"bytes", "phone"}));
}

TEST_F(BridgeFixture, AnAnswerFromAnotherThreadIsPostedToTheLoop) {
  shell.loop_thread = false;
  send(R"({"kind":"invoke","name":"echo","args":[1]})");
  EXPECT_TRUE(answers.empty());
  ASSERT_EQ(shell.posted.size(), 1u);
  shell.posted.front()();
  EXPECT_EQ(answers, (std::vector<std::string>{R"({"ok":true,"value":[1]})"}));
}

TEST_F(BridgeFixture, EventsGoToOneWindowAndOnlyThePagesOwnWindowOpsAreCarriedOut) {
  send(R"({"kind":"event","op":"emit_to","target":"phone","event":"phone-open","payload":null})", "main");
  send(R"({"kind":"event","op":"emit_to","target":"phone","event":"x","payload":{"b":1,"a":2}})", "main");
  send(R"({"kind":"event","op":"emit_to","target":3,"event":"x"})", "main");
  send(R"({"kind":"window","op":"toggle_maximize","value":null})");
  send(R"({"kind":"window","op":"internal_toggle_maximize","value":null})");
  send(R"({"kind":"window","op":"request_user_attention","value":1})");
  send(R"({"kind":"window","op":"request_user_attention","value":2})");
  send(R"({"kind":"window","op":"minimize","value":null})");
  send(R"({"kind":"window","op":"start_dragging","value":null})");
  for (const char* refused : {"set_always_on_top", "set_ignore_cursor_events", "set_position", "maximize", ""})
    send(std::string(R"({"kind":"window","op":")") + refused + R"(","value":false})");
  send(R"({"kind":"plugin","module":"opener","op":"open_url","args":["https://example.org/"]})");
  send(R"({"kind":"plugin","module":"global-shortcut","op":"register","args":["Ctrl+M"]})");
  EXPECT_EQ(shell.sent, (std::vector<std::tuple<std::string, std::string, std::string>>{
                            {"phone", "phone-open", "null"}, {"phone", "x", R"({"a":2,"b":1})"}}));
  EXPECT_EQ(shell.ops, (std::vector<std::string>{"toggle_maximize", "toggle_maximize", "attention:critical",
                                                 "attention:informational"}));
  EXPECT_TRUE(dragged);
  const std::string ok = R"({"ok":true,"value":null})", refused = R"({"error":"not allowed","ok":false})";
  EXPECT_EQ(answers, (std::vector<std::string>{ok, ok, R"({"error":"invalid message","ok":false})", ok, ok, ok, ok,
                                               R"({"error":"cannot minimize","ok":false})", ok, refused, refused,
                                               refused, refused, refused, refused, refused}));
}

TEST_F(BridgeFixture, AMessageThatIsNoObjectOrTooDeepIsRefusedAndAClosedWindowGetsNoAnswer) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "[";
  for (int i = 0; i < 5000; ++i) deep += "]";
  send(R"({"kind":"invoke","name":"echo","args":)" + deep + "}");
  send("[1,2]");
  send("not json");
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(answers, std::vector<std::string>(3, R"({"error":"invalid message","ok":false})"));
  answers.clear();
  alive = false;  // the page closed its own window
  send(R"({"kind":"window","op":"close","value":null})");
  EXPECT_EQ(shell.ops, (std::vector<std::string>{"close"}));
  EXPECT_TRUE(answers.empty());
}

TEST(BridgeProtocol, EventsReachThePageAsDataNeverAsScript) {
  EXPECT_EQ(bridge_event_message("state", R"({"loggedIn":false,"me":null})"),
            R"({"kind":"event","event":"state","payload":{"loggedIn":false,"me":null}})");
  EXPECT_EQ(bridge_event_script("state", R"({"a":"</script>"})"),
            R"(window.__ZORVIK_DISPATCH__&&window.__ZORVIK_DISPATCH__("state",JSON.parse("{\"a\":\"</script>\"}")))");
  const std::string source = bridge_source_for("phone");
  EXPECT_NE(source.find(R"(const label = "phone";)"), std::string::npos);
  EXPECT_EQ(source.find("__ZORVIK_WINDOW_LABEL__"), std::string::npos);
  // The pages are told whether they are drawn in software; by default not.
  EXPECT_NE(source.find("const softwareDrawing = false;"), std::string::npos);
  EXPECT_NE(bridge_source_for("main", true).find("const softwareDrawing = true;"), std::string::npos);
  EXPECT_EQ(bridge_source_for("main", true).find("__ZORVIK_SOFTWARE_DRAWING__"), std::string::npos);
  EXPECT_EQ(no_window("nope").text(), "window not found: nope");
}

}  // namespace
}  // namespace zorvik
