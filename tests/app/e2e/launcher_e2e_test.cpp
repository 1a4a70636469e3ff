// The real launcher against the fake community service on loopback, on the X
// display and session bus this test was started with: it creates the five
// windows with only `main` mapped, answers the pages through the bridge, hands
// a second start over to itself, and ends with code 0 when `main` is closed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using zorvik::test::read_file;
using zorvik::test::wait_until;
using zorvik::test::spawn;
using zorvik::test::wait_exit;
using zorvik::test::running;
using zorvik::test::descendants_named;

struct XWin {
  Window id;
  std::string title;
  bool viewable;
};

class X {
 public:
  X() : display_(XOpenDisplay(nullptr)) {
    // A window may go between listing it and asking for its properties.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~X() {
    if (display_) XCloseDisplay(display_);
  }
  Display* display() const { return display_; }

  // The top-level windows of a process, by their _NET_WM_PID.
  std::vector<XWin> windows_of(pid_t pid) {
    std::vector<XWin> out;
    Window root = DefaultRootWindow(display_), parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return out;
    const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
    const Atom name_atom = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    for (unsigned int i = 0; i < count; ++i) {
      auto owner = property(children[i], pid_atom, XA_CARDINAL);
      if (owner.size() < sizeof(long) || *reinterpret_cast<const long*>(owner.data()) != pid) continue;
      std::string title = property(children[i], name_atom, utf8);
      if (title == "zorvik-launcher") continue;  // GDK's client leader, never shown
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display_, children[i], &attributes)) continue;
      out.push_back({children[i], title, attributes.map_state == IsViewable});
    }
    if (children) XFree(children);
    return out;
  }

  std::optional<XWin> find(pid_t pid, const std::string& title) {
    for (auto& w : windows_of(pid))
      if (w.title == title) return w;
    return std::nullopt;
  }

  // What a window manager sends when the member closes a window.
  void request_close(Window w) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &event);
    XFlush(display_);
  }

  // Presses and releases a key, held modifiers first.
  void press(const std::vector<KeySym>& modifiers, KeySym key) {
    for (KeySym m : modifiers) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, m), True, 0);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, 0);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, 0);
    for (KeySym m : modifiers) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, m), False, 0);
    XSync(display_, False);
  }

  // The rectangles of a window's input shape (0: every click passes through
  // it; 1 when it takes them all).
  int input_rectangles(Window w) {
    int count = 0, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display_, w, ShapeInput, &count, &ordering);
    if (rectangles != nullptr) XFree(rectangles);
    return count;
  }

  Window focus() {
    Window w = None;
    int revert = 0;
    XGetInputFocus(display_, &w, &revert);
    return w;
  }
  void focus_root() {
    XSetInputFocus(display_, DefaultRootWindow(display_), RevertToNone, CurrentTime);
    XSync(display_, False);
  }

 private:
  std::string property(Window w, Atom name, Atom type) {
    Atom actual;
    int format;
    unsigned long items, rest;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(display_, w, name, 0, 1024, False, type, &actual, &format, &items, &rest, &data) ==
            Success &&
        data) {
      out.assign(reinterpret_cast<char*>(data), items * (format == 32 ? sizeof(long) : format / 8));
      XFree(data);
    }
    return out;
  }
  Display* display_;
};

class LauncherE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "run through CTest, which gives it a display and a session bus";
    dir = fs::temp_directory_path() / ("zorvik-e2e-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    service = spawn({ZORVIK_FAKE_SERVICE, "--port", "0"}, {}, dir / "service.log");
    ASSERT_GT(service, 0);
    std::smatch match;
    const std::regex listening("listening on (http://127\\.0\\.0\\.1:[0-9]+)");
    ASSERT_TRUE(wait_until(
        [&] {
          static std::string log;
          log = read_file(dir / "service.log");
          return std::regex_search(log, match, listening);
        },
        20s));
    base = match[1];
    std::ofstream(dir / "page.js") << R"js(
      const state = await __ZORVIK__.invoke('get_state');
      const games = await __ZORVIK__.invoke('games_list');
      let unknown = null;
      try { await __ZORVIK__.invoke('get_state ', {}); } catch (e) { unknown = e; }
      return {state, games, unknown, origin: location.origin, title: document.title};
    )js";
    env = {{"HOME", (dir / "home").string()},
           {"XDG_CONFIG_HOME", (dir / "home/.config").string()},
           {"XDG_DATA_HOME", (dir / "home/.local/share").string()},
           {"XDG_CACHE_HOME", (dir / "home/.cache").string()},
           {"ZORVIK_TEST_API_BASE", base},
           {"ZORVIK_TEST_SCRIPT", (dir / "page.js").string()},
           {"ZORVIK_TEST_OUTPUT", (dir / "page.json").string()},
           // Xvfb has no GPU buffers to share with the web processes.
           {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
  }
  void TearDown() override {
    for (pid_t pid : {launcher, service})
      if (pid > 0 && running(pid)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    std::error_code ignored;
    if (!dir.empty() && !HasFailure()) fs::remove_all(dir, ignored);
  }

  fs::path dir;
  std::string base;
  std::map<std::string, std::string> env;
  pid_t service = -1;
  pid_t launcher = -1;
};

TEST_F(LauncherE2E, StartsAnswersHandsOverAndEndsWhenMainCloses) {
  launcher = spawn({ZORVIK_LAUNCHER}, env, dir / "launcher.log");
  ASSERT_GT(launcher, 0);

  // A page of `main` reaches the back end through the bridge.
  ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "page.json"); }, 90s)) << read_file(dir / "launcher.log");
  json page = json::parse(read_file(dir / "page.json"), nullptr, false);
  ASSERT_TRUE(page.contains("result")) << page.dump();
  const json& result = page["result"];
  EXPECT_EQ(result["origin"], "app://localhost");
  EXPECT_EQ(result["state"]["loggedIn"], false);
  EXPECT_EQ(result["state"]["version"], "0.28.0");
  EXPECT_EQ(result["state"]["selectedGame"], "scum");
  EXPECT_EQ(result["games"]["games"][0]["key"], "scum");
  EXPECT_EQ(result["games"]["teasers"], json::array({"gtavi"}));
  EXPECT_EQ(result["unknown"], "Command get_state  not found");

  // Five windows, only `main` mapped.
  X x;
  ASSERT_NE(x.display(), nullptr);
  const std::map<std::string, bool> expected = {
      {"Thalvoren Launcher", true},
      {"Thalvoren · Bản đồ clan", false},
      {"Thalvoren · Điện thoại", false},
      {"Thalvoren · Thông báo", false},
      {"Thalvoren · Bản đồ The Isle", false},
  };
  std::map<std::string, bool> seen;
  wait_until(
      [&] {
        seen.clear();
        for (const auto& w : x.windows_of(launcher)) seen[w.title] = w.viewable;
        return seen == expected;
      },
      20s);
  EXPECT_EQ(seen, expected);
  auto main_window = x.find(launcher, "Thalvoren Launcher");
  ASSERT_TRUE(main_window);

  // A picture of `main` for whoever looks at the run.
  const fs::path shots = fs::path(ZORVIK_BUILD_DIR) / "e2e";
  fs::create_directories(shots);
  std::this_thread::sleep_for(1500ms);  // let the start page draw
  pid_t shot = spawn({"/usr/bin/import", "-window", std::to_string(main_window->id), (shots / "main.png").string()},
                     {}, dir / "import.log");
  ASSERT_EQ(wait_exit(shot, 60s), 0) << read_file(dir / "import.log");
  EXPECT_GT(fs::file_size(shots / "main.png"), 1000u);

  // A second start hands over and ends with 0; the first gives `main` the
  // focus and goes on.
  x.focus_root();
  pid_t second = spawn({ZORVIK_LAUNCHER, "--from-second"}, env, dir / "second.log");
  ASSERT_GT(second, 0);
  EXPECT_EQ(wait_exit(second, 60s), 0) << read_file(dir / "second.log");
  EXPECT_TRUE(running(launcher));
  EXPECT_TRUE(wait_until([&] { return x.focus() == main_window->id; }, 10s));
  std::map<std::string, bool> after;
  for (const auto& w : x.windows_of(launcher)) after[w.title] = w.viewable;
  EXPECT_EQ(after, expected);  // no second set of windows

  // Closing an overlay neither ends the program nor destroys the window (it
  // stays, hidden, for its hotkey to show again); closing `main` ends it, with
  // 0. The shell's own tests show the hide; here a second hand-over after the
  // close request, answered by the same loop, comes before the look.
  auto notify = x.find(launcher, "Thalvoren · Thông báo");
  ASSERT_TRUE(notify);
  x.request_close(notify->id);
  pid_t third = spawn({ZORVIK_LAUNCHER, "--from-third"}, env, dir / "third.log");
  ASSERT_GT(third, 0);
  EXPECT_EQ(wait_exit(third, 60s), 0) << read_file(dir / "third.log");
  EXPECT_TRUE(running(launcher));
  auto still = x.find(launcher, "Thalvoren · Thông báo");
  ASSERT_TRUE(still);
  EXPECT_EQ(still->id, notify->id);
  EXPECT_FALSE(still->viewable);
  x.request_close(main_window->id);
  EXPECT_EQ(wait_exit(launcher, 60s), 0) << read_file(dir / "launcher.log");
  launcher = -1;
}

// The device-code sign-in from the page against the fake service: the verify
// address goes to the link opener, the approval signs the launcher in, and the
// heartbeat that follows brings the account's state to the pages.
TEST_F(LauncherE2E, SignsInFromThePageAndTheHeartbeatFollows) {
  fs::create_directories(dir / "bin");
  std::ofstream(dir / "bin/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir / "opened.txt").string()
                                      << "'\n";
  fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
  env["PATH"] = (dir / "bin").string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  std::ofstream(dir / "page.js", std::ios::trunc) << R"js(
      const states = [];
      await __ZORVIK__.listen('state', e => states.push(e.payload));
      const complete = new Promise(resolve => __ZORVIK__.listen('login-complete', () => resolve(true)));
      const start = await __ZORVIK__.invoke('start_login');
      await complete;
      const signedIn = await __ZORVIK__.invoke('get_state');
      for (let i = 0; i < 600 && !states.some(s => s.heartbeat); i++) await new Promise(r => setTimeout(r, 100));
      const beat = states.find(s => s.heartbeat) || null;
      return {userCode: start.userCode, loggedIn: signedIn.loggedIn,
              account: beat && beat.me && beat.me.user.discordId, heartbeat: beat && beat.heartbeat,
              games: beat && beat.games.map(g => g.key), keys: beat && Object.keys(beat).slice(0, 3)};
    )js";
  launcher = spawn({ZORVIK_LAUNCHER}, env, dir / "launcher.log");
  ASSERT_GT(launcher, 0);
  ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "page.json"); }, 150s)) << read_file(dir / "launcher.log");
  json page = json::parse(read_file(dir / "page.json"), nullptr, false);
  ASSERT_TRUE(page.contains("result")) << page.dump() << read_file(dir / "launcher.log");
  const json& result = page["result"];
  EXPECT_TRUE(result["userCode"].get<std::string>().starts_with("ZRV-")) << result.dump();
  EXPECT_EQ(result["loggedIn"], true);
  EXPECT_EQ(result["account"], "412345678901234567");
  ASSERT_TRUE(result["heartbeat"].is_object()) << result.dump();
  EXPECT_EQ(result["heartbeat"]["allowed"], true);
  EXPECT_EQ(result["games"], json::array({"scum", "theisle"}));
  // The event keeps the snapshot's own key order.
  EXPECT_EQ(result["keys"], json::array({"loggedIn", "me", "heartbeat"}));
  const std::string opened = read_file(dir / "opened.txt");
  EXPECT_NE(opened.find(base + "/verify?login="), std::string::npos) << opened;
}

// The phone overlay's page answers its two ways of being opened: the phone
// hotkey (`phone-hotkey` to the phone window) and the main window's
// `phone-open`. Without a running game the handset refuses and hides itself
// 4 s later, which the window's mapping shows.
TEST_F(LauncherE2E, PhoneWindowOpensFromItsHotkeyAndFromTheMainWindow) {
  // The phone, voice and other switches as a stored policy left them: on.
  fs::create_directories(dir / "home/.config/com.zorvik.launcher");
  std::ofstream(dir / "home/.config/com.zorvik.launcher/settings.json") << R"({"features":{"phone":true,"phoneCalls":true,"voice":true}})";
  // `main` sends `phone-open` when the voice key goes down.
  std::ofstream(dir / "page.js", std::ios::trunc) << R"js(
      await new Promise(resolve => __ZORVIK__.listen('voice-key', e => { if (e.payload === true) resolve(); }));
      await __ZORVIK__.emitTo('phone', 'phone-open');
      return true;
    )js";
  launcher = spawn({ZORVIK_LAUNCHER}, env, dir / "launcher.log");
  ASSERT_GT(launcher, 0);
  X x;
  ASSERT_NE(x.display(), nullptr);
  auto phone_mapped = [&] {
    auto w = x.find(launcher, "Thalvoren · Điện thoại");
    return w && w->viewable;
  };
  ASSERT_TRUE(wait_until([&] { return x.find(launcher, "Thalvoren · Điện thoại").has_value(); }, 90s))
      << read_file(dir / "launcher.log");
  EXPECT_FALSE(phone_mapped());

  // Alt+P until the page has loaded and shows the handset (a press before
  // its listener exists is lost).
  bool shown = false;
  for (int i = 0; i < 60 && !shown; ++i) {
    x.press({XK_Alt_L}, XK_p);
    shown = wait_until(phone_mapped, 2s);
  }
  ASSERT_TRUE(shown) << read_file(dir / "launcher.log");
  // The game does not run: refused, hidden again.
  EXPECT_TRUE(wait_until([&] { return !phone_mapped(); }, 20s));

  // The voice key makes `main` send `phone-open`.
  bool sent = false;
  for (int i = 0; i < 30 && !sent; ++i) {
    x.press({XK_Alt_L}, XK_v);
    sent = wait_until([&] { return fs::exists(dir / "page.json"); }, 1s);
  }
  ASSERT_TRUE(sent) << read_file(dir / "launcher.log");
  json page = json::parse(read_file(dir / "page.json"), nullptr, false);
  EXPECT_EQ(page, (json{{"result", true}})) << page.dump();
  EXPECT_TRUE(wait_until(phone_mapped, 10s));
  EXPECT_TRUE(wait_until([&] { return !phone_mapped(); }, 20s));
}

// The launcher's web process killed again and again, as the kernel or a crash
// of its graphics library would end it: the pages load again each time (after
// 0, 1, 4 and 16 s), and the fifth end within two minutes stops the launcher
// with its error text and code instead of leaving grey windows that cannot be
// closed.
TEST_F(LauncherE2E, AWebProcessThatKeepsEndingStopsTheLauncherWithItsText) {
  env["ZORVIK_TEST_TRACE"] = (dir / "trace.txt").string();
  launcher = spawn({ZORVIK_LAUNCHER}, env, dir / "launcher.log");
  ASSERT_GT(launcher, 0);
  ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "page.json"); }, 90s)) << read_file(dir / "launcher.log");
  auto marks = [&](const std::string& mark) {
    std::istringstream lines(read_file(dir / "trace.txt"));
    int count = 0;
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with(mark + " ")) ++count;
    return count;
  };
  for (int end = 1; end <= 5; ++end) {
    SCOPED_TRACE(end);
    // main's page has loaded again (the first time: at the start), and the
    // launcher runs on.
    ASSERT_TRUE(wait_until([&] { return marks("loaded:main") >= end; }, 60s)) << read_file(dir / "trace.txt");
    ASSERT_TRUE(running(launcher)) << read_file(dir / "launcher.log");
    std::vector<pid_t> web = descendants_named(launcher, "WebKitWebProces");
    ASSERT_EQ(web.size(), 1u) << "the five pages run in one web process";
    kill(web[0], SIGKILL);
  }
  EXPECT_EQ(wait_exit(launcher, 60s), 101) << read_file(dir / "launcher.log");
  launcher = -1;
  EXPECT_EQ(marks("process-ended:main"), 5);
  EXPECT_EQ(marks("reload:main"), 4);
  EXPECT_EQ(marks("reload-paused"), 3);
  EXPECT_NE(read_file(dir / "launcher.log")
                .find("error while running the launcher: the web process of the windows' pages ended 5 times within "
                      "120 s (the last time it crashed or was killed)"),
            std::string::npos)
      << read_file(dir / "launcher.log");
}

// The island overlay in its edit mode (asked by main's page), then the web
// process killed: main's page and the overlay's, loaded again from nothing, are
// told of the edit mode ("Xong" on main's button, the overlay's edit bar), and
// the overlay takes the clicks its edit mode asks for once its page is back.
TEST_F(LauncherE2E, PagesLoadedAgainAfterTheWebProcessEndedAreToldTheEditMode) {
  env["ZORVIK_TEST_TRACE"] = (dir / "trace.txt").string();
  env["ZORVIK_TEST_RELOAD_SCRIPT"] = (dir / "again.js").string();
  std::ofstream(dir / "page.js", std::ios::trunc) << R"js(
      await __ZORVIK__.invoke('isle_hud_edit', {on: true});
      return document.getElementById('ihud-edit').textContent;
    )js";
  // Each page loaded again: what it shows of the edit mode once told (the
  // load may be reported before the page's scripts ran; the wait's bound is
  // only a guard).
  std::ofstream(dir / "again.js") << R"js(
      const label = __ZORVIK__.currentWindow().label;
      const seen = () => {
        if (document.readyState !== 'complete') return null;
        if (label === 'main') return document.getElementById('ihud-edit').textContent;
        if (label === 'islehud')
          return document.body.classList.contains('editing') && !document.getElementById('edit-bar').hidden;
        return label;
      };
      const wanted = label === 'main' ? 'Xong' : label === 'islehud' ? true : label;
      for (let i = 0; i < 1200 && seen() !== wanted; ++i) await new Promise((r) => setTimeout(r, 50));
      return seen();
    )js";
  launcher = spawn({ZORVIK_LAUNCHER}, env, dir / "launcher.log");
  ASSERT_GT(launcher, 0);
  auto marked = [&](const std::string& mark) {
    std::istringstream lines(read_file(dir / "trace.txt"));
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with(mark + " ")) return true;
    return false;
  };
  ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "page.json") && marked("loaded:islehud"); }, 90s))
      << read_file(dir / "launcher.log");
  EXPECT_EQ(json::parse(read_file(dir / "page.json"), nullptr, false), (json{{"result", "Xong"}}));
  X x;
  ASSERT_NE(x.display(), nullptr);
  const auto overlay = x.find(launcher, "Thalvoren · Bản đồ The Isle");
  ASSERT_TRUE(overlay && overlay->viewable);
  // Its page has loaded: in edit mode it takes the clicks.
  EXPECT_TRUE(wait_until([&] { return x.input_rectangles(overlay->id) == 1; }, 60s))
      << "the overlay in edit mode lets clicks through";

  std::vector<pid_t> web = descendants_named(launcher, "WebKitWebProces");
  ASSERT_EQ(web.size(), 1u);
  kill(web[0], SIGKILL);
  const fs::path main_again = dir / "page.json.main.again", overlay_again = dir / "page.json.islehud.again";
  ASSERT_TRUE(wait_until([&] { return fs::exists(main_again) && fs::exists(overlay_again); }, 90s))
      << read_file(dir / "launcher.log") << read_file(dir / "trace.txt");
  EXPECT_EQ(json::parse(read_file(main_again), nullptr, false), (json{{"result", "Xong"}}))
      << "main's page loaded again does not know of the edit mode";
  EXPECT_EQ(json::parse(read_file(overlay_again), nullptr, false), (json{{"result", true}}))
      << "the overlay's page loaded again does not know of its edit mode";
  EXPECT_TRUE(x.find(launcher, "Thalvoren · Bản đồ The Isle")->viewable);
  EXPECT_EQ(x.input_rectangles(overlay->id), 1) << "the overlay in edit mode lets clicks through after its reload";
}

}  // namespace
