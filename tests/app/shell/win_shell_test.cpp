// The Windows window shell under wine, with a fake web view: the five windows
// of the configuration and their styles, the window operations, the loop and
// post(), the order the pages load in, the bridge's messages and the rules
// that keep the windows on the application's origin, the single-instance
// hand-over between two processes, the first size at each scale, the close of
// an overlay and the end of the Windows session.
#include "app/shell/win/win_shell.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "app/shell/config.h"
#include "app/shell/win/win_shell_impl.h"
#include "fake_web_view.h"
#include "platform/instance_channel.h"
#include "platform/unicode.h"

namespace zorvik {
namespace {

using nlohmann::json;
using testing_support::FakeView;
using testing_support::FakeViews;
namespace fs = std::filesystem;

constexpr const char* kOrigin = "https://app.localhost";
const std::vector<std::string> kLabels = {"main", "map", "phone", "notify", "islehud"};

// Runs the thread's messages until `done` holds or the limit passes. A quit
// request seen on the way is left for the shell's loop.
bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return done();
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    } else {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
  }
  return true;
}

std::string config_page(const std::string& label) { return label == "main" ? "index.html" : label + ".html"; }

// True when another thread is told it is not the loop thread.
bool on_thread_false(WinShell& shell) {
  bool answer = true;
  std::thread([&] { answer = shell.on_loop_thread(); }).join();
  return !answer && shell.on_loop_thread();
}

// Neither the single-instance name nor the channel a second start hands over
// on is held for the test shell's application id.
bool instance_name_is_free(DWORD pid) {
  const std::wstring id = L"com.zorvik.launcher.wintest." + std::to_wstring(pid);
  if (platform::send_instance_message("com.zorvik.launcher.wintest." + std::to_string(pid) + ".instance",
                                      win_shell::kHandOverTag, "{}", std::chrono::seconds(5)) !=
      platform::InstanceAnswer::NoReceiver)
    return false;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + id + L".instance").c_str());
  const bool existed = mutex == nullptr || GetLastError() == ERROR_ALREADY_EXISTS;
  if (mutex != nullptr) CloseHandle(mutex);
  return !existed;
}

class WinShellTest : public ::testing::Test {
 protected:
  // Starts the shell with the real configuration and the fake web view;
  // `scenario` runs on the loop after setup, then the shell ends.
  std::expected<int, std::string> run(std::function<void()> scenario, bool load_pages = true) {
    auto config = build_app_config();
    if (!config) return std::unexpected(config.error());
    WinShell::Options options;
    options.application_id = "com.zorvik.launcher.wintest." + std::to_string(GetCurrentProcessId());
    options.data_dir = "C:\\zorvik-test-data";
    options.held_pages_limit = held_limit;
    options.web_view_limit = web_view_limit;
    options.web_views = views;
    options.recovery = recovery;
    options.page_loaded = [this](const std::string& label) { loaded.push_back(label); };
    options.mark = [this](std::string_view m) { marks.emplace_back(m); };
    ShellHandlers handlers;
    handlers.open_link = [this](const std::string& url) { opened.push_back(url); };
    handlers.command = [this](Call call) {
      calls.push_back({call.name, call.window});
      if (call.name == "echo") {
        call.respond(call.args);
        return true;
      }
      if (call.name == "held") {  // answered when the test lets it go
        held.push_back(call.respond);
        return true;
      }
      if (call.name == "later") {  // answered from another thread, twice
        std::thread([respond = call.respond] {
          respond(json{{"from", "worker"}});
          respond(json{{"from", "second answer"}});
        }).detach();
        return true;
      }
      return false;
    };
    handlers.window_event = [this](const std::string& label, const WindowEvent& e) {
      events.emplace_back(label, e.kind == WindowEventKind::Destroyed        ? "destroyed"
                                 : e.kind == WindowEventKind::CloseRequested ? "close-requested"
                                 : e.focused                                 ? "focus-in"
                                                                             : "focus-out");
      if (label == "main" && e.kind == WindowEventKind::Destroyed) shell->exit(0);
    };
    handlers.second_instance = [this](std::vector<std::string> args, std::string cwd) {
      handed.push_back({std::move(args), std::move(cwd)});
    };
    handlers.session_end = [this] {
      session_end_saw_windows = shell->window_labels();
      ++session_ends;
    };
    handlers.setup = [this, scenario, load_pages] {
      setup_ran = true;
      if (load_pages) {
        view("main")->finish_load();
        for (const auto& label : kLabels)
          if (label != "main") view(label)->finish_load();
      }
      scenario();
      if (exit_after && shell->has_window("main")) shell->exit(0);
    };
    shell = std::make_unique<WinShell>(options, handlers);
    auto code = shell->run(*config, {"win_shell_tests"});
    return code;
  }

  HWND hwnd(const std::string& label) { return static_cast<HWND>(shell->native_window(label)); }
  FakeView* view(const std::string& label) { return static_cast<FakeView*>(shell->web_view(label)); }
  RECT window_rect(const std::string& label) {
    RECT r{};
    GetWindowRect(hwnd(label), &r);
    return r;
  }
  static std::pair<int, int> size_of(const RECT& r) { return {r.right - r.left, r.bottom - r.top}; }

  std::shared_ptr<FakeViews> views = std::make_shared<FakeViews>();
  std::chrono::milliseconds held_limit = std::chrono::minutes(10);
  std::chrono::milliseconds web_view_limit = std::chrono::minutes(10);
  // The program's counts with short pauses.
  WebViewRecoveryLimits recovery = [] {
    WebViewRecoveryLimits r;
    r.browser_pause = r.browser_pause_max = r.view_pause = r.folder_pause = r.folder_pause_max =
        std::chrono::milliseconds(10);
    return r;
  }();
  std::unique_ptr<WinShell> shell;
  bool setup_ran = false;
  bool exit_after = true;
  std::vector<std::string> loaded, marks, opened;
  std::vector<std::pair<std::string, std::string>> calls, events;
  std::vector<std::function<void(CommandResult)>> held;  // the "held" calls' answers
  std::vector<std::pair<std::vector<std::string>, std::string>> handed;
  int session_ends = 0;
  std::vector<std::string> session_end_saw_windows{"not called"};
};

RECT work_area() {
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return area;
}

TEST_F(WinShellTest, CreatesTheFiveWindowsOfTheTableWithTheirStyles) {
  auto code = run([&] {
    std::vector<std::string> created;
    for (const auto& m : marks)
      if (m.starts_with("window:")) created.push_back(m.substr(7));
    EXPECT_EQ(created, kLabels);
    EXPECT_EQ(shell->window_labels(), (std::vector<std::string>{"islehud", "main", "map", "notify", "phone"}));
    struct Row {
      std::string label, title;
      int width, height;
      bool resizable, visible, maximized, taskbar, topmost, activates_on_click, transparent;
    };
    const Row rows[] = {
        {"main", "Thalvoren Launcher", 1200, 740, true, true, false, true, false, true, false},
        {"map", "Thalvoren · Bản đồ clan", 800, 600, false, false, true, false, true, true, true},
        {"phone", "Thalvoren · Điện thoại", 300, 580, false, false, false, false, true, true, true},
        {"notify", "Thalvoren · Thông báo", 380, 460, false, false, false, false, true, false, true},
        {"islehud", "Thalvoren · Bản đồ The Isle", 800, 600, false, false, true, false, true, false, true},
    };
    const RECT area = work_area();
    for (const Row& row : rows) {
      SCOPED_TRACE(row.label);
      HWND w = hwnd(row.label);
      ASSERT_NE(w, nullptr);
      wchar_t title[128] = {};
      GetWindowTextW(w, title, 128);
      const auto expected_title = platform::unicode::utf8_to_utf16(row.title);
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(title)), *expected_title);
      const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
      const LONG_PTR ex = GetWindowLongPtrW(w, GWL_EXSTYLE);
      EXPECT_EQ(IsWindowVisible(w) != 0, row.visible);
      EXPECT_EQ(*shell->is_visible(row.label), row.visible);
      EXPECT_EQ(IsZoomed(w) != 0, row.maximized);
      // Only `main` has resize edges (and the captioned frame DWM draws a
      // shadow around); no window shows a frame or title bar: the client area
      // is the whole window.
      EXPECT_EQ((style & WS_THICKFRAME) != 0, row.resizable);
      EXPECT_EQ((style & WS_CAPTION) == WS_CAPTION, row.resizable);
      EXPECT_EQ((style & WS_POPUP) != 0, !row.resizable);
      RECT client{}, outer{};
      GetClientRect(w, &client);
      GetWindowRect(w, &outer);
      EXPECT_EQ(size_of(client), size_of(outer));
      // The taskbar lists only `main`; the overlays stay on top.
      EXPECT_EQ((ex & WS_EX_TOOLWINDOW) == 0, row.taskbar);
      EXPECT_EQ((ex & WS_EX_APPWINDOW) != 0, row.taskbar);
      EXPECT_EQ((ex & WS_EX_TOPMOST) != 0, row.topmost);
      // A click into notify or islehud leaves the game active.
      EXPECT_EQ((ex & WS_EX_NOACTIVATE) == 0, row.activates_on_click);
      const LRESULT activation = SendMessageW(w, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(w),
                                              MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
      EXPECT_EQ(activation == MA_NOACTIVATE, !row.activates_on_click);
      // The game shows through where a page draws nothing: the overlay
      // background is black (no alpha under DWM) and the view draws none.
      const auto brush = reinterpret_cast<HBRUSH>(GetClassLongPtrW(w, GCLP_HBRBACKGROUND));
      EXPECT_EQ(brush == GetStockObject(BLACK_BRUSH), row.transparent);
      EXPECT_EQ(view(row.label)->transparent, row.transparent);
      // The icon of the program's resources.
      EXPECT_NE(SendMessageW(w, WM_GETICON, ICON_BIG, 0), 0);
      EXPECT_NE(SendMessageW(w, WM_GETICON, ICON_SMALL, 0), 0);
      // Sizes at 96 dpi: the table's, or the work area when maximized.
      EXPECT_EQ(GetDpiForWindow(w), 96u);
      if (row.maximized) {
        EXPECT_EQ(outer.left, area.left);
        EXPECT_EQ(outer.top, area.top);
        EXPECT_EQ(size_of(outer), size_of(area));
      } else {
        EXPECT_EQ(size_of(outer), (std::pair<int, int>{row.width, row.height}));
      }
      // The view fills the window; `main` keeps its resize edge around it.
      FakeView* v = view(row.label);
      const int edge = row.resizable ? 5 : 0;
      EXPECT_EQ(v->window, w);
      EXPECT_EQ((std::pair<int, int>{v->x, v->y}), (std::pair<int, int>{edge, edge}));
      EXPECT_EQ((std::pair<int, int>{v->width, v->height}),
                (std::pair<int, int>{client.right - 2 * edge, client.bottom - 2 * edge}));
      // The bridge of the window's label went in before the page was asked for.
      ASSERT_GE(v->log.size(), 2u);
      EXPECT_EQ(v->log[0], "script");
      EXPECT_EQ(v->log[1], "navigate:https://app.localhost/" + config_page(row.label));
      EXPECT_NE(v->scripts.front().find("const label = \"" + row.label + "\";"), std::string::npos);
    }
    // `main` cannot be made smaller than 760 x 520 by its edges.
    MINMAXINFO info{};
    SendMessageW(hwnd("main"), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, 760);
    EXPECT_EQ(info.ptMinTrackSize.y, 520);
    // The resize edges of `main` answer as such; the overlays have none.
    RECT m = window_rect("main");
    EXPECT_EQ(SendMessageW(hwnd("main"), WM_NCHITTEST, 0, MAKELPARAM(m.left + 1, m.top + 100)), HTLEFT);
    EXPECT_EQ(SendMessageW(hwnd("main"), WM_NCHITTEST, 0, MAKELPARAM(m.right - 1, m.bottom - 1)), HTBOTTOMRIGHT);
    EXPECT_EQ(SendMessageW(hwnd("main"), WM_NCHITTEST, 0, MAKELPARAM(m.left + 100, m.top + 100)), HTCLIENT);
    RECT p = window_rect("phone");
    EXPECT_EQ(SendMessageW(hwnd("phone"), WM_NCHITTEST, 0, MAKELPARAM(p.left, p.top)), HTCLIENT);
    // One environment for every view, with the table's browser arguments.
    EXPECT_EQ(views->starts, 1);
    EXPECT_EQ(views->views.size(), 5u);
    EXPECT_EQ(views->settings.browser_arguments,
              "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required");
    EXPECT_EQ(views->settings.user_data_folder, "C:\\zorvik-test-data");
    EXPECT_EQ(views->settings.app_origin, kOrigin);
  });
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
}

TEST_F(WinShellTest, WindowOperationsChangeTheNativeWindows) {
  auto code = run([&] {
    auto ex = [&](const std::string& label) { return GetWindowLongPtrW(hwnd(label), GWL_EXSTYLE); };
    // Shown without taking the focus, and hidden again.
    ASSERT_TRUE(shell->show("notify"));
    EXPECT_TRUE(IsWindowVisible(hwnd("notify")));
    EXPECT_NE(GetForegroundWindow(), hwnd("notify"));
    ASSERT_TRUE(shell->hide("notify"));
    EXPECT_FALSE(IsWindowVisible(hwnd("notify")));
    EXPECT_FALSE(*shell->is_visible("notify"));
    // Shown and focused on request.
    ASSERT_TRUE(shell->show("phone"));
    ASSERT_TRUE(shell->set_focus("phone"));
    EXPECT_TRUE(pump_until([&] { return *shell->is_focused("phone"); }));
    EXPECT_GT(view("phone")->focused, 0);
    // The focus moved: `main` lost it and the phone gained it, as window events.
    auto seen = [&](const std::string& label, const std::string& what) {
      return std::find(events.begin(), events.end(), std::pair<std::string, std::string>{label, what}) != events.end();
    };
    EXPECT_TRUE(seen("main", "focus-in"));
    EXPECT_TRUE(seen("main", "focus-out"));
    EXPECT_TRUE(seen("phone", "focus-in"));
    EXPECT_FALSE(seen("notify", "focus-in"));
    // Focus-taking and click-through.
    ASSERT_TRUE(shell->set_focusable("phone", false));
    EXPECT_NE(ex("phone") & WS_EX_NOACTIVATE, 0);
    EXPECT_EQ(SendMessageW(hwnd("phone"), WM_MOUSEACTIVATE, 0, MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)), MA_NOACTIVATE);
    ASSERT_TRUE(shell->set_focusable("phone", true));
    EXPECT_EQ(ex("phone") & WS_EX_NOACTIVATE, 0);
    ASSERT_TRUE(shell->set_ignore_cursor_events("islehud", true));
    EXPECT_EQ(ex("islehud") & (WS_EX_TRANSPARENT | WS_EX_LAYERED), WS_EX_TRANSPARENT | WS_EX_LAYERED);
    ASSERT_TRUE(shell->set_ignore_cursor_events("islehud", false));
    EXPECT_EQ(ex("islehud") & (WS_EX_TRANSPARENT | WS_EX_LAYERED), 0);
    ASSERT_TRUE(shell->set_always_on_top("map", false));
    EXPECT_EQ(ex("map") & WS_EX_TOPMOST, 0);
    ASSERT_TRUE(shell->set_always_on_top("map", true));
    EXPECT_NE(ex("map") & WS_EX_TOPMOST, 0);
    // Sizes (logical at 96 dpi are physical) and places; the view follows.
    ASSERT_TRUE(shell->set_size_logical("phone", 240, 464));
    EXPECT_EQ(size_of(window_rect("phone")), (std::pair<int, int>{240, 464}));
    EXPECT_EQ((std::pair<int, int>{view("phone")->width, view("phone")->height}), (std::pair<int, int>{240, 464}));
    ASSERT_TRUE(shell->set_size_physical("notify", 333, 222));
    EXPECT_EQ(size_of(window_rect("notify")), (std::pair<int, int>{333, 222}));
    ASSERT_TRUE(shell->set_position("notify", 40, 30));
    EXPECT_EQ(window_rect("notify").left, 40);
    EXPECT_EQ(window_rect("notify").top, 30);
    // Maximize and restore, hidden or shown, without showing or activating.
    ASSERT_TRUE(shell->maximize("notify"));
    EXPECT_TRUE(*shell->is_maximized("notify"));
    EXPECT_FALSE(IsWindowVisible(hwnd("notify")));
    EXPECT_EQ(size_of(window_rect("notify")), size_of(work_area()));
    ASSERT_TRUE(shell->unmaximize("notify"));
    EXPECT_FALSE(*shell->is_maximized("notify"));
    EXPECT_EQ(size_of(window_rect("notify")), (std::pair<int, int>{333, 222}));
    EXPECT_EQ(window_rect("notify").left, 40);
    ASSERT_TRUE(shell->toggle_maximize("islehud"));
    EXPECT_FALSE(*shell->is_maximized("islehud"));
    EXPECT_EQ(size_of(window_rect("islehud")), (std::pair<int, int>{800, 600}));
    ASSERT_TRUE(shell->toggle_maximize("islehud"));
    EXPECT_TRUE(*shell->is_maximized("islehud"));
    ASSERT_TRUE(shell->toggle_maximize("main"));
    EXPECT_TRUE(pump_until([&] { return *shell->is_maximized("main"); }));
    EXPECT_EQ(size_of(window_rect("main")), size_of(work_area()));
    // A maximized `main` has no resize edge: the view fills it.
    EXPECT_EQ(view("main")->x, 0);
    ASSERT_TRUE(shell->toggle_maximize("main"));
    EXPECT_TRUE(pump_until([&] { return !*shell->is_maximized("main"); }));
    EXPECT_EQ(size_of(window_rect("main")), (std::pair<int, int>{1200, 740}));
    ASSERT_TRUE(shell->minimize("main"));
    EXPECT_TRUE(pump_until([&] { return *shell->is_minimized("main"); }));
    ShowWindow(hwnd("main"), SW_RESTORE);
    ASSERT_TRUE(shell->request_user_attention("phone", AttentionKind::Informational));
    ASSERT_TRUE(shell->set_zoom("phone", 1.25));
    EXPECT_EQ(view("phone")->zoom, 1.25);
    EXPECT_EQ(shell->set_zoom("phone", 0).error().text(), "invalid zoom factor");
    auto monitor = shell->current_monitor("phone");
    ASSERT_TRUE(monitor && monitor->has_value());
    EXPECT_GT((*monitor)->width, 0u);
    EXPECT_EQ((*monitor)->scale_factor, 1.0);
    auto primary = shell->primary_monitor("phone");
    ASSERT_TRUE(primary && primary->has_value());
    EXPECT_EQ((*primary)->x, 0);
    // Closing: the request, then the window goes and only its own events come.
    events.clear();
    ASSERT_TRUE(shell->close("notify"));
    EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{{"notify", "close-requested"},
                                                                        {"notify", "destroyed"}}));
    EXPECT_EQ(hwnd("notify"), nullptr);
    EXPECT_FALSE(shell->has_window("notify"));
    EXPECT_EQ(shell->show("notify").error().text(), "window not found: notify");
    EXPECT_EQ(shell->show("nope").error().text(), "window not found: nope");
    EXPECT_FALSE(shell->has_window("nope"));
  });
  ASSERT_TRUE(code) << code.error();
}

TEST_F(WinShellTest, EachMoveOfAWindowIsToldToItsOwnViewOnly) {
  auto code = run([&] {
    auto moves = [&] {
      std::map<std::string, int> out;
      for (const auto& label : kLabels) out[label] = view(label)->moved;
      return out;
    };
    // The back end's moves (a hidden window's too), each told to that view.
    int step = 0;
    for (const auto& label : kLabels) {
      SCOPED_TRACE(label);
      auto before = moves();
      ++step;
      ASSERT_TRUE(shell->set_position(label, 40 + 13 * step, 30 + 11 * step));
      auto after = moves();
      for (const auto& other : kLabels) EXPECT_EQ(after[other] - before[other], other == label ? 1 : 0) << other;
    }
    // Restoring the maximized, hidden island overlay moves it too.
    auto before = moves();
    ASSERT_TRUE(shell->unmaximize("islehud"));
    EXPECT_GT(moves()["islehud"], before["islehud"]);
    // A new size in the same place is no move.
    before = moves();
    ASSERT_TRUE(shell->set_size_physical("phone", 320, 600));
    EXPECT_EQ(moves(), before);
    // From outside, as a drag by the member ends.
    before = moves();
    ASSERT_TRUE(SetWindowPos(hwnd("main"), nullptr, 70, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
    EXPECT_EQ(moves()["main"], before["main"] + 1);
  });
  ASSERT_TRUE(code) << code.error();
}

TEST_F(WinShellTest, PostRunsOnTheLoopFromAnyThreadAndWindowOpsWaitForIt) {
  const DWORD loop = GetCurrentThreadId();
  auto code = run([&] {
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> off_loop{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i)
          shell->post([&, t, i] {
            if (GetCurrentThreadId() != loop) ++off_loop;
            seen[t].push_back(i);
          });
      });
    for (auto& th : threads) th.join();
    EXPECT_TRUE(pump_until([&] {
      for (const auto& s : seen)
        if (s.size() != kEach) return false;
      return true;
    }));
    EXPECT_EQ(off_loop.load(), 0);
    for (const auto& s : seen) {
      std::vector<int> order(kEach);
      for (int i = 0; i < kEach; ++i) order[i] = i;
      EXPECT_EQ(s, order);  // each thread's work in the order it was posted
    }
    // A window operation from another thread runs on the loop while the
    // caller waits. Its result is read only after the flag is seen set.
    std::optional<ShellResult<bool>> visible;
    std::atomic<bool> answered{false};
    std::thread worker([&] {
      shell->show("phone");
      visible = shell->is_visible("phone");
      answered.store(true, std::memory_order_release);
    });
    EXPECT_TRUE(pump_until([&] { return answered.load(std::memory_order_acquire); }));
    worker.join();
    ASSERT_TRUE(visible && *visible);
    EXPECT_TRUE(**visible);
    EXPECT_TRUE(on_thread_false(*shell));
  });
  ASSERT_TRUE(code) << code.error();
}

// A stream of posts where each one posts the next: the loop serves what was
// queued when its turn began, so the stream never holds off the loop's end,
// wherever the end is asked for. The stream would stop by itself after
// kStream posts (so that a loop it holds off still ends).
constexpr int kStream = 100000;

TEST_F(WinShellTest, AStreamOfPostsDoesNotHoldOffTheLoopsEnd) {
  for (const bool from_another_thread : {false, true}) {
    SCOPED_TRACE(from_another_thread ? "exit from another thread" : "exit on the loop");
    views = std::make_shared<FakeViews>();
    exit_after = false;
    int ran = 0;
    std::function<void()> next = [&] {
      ++ran;
      if (ran == 100) {
        if (from_another_thread)
          std::thread([&] { shell->exit(3); }).join();
        else
          shell->exit(3);
      }
      if (ran < kStream) shell->post(next);
    };
    auto code = run([&] { shell->post(next); });
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 3);
    // The turn that asked for the end, and the one that ran the exit posted
    // from the other thread; what was left is run once as the shell ends.
    EXPECT_GE(ran, 100);
    EXPECT_LE(ran, 103);
    shell.reset();
  }
}

// The test's own window among the shell's: when it was painted and when its
// timer came, counted in posts of the stream.
struct StreamProbe {
  int ran = 0;
  int painted_at = 0;
  int timer_at = 0;
};
StreamProbe* g_stream_probe = nullptr;

LRESULT CALLBACK stream_probe_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    BeginPaint(hwnd, &paint);
    EndPaint(hwnd, &paint);
    // Counted from the post that asked for it (an uncovered window may be
    // painted before).
    if (g_stream_probe && g_stream_probe->ran >= 100 && g_stream_probe->painted_at == 0)
      g_stream_probe->painted_at = g_stream_probe->ran;
    return 0;
  }
  if (message == WM_TIMER && wparam == 1) {
    KillTimer(hwnd, 1);
    if (g_stream_probe && g_stream_probe->timer_at == 0) g_stream_probe->timer_at = g_stream_probe->ran;
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

TEST_F(WinShellTest, PaintingAndTimersComeThroughAStreamOfPosts) {
  WNDCLASSW probe_class{};
  probe_class.lpfnWndProc = stream_probe_proc;
  probe_class.hInstance = GetModuleHandleW(nullptr);
  probe_class.lpszClassName = L"zorvik-test-stream-probe";
  RegisterClassW(&probe_class);
  StreamProbe probe;
  g_stream_probe = &probe;
  exit_after = false;
  HWND window = nullptr;
  std::function<void()> next = [&] {
    ++probe.ran;
    if (probe.ran == 100) {
      // Painting is asked for at once; the timer's time passes while the
      // stream runs (kStream posts take far longer than its 10 ms).
      InvalidateRect(window, nullptr, FALSE);
      SetTimer(window, 1, USER_TIMER_MINIMUM, nullptr);
    }
    if ((probe.painted_at != 0 && probe.timer_at != 0) || probe.ran >= kStream) {
      shell->exit(0);
      return;
    }
    shell->post(next);
  };
  auto code = run([&] {
    window = CreateWindowExW(WS_EX_NOACTIVATE, probe_class.lpszClassName, L"probe", WS_POPUP, 0, 0, 40, 40, nullptr,
                             nullptr, probe_class.hInstance, nullptr);
    ShowWindow(window, SW_SHOWNOACTIVATE);
    UpdateWindow(window);
    shell->post(next);
  });
  g_stream_probe = nullptr;
  if (window) DestroyWindow(window);
  UnregisterClassW(probe_class.lpszClassName, probe_class.hInstance);
  ASSERT_TRUE(code) << code.error();
  // Painted in the turn after the one that asked for it.
  EXPECT_EQ(probe.painted_at, 100);
  // The timer came while the stream still ran.
  EXPECT_GE(probe.timer_at, 100);
  EXPECT_LT(probe.timer_at, kStream);
}

TEST_F(WinShellTest, DestroyingMainEndsTheLoopAndExitCodesComeBack) {
  auto code = run([&] {
    // The member closes `main` (its window gets WM_CLOSE): the program ends.
    PostMessageW(hwnd("main"), WM_CLOSE, 0, 0);
    EXPECT_TRUE(pump_until([&] { return hwnd("main") == nullptr; }));
  });
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_NE(std::find(events.begin(), events.end(), std::pair<std::string, std::string>{"main", "close-requested"}),
            events.end());
  // The other windows go with the shell, without events of their own.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.second == "destroyed"; }), 1);
  EXPECT_TRUE(shell->window_labels().empty());
  // An ending program answers no second start.
  EXPECT_TRUE(instance_name_is_free(GetCurrentProcessId()));
  shell.reset();

  // An exit asked for from another thread ends the loop with its code.
  views = std::make_shared<FakeViews>();
  exit_after = false;
  auto seven = run([&] { std::thread([&] { shell->exit(7); }).join(); });
  ASSERT_TRUE(seven) << seven.error();
  EXPECT_EQ(*seven, 7);
}

TEST_F(WinShellTest, HiddenWindowsLoadTheirPagesOnceTheFirstPageHasLoaded) {
  auto code = run(
      [&] {
        // Only main's page was asked for while it loaded.
        for (const auto& label : kLabels) {
          SCOPED_TRACE(label);
          const bool asked = view(label)->pending.has_value();
          EXPECT_EQ(asked, label == "main");
        }
        view("main")->finish_load();
        EXPECT_EQ(loaded, (std::vector<std::string>{"main"}));
        std::vector<std::string> held;
        for (const auto& m : marks)
          if (m.starts_with("load:")) held.push_back(m.substr(5));
        EXPECT_EQ(held, (std::vector<std::string>{"map", "phone", "notify", "islehud"}));
        for (const auto& label : kLabels) {
          FakeView* v = view(label);
          int navigations = 0;
          for (const auto& entry : v->log) navigations += entry.starts_with("navigate:");
          EXPECT_EQ(navigations, 1) << label;
          v->finish_load();
        }
        EXPECT_EQ(loaded.size(), 5u);
      },
      false);
  ASSERT_TRUE(code) << code.error();

  // With a first page that never loads, the limit lets the others load.
  shell.reset();
  views = std::make_shared<FakeViews>();
  held_limit = std::chrono::milliseconds(1);
  marks.clear();
  auto later = run(
      [&] {
        EXPECT_TRUE(pump_until([&] { return view("islehud")->pending.has_value(); }));
        EXPECT_FALSE(view("main")->current.size());
        EXPECT_TRUE(view("map")->pending.has_value());
      },
      false);
  ASSERT_TRUE(later) << later.error();
}

std::string answer_of(uint64_t id, const std::string& reply) {
  return "{\"kind\":\"answer\",\"id\":" + std::to_string(id) + ",\"reply\":" + reply + "}";
}

// The same for a document whose bridge gave it the identity `doc`.
std::string answer_of(uint64_t id, const std::string& doc, const std::string& reply) {
  return "{\"kind\":\"answer\",\"id\":" + std::to_string(id) + ",\"doc\":" + json(doc).dump() + ",\"reply\":" + reply +
         "}";
}

TEST_F(WinShellTest, PageMessagesOfTheOriginAreAnsweredAndForeignOnesRefused) {
  auto code = run([&] {
    FakeView* phone = view("phone");
    EXPECT_EQ(phone->current, "https://app.localhost/phone.html");
    phone->page_posts(R"({"id":1,"kind":"invoke","name":"echo","args":{"n":7}})");
    phone->page_posts(R"({"id":2,"kind":"invoke","name":"nope","args":{}})");
    phone->page_posts(R"({"id":3,"kind":"window","op":"set_always_on_top","value":false})");
    phone->page_posts(R"({"id":4,"kind":"event","op":"emit_to","target":"notify","event":"ping","payload":{"x":1}})");
    phone->page_posts(R"({"id":5,"kind":"invoke","name":"later","args":{}})");
    EXPECT_TRUE(pump_until([&] { return phone->posted.size() == 5; }));
    // A document of another origin in the view (it never gets there) is not
    // heard, whatever it asks.
    phone->page_posts(R"({"id":6,"kind":"invoke","name":"echo","args":{}})", "https://example.org/");
    phone->page_posts(R"({"id":7,"kind":"invoke","name":"echo","args":{}})", "app://localhost/phone.html");
    // A message without an id has nothing to answer it by.
    phone->page_posts(R"({"kind":"invoke","name":"echo","args":{}})");
    EXPECT_EQ(phone->posted, (std::vector<std::string>{
                                 answer_of(1, R"({"ok":true,"value":{"n":7}})"),
                                 answer_of(2, R"({"error":"Command nope not found","ok":false})"),
                                 answer_of(3, R"({"error":"not allowed","ok":false})"),
                                 answer_of(4, R"({"ok":true,"value":null})"),
                                 answer_of(5, R"({"ok":true,"value":{"from":"worker"}})"),
                                 answer_of(6, R"({"error":"not allowed","ok":false})"),
                                 answer_of(7, R"({"error":"not allowed","ok":false})"),
                             }));
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, std::string>>{
                         {"echo", "phone"}, {"nope", "phone"}, {"later", "phone"}}));
    EXPECT_EQ(view("notify")->posted, (std::vector<std::string>{R"({"kind":"event","event":"ping","payload":{"x":1}})"}));
    // Events: to every window of the origin, or to one; a payload that is
    // not JSON is not sent.
    for (const auto& label : kLabels) view(label)->posted.clear();
    shell->emit("state", R"({"loggedIn":false,"me":null})");
    shell->emit("state", R"(1);alert(1)//)");
    std::thread([&] { shell->emit_to("map", "only", "2"); }).join();
    EXPECT_TRUE(pump_until([&] { return view("map")->posted.size() == 2; }));
    for (const auto& label : kLabels) {
      std::vector<std::string> expected = {R"({"kind":"event","event":"state","payload":{"loggedIn":false,"me":null}})"};
      if (label == "map") expected.push_back(R"({"kind":"event","event":"only","payload":2})");
      EXPECT_EQ(view(label)->posted, expected) << label;
    }
    // A page's request to close its own window closes it, without an answer.
    view("notify")->page_posts(R"({"id":9,"kind":"window","op":"close","value":null})");
    EXPECT_EQ(hwnd("notify"), nullptr);
  });
  ASSERT_TRUE(code) << code.error();
}

// The bridge writes every call as {"id":N,"doc":"<its document>",...}: a text
// the host cannot read as JSON is refused all the same, to the document its
// head names, so that the page's call settles with the refusal.
TEST_F(WinShellTest, ATextThatDoesNotParseIsRefusedToTheDocumentItsHeadNames) {
  const std::string doc = "0123456789abcdef0123456789abcdef";
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "[";
  for (int i = 0; i < 200; ++i) deep += "]";
  auto call = [&](int id, const std::string& head_doc, const std::string& args) {
    return "{\"id\":" + std::to_string(id) + head_doc + ",\"kind\":\"invoke\",\"name\":\"echo\",\"args\":" + args + "}";
  };
  const std::string with_doc = ",\"doc\":\"" + doc + "\"";
  const std::string invalid = R"({"error":"invalid message","ok":false})";
  struct Case {
    const char* name;
    std::string text;
    std::string answer;  // "" when the answer carries no identity
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"nested too deep", call(1, with_doc, deep), doc, invalid},
      {"a lone surrogate's escape", call(2, with_doc, R"({"s":"\ud800"})"), doc, invalid},
      {"a text cut short", "{\"id\":3" + with_doc + ",\"kind\":\"inv", doc, invalid},
      {"the longest identity", call(4, ",\"doc\":\"" + std::string(64, 'f') + "\"", deep), std::string(64, 'f'), invalid},
      // Read from the head, the identity is what the bridge writes or none.
      {"an identity too long", call(5, ",\"doc\":\"" + std::string(65, 'f') + "\"", deep), "", invalid},
      {"an identity with an escape", call(6, R"(,"doc":"0123\u0034")", deep), "", invalid},
      {"an identity that is no string", call(7, R"(,"doc":12345)", deep), "", invalid},
      {"an identity followed by more text", call(8, ",\"doc\":\"" + doc + "\"x", deep), "", invalid},
      {"an empty identity", call(9, R"(,"doc":"")", deep), "", invalid},
      {"an identity elsewhere than after the id", "{\"id\":10,\"kind\":\"invoke\"" + with_doc + ",\"args\":" + deep + "}", "",
       invalid},
      // A text that parses is answered as ever, to the same identity.
      {"a call that parses", call(11, with_doc, R"({"n":1})"), doc, R"({"ok":true,"value":{"n":1}})"},
  };
  auto code = run([&] {
    FakeView* main = view("main");
    for (const Case& c : cases) main->page_posts(c.text);
    ASSERT_TRUE(pump_until([&] { return main->posted.size() == cases.size(); }));
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      EXPECT_EQ(main->posted[i], cases[i].answer.empty() ? answer_of(i + 1, cases[i].reply)
                                                         : answer_of(i + 1, cases[i].answer, cases[i].reply));
    }
    // Only the call that parsed reached the back end.
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, std::string>>{{"echo", "main"}}));
  });
  ASSERT_TRUE(code) << code.error();
}

TEST_F(WinShellTest, AScriptsResultComesBackOnlyWithTheShellsToken) {
  auto code = run([&] {
    FakeView* map = view("map");
    std::vector<std::expected<json, std::string>> results;
    shell->run_script("map", "return {a: 1};", [&](std::expected<json, std::string> r) { results.push_back(r); });
    shell->run_script("nope", "return 1;", [&](std::expected<json, std::string> r) { results.push_back(r); });
    EXPECT_TRUE(pump_until([&] { return map->executed.size() == 1 && results.size() == 1; }));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error(), "window not found: nope");
    // The script carries the body and the shell's token; the page's answer
    // comes back as a message.
    const std::string& script = map->executed.front();
    EXPECT_NE(script.find("return {a: 1};"), std::string::npos);
    const auto at = script.find("token:\"") + 7;
    const std::string token = script.substr(at, script.find('"', at) - at);
    ASSERT_FALSE(token.empty());
    map->page_posts(R"({"kind":"script","token":"forged","id":1,"result":{"ok":666}})");
    EXPECT_EQ(results.size(), 1u);
    map->page_posts(R"({"kind":"script","token":")" + token + R"(","id":1,"result":{"ok":{"a":1}}})");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1], (json{{"a", 1}}));
    // Once answered, the id is gone.
    map->page_posts(R"({"kind":"script","token":")" + token + R"(","id":1,"result":{"ok":2}})");
    EXPECT_EQ(results.size(), 2u);
  });
  ASSERT_TRUE(code) << code.error();
}

TEST_F(WinShellTest, NavigationsAwayAreCancelledAndWebAddressesGoToTheLinkOpener) {
  auto code = run([&] {
    FakeView* main = view("main");
    EXPECT_FALSE(main->page_navigates("https://example.org/tin-tuc"));
    EXPECT_FALSE(main->page_navigates("mailto:admin@example.org"));
    EXPECT_FALSE(main->page_navigates("file:///C:/Windows/win.ini"));
    EXPECT_FALSE(main->page_navigates("https://app.localhost.example.org/"));
    EXPECT_TRUE(main->page_navigates("https://app.localhost/index.html#news"));
    main->events.new_window_requested("https://example.org/news");
    main->events.new_window_requested("https://app.localhost/map.html");
    main->events.new_window_requested("javascript:alert(1)");
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/tin-tuc", "mailto:admin@example.org",
                                                "https://app.localhost.example.org/", "https://example.org/news"}));
    // The microphone is for the application's own pages only.
    EXPECT_TRUE(main->events.permission_requested("https://app.localhost/index.html", PagePermission::MediaCapture));
    EXPECT_FALSE(main->events.permission_requested("https://example.org/", PagePermission::MediaCapture));
    EXPECT_FALSE(main->events.permission_requested("https://app.localhost/index.html", PagePermission::Other));
  });
  ASSERT_TRUE(code) << code.error();
}

TEST_F(WinShellTest, AnEnvironmentThatCannotBeCreatedEndsTheRunWithItsText) {
  views->fail_start = WebViewError{"The system cannot find the file specified. (error 2)", WebViewRemedy::InstallRuntime};
  auto code = run([] {});
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), "The system cannot find the file specified. (error 2)");
  EXPECT_EQ(shell->failure_remedy(), WebViewRemedy::InstallRuntime);
  EXPECT_FALSE(setup_ran);
  EXPECT_TRUE(shell->window_labels().empty());
  EXPECT_TRUE(views->views.empty());
  // The failed program holds no single-instance name: a start while it
  // shows why it failed is a first start.
  EXPECT_TRUE(instance_name_is_free(GetCurrentProcessId()));
}

TEST_F(WinShellTest, TheWebView2HostFailsWithATextWhereItCannotRun) {
  // No WebView2Loader.dll beside the test program (or no runtime to find, or
  // no SDK in the build): the run ends with the reason, before any window.
  views = nullptr;
  auto code = run([] {});
  ASSERT_FALSE(code);
  RecordProperty("error", code.error());
  EXPECT_FALSE(code.error().empty());
  const bool explained = code.error().find("WebView2") != std::string::npos ||
                         code.error().find("(0x8") != std::string::npos;
  EXPECT_TRUE(explained) << code.error();
  EXPECT_FALSE(setup_ran);
  EXPECT_TRUE(shell->window_labels().empty());
}

// --- web views that fail ------------------------------------------------------

int count_of(const std::vector<std::string>& log, const std::string& entry) {
  return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

TEST_F(WinShellTest, AnEnvironmentThatNeverAnswersEndsTheRunWithinItsLimit) {
  views->silent_start = true;
  web_view_limit = std::chrono::milliseconds(100);
  auto code = run([] {});
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), "the web views' environment did not answer");
  EXPECT_EQ(shell->failure_remedy(), WebViewRemedy::None);
  EXPECT_FALSE(setup_ran);
  EXPECT_TRUE(shell->window_labels().empty());
  EXPECT_TRUE(instance_name_is_free(GetCurrentProcessId()));
  // The environment asked for is given up on while COM still runs.
  ASSERT_EQ(views->stops.size(), 1u);
  EXPECT_TRUE(views->stops[0].apartment);
}

TEST_F(WinShellTest, AWindowWithoutItsViewEndsTheRun) {
  struct Case {
    int view;           // the n-th view asked for in each environment, in the table's order
    std::string error;  // its failure ("": it never answers)
    bool folder_in_use;
    std::string text;   // the run's
    int environments;   // made before the run gives up
  };
  const Case cases[] = {
      // A view that cannot be made is asked for again from a new
      // environment, three times in all.
      {0, "cannot create the web view: Unspecified error (0x80004005)", false,
       "the web view of the window main could not be created: cannot create the web view: Unspecified error "
       "(0x80004005)",
       3},
      {3, "no page", false, "the web view of the window notify could not be created: no page", 3},
      // A user data folder held by another browser process is waited for
      // longer.
      {1, "in use", true, "the web view of the window map could not be created: in use", 12},
      // One that never answers is not asked for again.
      {0, "", false, "the web view of the window main did not answer", 1},
      {4, "", false, "the web view of the window islehud did not answer", 1},
  };
  exit_after = false;
  web_view_limit = std::chrono::milliseconds(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    shell.reset();
    views = std::make_shared<FakeViews>();
    if (c.error.empty())
      views->failing_views[c.view] = c.error;
    else
      views->failing_each[c.view] = c.error;
    views->folder_in_use = c.folder_in_use;
    auto code = run([] {}, false);
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error(), c.text);
    EXPECT_TRUE(shell->window_labels().empty());
    EXPECT_TRUE(instance_name_is_free(GetCurrentProcessId()));
    EXPECT_EQ(views->starts, c.environments);
    // Each environment went after its views, while COM ran.
    ASSERT_EQ(views->stops.size(), static_cast<std::size_t>(c.environments));
    for (const auto& stop : views->stops) {
      EXPECT_TRUE(stop.apartment);
      EXPECT_EQ(stop.open_views, 0);
    }
  }
}

TEST_F(WinShellTest, AViewThatFailsOnceIsMadeInANewEnvironmentWithEveryOther) {
  views->failing_each[2] = "cannot create the web view: Unspecified error (0x80004005)";
  views->failing_starts = 1;
  exit_after = false;
  auto code = run([&] {
    // After a pause: the first environment's views were let go of (the
    // two made before the failure), the second one's five are the windows'.
    EXPECT_TRUE(pump_until([&] { return views->views.size() == 7; }));
    EXPECT_EQ(views->starts, 2);
    ASSERT_EQ(views->stops.size(), 1u);
    EXPECT_EQ(views->stops[0].open_views, 0);
    EXPECT_EQ(views->views.size(), 2u + 5u);
    for (std::size_t i = 0; i < kLabels.size(); ++i) EXPECT_EQ(view(kLabels[i]), views->views[2 + i]) << kLabels[i];
    shell->exit(0);
  }, false);
  ASSERT_TRUE(code) << code.error();
}

TEST_F(WinShellTest, TheWebViewsAreLetGoOfBeforeTheApartmentEnds) {
  auto code = run([&] {
    PostMessageW(hwnd("main"), WM_CLOSE, 0, 0);
    EXPECT_TRUE(pump_until([&] { return hwnd("main") == nullptr; }));
  });
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  ASSERT_EQ(views->stops.size(), 1u);
  EXPECT_TRUE(views->stops[0].apartment);
  EXPECT_EQ(views->stops[0].open_views, 0);
}

// Runs what the loop holds now: anything posted before this returns has run.
bool loop_caught_up(WinShell& shell) {
  auto ran = std::make_shared<bool>(false);
  shell.post([ran] { *ran = true; });
  return pump_until([&] { return *ran; });
}

TEST_F(WinShellTest, EveryEndOfAPagesRendererCountsWhateverReloadIsUnderWay) {
  recovery.page_pause = recovery.page_pause_max = std::chrono::milliseconds(10);
  exit_after = false;
  auto code = run([&] {
    FakeView* phone = view("phone");
    // The first end loads the page again at once.
    phone->events.process_failed(WebViewFailure::PageEnded, "crashed, exit code 0xC0000005");
    ASSERT_TRUE(loop_caught_up(*shell));
    EXPECT_EQ(count_of(phone->log, "reload"), 1);
    // Ends while that reload loads (it never completes): each is followed
    // by the next reload after its pause.
    for (int end = 2; end <= 4; ++end) {
      SCOPED_TRACE(end);
      phone->events.process_failed(WebViewFailure::PageEnded, "crashed, exit code 0xC0000005");
      EXPECT_TRUE(pump_until([&] { return count_of(phone->log, "reload") == end; }));
    }
    EXPECT_EQ(count_of(marks, "reload-paused:phone"), 3);
    // The fifth end stops the run, with what the runtime said of it.
    phone->events.process_failed(WebViewFailure::PageEnded, "out of memory, exit code 1");
    (void)loop_caught_up(*shell);
    for (const auto& label : kLabels)
      if (label != "phone") {
        EXPECT_EQ(count_of(view(label)->log, "reload"), 0) << label;
      }
    shell->exit(0);
  });
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(),
            "the renderer process of the window phone's page ended 5 times within 120 s (the last: out of memory, "
            "exit code 1)");
  EXPECT_EQ(views->starts, 1);
}

TEST_F(WinShellTest, AfterTheBrowserProcessEndedANewEnvironmentGetsFiveNewViewsThatLoadAtOnce) {
  auto code = run([&] {
    ASSERT_EQ(views->views.size(), 5u);
    // Every view of the environment reports it; one new environment.
    for (FakeView* v : std::vector<FakeView*>(views->views)) v->events.process_failed(WebViewFailure::BrowserEnded, "");
    EXPECT_TRUE(pump_until([&] { return views->views.size() == 10; }));
    EXPECT_EQ(views->starts, 2);
    // The old environment went after its views, while COM runs.
    ASSERT_EQ(views->stops.size(), 1u);
    EXPECT_TRUE(views->stops[0].apartment);
    EXPECT_EQ(views->stops[0].open_views, 0);
    EXPECT_EQ(views->settings.user_data_folder, "C:\\zorvik-test-data");
    for (std::size_t i = 0; i < kLabels.size(); ++i) {
      const std::string& label = kLabels[i];
      SCOPED_TRACE(label);
      FakeView* v = view(label);
      ASSERT_NE(v, nullptr);
      // The window's view is the one made for it in the new environment.
      EXPECT_EQ(v, views->views[5 + i]);
      // The bridge first, then the page at once, whatever the table held.
      ASSERT_EQ(v->log.size(), 2u);
      EXPECT_EQ(v->log[0], "script");
      EXPECT_EQ(v->log[1], "navigate:https://app.localhost/" + config_page(label));
      v->finish_load();
    }
    // The bridge answers in the new views.
    view("main")->page_posts(R"({"id":1,"kind":"invoke","name":"echo","args":{"n":1}})");
    EXPECT_TRUE(pump_until([&] { return view("main")->posted.size() == 1; }));
    EXPECT_EQ(view("main")->posted[0], answer_of(1, R"({"ok":true,"value":{"n":1}})"));
    EXPECT_TRUE(setup_ran);
  });
  ASSERT_TRUE(code) << code.error();
}

// Each view is told whether its window can be seen, whoever hides, shows,
// minimizes or restores it; a new view is told at once, before its page.
TEST_F(WinShellTest, EachViewIsToldWhetherItsWindowCanBeSeen) {
  auto code = run([&] {
    // Created hidden, the overlays' views were told so before their pages
    // loaded; main's, shown, that it can be seen.
    for (const auto& label : kLabels) {
      SCOPED_TRACE(label);
      EXPECT_EQ(view(label)->told_visible, std::vector<bool>{label == "main"});
    }
    struct Step {
      const char* name;
      const char* label;
      std::function<void()> act;
      bool visible;
    };
    auto show_window = [&](const char* label, int how) { return [&, label, how] { ShowWindow(hwnd(label), how); }; };
    auto position = [&](const char* label, UINT flags) {
      return [&, label, flags] {
        SetWindowPos(hwnd(label), nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
      };
    };
    const std::vector<Step> steps = {
        {"main hidden by the shell", "main", [&] { ASSERT_TRUE(shell->hide("main")); }, false},
        {"main shown by the shell", "main", [&] { ASSERT_TRUE(shell->show("main")); }, true},
        {"main minimized by the shell", "main", [&] { ASSERT_TRUE(shell->minimize("main")); }, false},
        {"main restored as from the taskbar", "main", [&] { SendMessageW(hwnd("main"), WM_SYSCOMMAND, SC_RESTORE, 0); },
         true},
        {"main minimized by the system menu", "main", [&] { SendMessageW(hwnd("main"), WM_SYSCOMMAND, SC_MINIMIZE, 0); },
         false},
        {"main hidden while minimized", "main", [&] { ASSERT_TRUE(shell->hide("main")); }, false},
        {"main shown again, still minimized", "main", [&] { ASSERT_TRUE(shell->show("main")); }, false},
        {"main restored", "main", show_window("main", SW_RESTORE), true},
        {"main minimized again", "main", [&] { ASSERT_TRUE(shell->minimize("main")); }, false},
        {"main maximized from minimized", "main", show_window("main", SW_MAXIMIZE), true},
        {"main hidden by SetWindowPos", "main", position("main", SWP_HIDEWINDOW), false},
        {"main shown by SetWindowPos", "main", position("main", SWP_SHOWWINDOW), true},
        {"the phone shown by the shell", "phone", [&] { ASSERT_TRUE(shell->show("phone")); }, true},
        {"the phone hidden by its own page", "phone",
         [&] { view("phone")->page_posts(R"({"id":1,"kind":"window","op":"hide","value":null})"); }, false},
        {"the phone shown by its own page", "phone",
         [&] { view("phone")->page_posts(R"({"id":2,"kind":"window","op":"show","value":null})"); }, true},
        {"the phone minimized by its own page", "phone",
         [&] { view("phone")->page_posts(R"({"id":3,"kind":"window","op":"minimize","value":null})"); }, false},
        {"the phone restored", "phone", show_window("phone", SW_SHOWNOACTIVATE), true},
        {"the phone closed by the member (it hides)", "phone", [&] { SendMessageW(hwnd("phone"), WM_CLOSE, 0, 0); },
         false},
        {"the notifications shown without the focus", "notify", [&] { ASSERT_TRUE(shell->show("notify")); }, true},
        {"the map restored from maximized while hidden", "map", [&] { ASSERT_TRUE(shell->toggle_maximize("map")); },
         false},
    };
    std::map<std::string, std::vector<bool>> expected;
    for (const auto& label : kLabels) expected[label] = view(label)->told_visible;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      step.act();
      auto& told = expected[step.label];
      if (told.back() != step.visible) told.push_back(step.visible);
      // A minimize or restore may come back through the system's messages.
      EXPECT_TRUE(pump_until([&] { return view(step.label)->told_visible == told; }, std::chrono::seconds(10)));
      for (const auto& label : kLabels) EXPECT_EQ(view(label)->told_visible, expected[label]) << label;
      const bool seen = IsWindowVisible(hwnd(step.label)) && !IsIconic(hwnd(step.label));
      EXPECT_EQ(seen, step.visible);
    }

    // The browser process ends while main is minimized and the phone shown:
    // each new view is told what its window shows.
    ASSERT_TRUE(shell->show("phone"));
    ASSERT_TRUE(shell->hide("notify"));
    ASSERT_TRUE(shell->minimize("main"));
    ASSERT_TRUE(pump_until([&] { return IsIconic(hwnd("main")) != 0; }));
    for (const auto& label : kLabels) view(label)->events.process_failed(WebViewFailure::BrowserEnded, "");
    ASSERT_TRUE(pump_until([&] { return views->views.size() == 10; }));
    for (const auto& label : kLabels) {
      SCOPED_TRACE(label);
      EXPECT_EQ(view(label)->told_visible, std::vector<bool>{label == "phone"});
    }
    SendMessageW(hwnd("main"), WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_TRUE(pump_until([&] { return view("main")->told_visible == std::vector<bool>{false, true}; }));
  });
  ASSERT_TRUE(code) << code.error();
}

TEST_F(WinShellTest, ABrowserProcessThatKeepsEndingStopsTheRunAtItsFourthEnd) {
  exit_after = false;
  auto code = run([&] {
    for (int end = 1; end <= 4; ++end) {
      SCOPED_TRACE(end);
      const std::size_t made = views->views.size();
      for (const auto& label : kLabels)
        if (FakeView* v = view(label)) v->events.process_failed(WebViewFailure::BrowserEnded, "");
      // The first three are followed by a new environment and five views.
      if (end < 4) {
        ASSERT_TRUE(pump_until([&] { return views->views.size() == made + 5; }));
      }
    }
    // Once the loop has dealt with the fourth end (when the run stops
    // there, the loop is told to end first), a run that went on would end
    // here with 0.
    (void)loop_caught_up(*shell);
    shell->exit(0);
  });
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), "the web views' browser process ended 4 times within 120 s");
  EXPECT_EQ(views->starts, 4);
  EXPECT_TRUE(instance_name_is_free(GetCurrentProcessId()));
  for (const auto& stop : views->stops) EXPECT_TRUE(stop.apartment);
}

TEST_F(WinShellTest, AViewThatRefusesToReloadIsMadeAgainWithTheOthers) {
  auto code = run([&] {
    FakeView* phone = view("phone");
    phone->refuse_reload = true;
    phone->events.process_failed(WebViewFailure::PageEnded, "");
    EXPECT_TRUE(pump_until([&] { return views->views.size() == 10; }));
    EXPECT_EQ(views->starts, 2);
    EXPECT_EQ(count_of(marks, "reload-refused:phone"), 1);
  });
  ASSERT_TRUE(code) << code.error();
}

TEST_F(WinShellTest, AnUnresponsiveRendererIsReloadedOnlyAfterReportsWithoutASignOfLife) {
  // Only the count decides here: the reports' span is the policy's test.
  recovery.unresponsive_span = std::chrono::milliseconds(0);
  recovery.page_pause = recovery.page_pause_max = std::chrono::milliseconds(10);
  auto code = run([&] {
    FakeView* phone = view("phone");
    auto report = [&](int times) {
      for (int i = 0; i < times; ++i) phone->events.process_failed(WebViewFailure::PageUnresponsive, "");
      return loop_caught_up(*shell);
    };
    // Four reports: only busy.
    ASSERT_TRUE(report(4));
    EXPECT_EQ(count_of(phone->log, "reload"), 0);
    // A message from the page: the count starts again.
    phone->page_posts(R"({"id":1,"kind":"invoke","name":"echo","args":{}})");
    ASSERT_TRUE(report(4));
    EXPECT_EQ(count_of(phone->log, "reload"), 0);
    // The fifth report in a row loads it again.
    ASSERT_TRUE(report(1));
    EXPECT_EQ(count_of(phone->log, "reload"), 1);
    // A finished load is a sign of life too.
    ASSERT_TRUE(report(3));
    phone->finish_load();
    ASSERT_TRUE(report(4));
    EXPECT_EQ(count_of(phone->log, "reload"), 1);
    // A renderer that exits now counts with that reload: its page loads
    // again after the pause of a second end.
    phone->events.process_failed(WebViewFailure::PageEnded, "");
    EXPECT_TRUE(pump_until([&] { return count_of(phone->log, "reload") == 2; }));
    EXPECT_EQ(count_of(marks, "reload-paused:phone"), 1);
    for (const auto& label : kLabels)
      if (label != "phone") {
        EXPECT_EQ(count_of(view(label)->log, "reload"), 0) << label;
      }
    EXPECT_EQ(views->starts, 1);
  });
  ASSERT_TRUE(code) << code.error();
}

// How a page's view comes to hold another document.
enum class LoadedAgain { RendererEnded, Hung, PageNavigated, BrowserEnded };

struct LoadedAgainCase {
  const char* name;
  LoadedAgain how;
};

void PrintTo(const LoadedAgainCase& c, std::ostream* out) { *out << c.name; }

class AnswersAcrossDocuments : public WinShellTest, public ::testing::WithParamInterface<LoadedAgainCase> {};

TEST_P(AnswersAcrossDocuments, AnAnswerReachesOnlyTheDocumentThatAskedIt) {
  recovery.unresponsive_span = std::chrono::milliseconds(0);
  recovery.page_pause = recovery.page_pause_max = std::chrono::milliseconds(10);
  const LoadedAgainCase& c = GetParam();
  auto code = run([&] {
    // Two calls of the first document, held by the back end.
    view("main")->page_posts(R"({"id":1,"doc":"first","kind":"invoke","name":"held","args":{"n":1}})");
    view("main")->page_posts(R"({"id":2,"doc":"first","kind":"invoke","name":"held","args":{"n":2}})");
    ASSERT_EQ(held.size(), 2u);
    FakeView* before = view("main");  // gone after the browser's end
    switch (c.how) {
      case LoadedAgain::RendererEnded:
        before->events.process_failed(WebViewFailure::PageEnded, "crashed, exit code 0xC0000005");
        ASSERT_TRUE(pump_until([&] { return count_of(before->log, "reload") == 1; }));
        break;
      case LoadedAgain::Hung:
        for (int i = 0; i < 5; ++i) before->events.process_failed(WebViewFailure::PageUnresponsive, "");
        ASSERT_TRUE(pump_until([&] { return count_of(before->log, "reload") == 1; }));
        break;
      case LoadedAgain::PageNavigated:
        ASSERT_TRUE(before->page_navigates("https://app.localhost/index.html"));
        break;
      case LoadedAgain::BrowserEnded:
        for (const auto& label : kLabels) view(label)->events.process_failed(WebViewFailure::BrowserEnded, "");
        ASSERT_TRUE(pump_until([&] { return views->views.size() == 10; }));
        break;
    }
    FakeView* main = view("main");
    ASSERT_NE(main, nullptr);
    main->finish_load();
    main->posted.clear();
    // The new document counts its calls from 1 too.
    main->page_posts(R"({"id":1,"doc":"second","kind":"invoke","name":"echo","args":{"n":"new"}})");
    main->page_posts(R"({"id":2,"doc":"second","kind":"invoke","name":"held","args":{"n":3}})");
    ASSERT_EQ(held.size(), 3u);
    // The first document's answers come, from a worker as a command's do.
    std::thread([&] {
      held[0](json{{"n", 1}});
      held[1](std::unexpected(std::string("lỗi mạng")));
    }).join();
    ASSERT_TRUE(loop_caught_up(*shell));
    EXPECT_EQ(main->posted, (std::vector<std::string>{answer_of(1, "second", R"({"ok":true,"value":{"n":"new"}})")}));
    EXPECT_EQ(count_of(marks, "answer-dropped:main 1"), 1);
    EXPECT_EQ(count_of(marks, "answer-dropped:main 2"), 1);
    // The new document's own held call is answered as ever.
    held[2](json{{"n", 3}});
    ASSERT_TRUE(pump_until([&] { return main->posted.size() == 2; }));
    EXPECT_EQ(main->posted[1], answer_of(2, "second", R"({"ok":true,"value":{"n":3}})"));
    // Events still reach every page.
    shell->emit("state", "1");
    EXPECT_EQ(main->posted.back(), R"({"kind":"event","event":"state","payload":1})");
  });
  ASSERT_TRUE(code) << code.error();
}

INSTANTIATE_TEST_SUITE_P(Ways, AnswersAcrossDocuments,
                         ::testing::Values(LoadedAgainCase{"RendererEnded", LoadedAgain::RendererEnded},
                                           LoadedAgainCase{"Hung", LoadedAgain::Hung},
                                           LoadedAgainCase{"PageNavigated", LoadedAgain::PageNavigated},
                                           LoadedAgainCase{"BrowserEnded", LoadedAgain::BrowserEnded}),
                         [](const ::testing::TestParamInfo<LoadedAgainCase>& info) {
                           return std::string(info.param.name);
                         });

// --- the single-instance guard between processes -----------------------------

fs::path probe_program() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(path).parent_path() / L"win_instance_probe.exe";
}

struct Process {
  PROCESS_INFORMATION info{};
  bool started = false;
  ~Process() {
    if (!started) return;
    if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 99);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
  std::optional<DWORD> wait(DWORD ms = 60000) {
    if (WaitForSingleObject(info.hProcess, ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    return code;
  }
};

void start_probe(Process& p, const std::wstring& args, const fs::path& cwd) {
  std::wstring command = L"\"" + probe_program().wstring() + L"\" " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  p.started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(), &startup,
                             &p.info) != FALSE;
  ASSERT_TRUE(p.started) << GetLastError();
}

bool wait_for_file(const fs::path& path, Process& owner) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (WaitForSingleObject(owner.info.hProcess, 20) == WAIT_OBJECT_0) return fs::exists(path);
  }
  return true;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct InstanceTest : ::testing::Test {
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zorvik-instance-" + std::to_string(GetCurrentProcessId()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / L"second folder");
    id = L"com.zorvik.launcher.instancetest." + std::to_wstring(GetCurrentProcessId()) + L"." +
         std::to_wstring(GetTickCount64());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::wstring args(const std::wstring& extra = L"") {
    return L"--id " + id + L" --dir \"" + dir.wstring() + L"\"" + extra;
  }
  fs::path dir;
  std::wstring id;
};

TEST_F(InstanceTest, ASecondStartHandsItsArgumentsAndFolderToTheFirstAndEnds) {
  Process first, second;
  start_probe(first, args(), dir);
  ASSERT_TRUE(wait_for_file(dir / "ready-1", first)) << "the first start did not come up";
  start_probe(second, args(L" --ready-name ready-2 \"zorvik://join?server=Đảo 1\" --flag"), dir / L"second folder");
  auto second_code = second.wait();
  ASSERT_TRUE(second_code);
  EXPECT_EQ(*second_code, 0u);
  EXPECT_FALSE(fs::exists(dir / "ready-2"));  // no windows of its own
  ASSERT_TRUE(wait_for_file(dir / "handed.json", first));
  auto report = json::parse(read_all(dir / "handed.json"), nullptr, false);
  ASSERT_TRUE(report.is_object()) << read_all(dir / "handed.json");
  const auto& handed = report["args"];
  ASSERT_GE(handed.size(), 2u);
  EXPECT_EQ(handed[handed.size() - 2], "zorvik://join?server=Đảo 1");
  EXPECT_EQ(handed.back(), "--flag");
  EXPECT_EQ(fs::path(platform::unicode::utf8_to_utf16(report["cwd"].get<std::string>())
                         .transform([](const std::u16string& s) { return std::wstring(s.begin(), s.end()); })
                         .value_or(L"")),
            dir / L"second folder");
  // The first one gave `main` the focus.
  EXPECT_EQ(report["focus"], "ok");
  EXPECT_EQ(report["focused"], true);
  auto first_code = first.wait();
  ASSERT_TRUE(first_code);
  EXPECT_EQ(*first_code, 0u);
}

// A copy unpacked in another folder (a new zip in Downloads beside the
// installed launcher) hands over like any second start.
TEST_F(InstanceTest, ASecondStartFromAnotherFolderHandsOverToo) {
  const fs::path copy = dir / L"Tải về" / L"zorvik-launcher (1).exe";
  fs::create_directories(copy.parent_path());
  fs::copy_file(probe_program(), copy);
  Process first, second;
  start_probe(first, args(), dir);
  ASSERT_TRUE(wait_for_file(dir / "ready-1", first)) << "the first start did not come up";
  std::wstring command = L"\"" + copy.wstring() + L"\" " + args(L" --ready-name ready-2 --from-the-copy");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  second.started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  copy.parent_path().c_str(), &startup, &second.info) != FALSE;
  ASSERT_TRUE(second.started) << GetLastError();
  auto second_code = second.wait();
  ASSERT_TRUE(second_code);
  EXPECT_EQ(*second_code, 0u);
  EXPECT_FALSE(fs::exists(dir / "ready-2"));
  ASSERT_TRUE(wait_for_file(dir / "handed.json", first));
  auto report = json::parse(read_all(dir / "handed.json"), nullptr, false);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["args"].back(), "--from-the-copy");
  EXPECT_EQ(report["focus"], "ok");
  auto first_code = first.wait();
  ASSERT_TRUE(first_code);
  EXPECT_EQ(*first_code, 0u);
}

// Sets the scale (dpi) that programs started while it lives come up with;
// the value before goes back afterwards.
struct ScaleForNewPrograms {
  static constexpr const wchar_t* kKey = L"Control Panel\\Desktop";
  std::optional<DWORD> before;
  explicit ScaleForNewPrograms(DWORD dpi) {
    DWORD value = 0, size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS)
      before = value;
    RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", REG_DWORD, &dpi, sizeof dpi);
  }
  ~ScaleForNewPrograms() {
    if (before)
      RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", REG_DWORD, &*before, sizeof *before);
    else
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels");
  }
};

TEST_F(InstanceTest, MainFitsItsMonitorsWorkAreaAt100150And200Percent) {
  for (const DWORD dpi : {96u, 144u, 192u}) {
    SCOPED_TRACE(dpi);
    const std::wstring name = L"placed-" + std::to_wstring(dpi) + L".json";
    Process probe;
    {
      ScaleForNewPrograms scale(dpi);
      start_probe(probe, args(L" --report " + name), dir);
      auto code = probe.wait();
      ASSERT_TRUE(code);
      ASSERT_EQ(*code, 0u);
    }
    auto report = json::parse(read_all(dir / name), nullptr, false);
    ASSERT_TRUE(report.is_object());
    ASSERT_EQ(report["dpi"], dpi);
    const auto r = report["rect"].get<std::vector<int>>();
    const auto a = report["work"].get<std::vector<int>>();
    const int width = r[2] - r[0], height = r[3] - r[1];
    const int area_w = a[2] - a[0], area_h = a[3] - a[1];
    const auto at = [dpi](int logical) { return static_cast<int>(logical * dpi / 96); };
    // The table's 1200 x 740 where it fits; else the work area's, but never
    // below 760 x 520.
    EXPECT_EQ(width, std::max(std::min(at(1200), area_w), at(760)));
    EXPECT_EQ(height, std::max(std::min(at(740), area_h), at(520)));
    // Inside the work area, or at its corner when the minimum is larger.
    EXPECT_GE(r[0], a[0]);
    EXPECT_GE(r[1], a[1]);
    if (width <= area_w) EXPECT_LE(r[2], a[2]);
    if (height <= area_h) EXPECT_LE(r[3], a[3]);
  }
}

TEST_F(InstanceTest, AfterTheNameIsReleasedANewStartIsAFirstStart) {
  Process first, second;
  start_probe(first, args(L" --release"), dir);
  ASSERT_TRUE(wait_for_file(dir / "ready-1", first));
  start_probe(second, args(L" --ready-name ready-2"), dir);
  ASSERT_TRUE(wait_for_file(dir / "ready-2", second)) << "the new start handed over to a released instance";
  EXPECT_FALSE(fs::exists(dir / "handed.json"));
  // Both end when asked.
  std::ofstream(dir / "stop").put('1');
  auto a = first.wait(), b = second.wait();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, 0u);
  EXPECT_EQ(*b, 0u);
}

// The events other than the focus's coming and going.
std::vector<std::pair<std::string, std::string>> without_focus(std::vector<std::pair<std::string, std::string>> all) {
  std::erase_if(all, [](const auto& e) { return e.second.starts_with("focus-"); });
  return all;
}

// Runs what was posted to the loop before this call.
void settle(WinShell& shell) {
  bool ran = false;
  shell.post([&] { ran = true; });
  EXPECT_TRUE(pump_until([&] { return ran; }));
}

TEST_F(WinShellTest, AHandOverIsTakenOnlyWhenWellFormed) {
  auto code = run([&] {
    const std::string channel = "com.zorvik.launcher.wintest." + std::to_string(GetCurrentProcessId()) + ".instance";
    const uint32_t tag = win_shell::kHandOverTag;
    std::string deep = R"({"args":[],"cwd":"C:\\","x":)";
    for (int i = 0; i < 200; ++i) deep += "[";
    for (int i = 0; i < 200; ++i) deep += "]";
    deep += "}";
    const std::string big = R"({"args":[")" + std::string(1 << 20, 'a') + R"("],"cwd":"C:\\"})";
    struct Case {
      const char* what;
      uint32_t tag;
      std::string text;
      bool taken;
    };
    const Case cases[] = {
        {"another tag", tag + 1, R"({"args":[],"cwd":"C:\\"})", false},
        {"an argument that is no string", tag, R"({"args":[1],"cwd":"C:\\"})", false},
        {"no folder", tag, R"({"args":[],"cwd":null})", false},
        {"not JSON", tag, "not json", false},
        {"not an object", tag, R"([{"args":[],"cwd":"C:\\"}])", false},
        {"bytes after the object", tag, R"({"args":[],"cwd":"C:\\"} x)", false},
        {"not UTF-8", tag, "{\"args\":[\"\xff\"],\"cwd\":\"C:\\\\\"}", false},
        {"nested too deep", tag, deep, false},
        {"past 1 MiB", tag, big, false},
        {"a key twice", tag, R"({"args":["x"],"cwd":"C:\\","cwd":"D:\\"})", false},
        {"a key twice further in", tag, R"({"args":["x"],"cwd":"C:\\","more":[{"a":1,"a":2}]})", false},
        {"well formed", tag, R"({"args":["zorvik://join?server=Đảo 1"],"cwd":"C:\\Tải về","more":{"a":{"a":1}}})", true},
    };
    for (const Case& c : cases) {
      const auto answer = platform::send_instance_message(channel, c.tag, c.text, std::chrono::seconds(30));
      EXPECT_EQ(answer, c.taken ? platform::InstanceAnswer::Taken : platform::InstanceAnswer::Refused) << c.what;
    }
    settle(*shell);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].first, std::vector<std::string>{"zorvik://join?server=Đảo 1"});
    EXPECT_EQ(handed[0].second, "C:\\Tải về");
  });
  ASSERT_TRUE(code) << code.error();
}

// A second start that comes while the program still waits for a web view
// (the first ones, or those of an environment made again) is told to ask
// again: the program may still fail, and the start would be lost. Once every
// view is there, it is taken.
TEST_F(WinShellTest, ASecondStartIsTakenOnlyOnceEveryViewIsThere) {
  views->failing_views[1] = "";  // map's first view: awaited until the test answers it
  views->failing_views[5 + 4] = "";  // islehud's view in the environment made again
  auto code = run(
      [&] {
        const std::string channel =
            "com.zorvik.launcher.wintest." + std::to_string(GetCurrentProcessId()) + ".instance";
        const std::string text = R"({"args":["--second"],"cwd":"C:\\"})";
        auto send = [&] {
          return platform::send_instance_message(channel, win_shell::kHandOverTag, text, std::chrono::seconds(30));
        };
        EXPECT_EQ(send(), platform::InstanceAnswer::Later);
        settle(*shell);
        EXPECT_TRUE(handed.empty());
        ASSERT_TRUE(views->answer_held(1));
        EXPECT_EQ(send(), platform::InstanceAnswer::Taken);
        settle(*shell);
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_EQ(handed[0].first, std::vector<std::string>{"--second"});

        // The browser process ends: until the new views are all there, a
        // start asks again.
        for (FakeView* v : std::vector<FakeView*>(views->views)) v->events.process_failed(WebViewFailure::BrowserEnded, "");
        EXPECT_TRUE(pump_until([&] { return views->held.contains(9); }));
        EXPECT_EQ(send(), platform::InstanceAnswer::Later);
        ASSERT_TRUE(views->answer_held(9));
        EXPECT_EQ(send(), platform::InstanceAnswer::Taken);
        settle(*shell);
        EXPECT_EQ(handed.size(), 2u);
        EXPECT_EQ(std::count(marks.begin(), marks.end(), "hand-over-later"), 1);
      },
      false);
  ASSERT_TRUE(code) << code.error();
}

// A window message that names one of the launcher's own windows as its sender
// is no hand-over: a program that knows the launcher's windows cannot pass
// for a second start.
TEST_F(WinShellTest, AWindowMessageNamingTheLaunchersOwnWindowIsNoHandOver) {
  auto code = run([&] {
    std::vector<HWND> targets;
    for (const auto& label : kLabels) targets.push_back(hwnd(label));
    for (HWND w = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); w != nullptr;
         w = FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid == GetCurrentProcessId()) targets.push_back(w);
    }
    ASSERT_GT(targets.size(), kLabels.size());
    const std::string text = R"({"args":["forged"],"cwd":"C:\\"})";
    COPYDATASTRUCT data{0x7a72766b, static_cast<DWORD>(text.size()), const_cast<char*>(text.data())};
    for (HWND target : targets)
      for (HWND named : {hwnd("main"), target})
        EXPECT_NE(SendMessageW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(named), reinterpret_cast<LPARAM>(&data)),
                  TRUE);
    settle(*shell);
    EXPECT_TRUE(handed.empty());
  });
  ASSERT_TRUE(code) << code.error();
}

TEST_F(WinShellTest, TheMembersCloseHidesAnOverlayForLaterShows) {
  auto code = run([&] {
    for (const std::string label : {"map", "phone", "notify", "islehud"}) {
      SCOPED_TRACE(label);
      HWND w = hwnd(label);
      ASSERT_TRUE(shell->show(label));
      events.clear();
      // Alt+F4 and the system menu's Close come as this command.
      SendMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0);
      EXPECT_EQ(without_focus(events), (std::vector<std::pair<std::string, std::string>>{{label, "close-requested"}}));
      EXPECT_EQ(hwnd(label), w);
      EXPECT_TRUE(IsWindow(w));
      EXPECT_FALSE(IsWindowVisible(w));
      // Its hotkey shows it again, with its page.
      ASSERT_TRUE(shell->show(label));
      EXPECT_TRUE(IsWindowVisible(w));
      EXPECT_NE(view(label), nullptr);
    }
    EXPECT_TRUE(shell->has_window("main"));
  });
  ASSERT_TRUE(code) << code.error();
  // Only `main` went, with the shell.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.second == "destroyed"; }), 0);
}

TEST_F(WinShellTest, TheSessionsEndIsTheProgramsOrdinaryEnd) {
  auto code = run([&] {
    HWND notify = hwnd("notify");
    EXPECT_FALSE(shell->session_ending());
    // The system asks first; a log-off another program stops is called off.
    EXPECT_EQ(SendMessageW(notify, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    EXPECT_TRUE(shell->session_ending());
    bool seen_elsewhere = false;
    std::thread([&] { seen_elsewhere = shell->session_ending(); }).join();
    EXPECT_TRUE(seen_elsewhere);
    SendMessageW(notify, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    EXPECT_FALSE(shell->session_ending());
    EXPECT_TRUE(shell->has_window("main"));
    EXPECT_EQ(session_ends, 0);
    // The session ends: by the time the system is answered, `main` has gone
    // as when the member closes it, the other windows with the shell, and
    // the program's end has run.
    events.clear();
    EXPECT_EQ(SendMessageW(notify, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    SendMessageW(notify, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_EQ(without_focus(events), (std::vector<std::pair<std::string, std::string>>{{"main", "close-requested"},
                                                                                       {"main", "destroyed"}}));
    EXPECT_FALSE(IsWindow(notify));
    EXPECT_EQ(session_ends, 1);
    EXPECT_TRUE(session_end_saw_windows.empty());
    EXPECT_TRUE(shell->window_labels().empty());
    EXPECT_TRUE(instance_name_is_free(GetCurrentProcessId()));
    // The other windows hear the end too: it runs once.
    SendMessageW(hwnd("main"), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_EQ(session_ends, 1);
  });
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
}

// The first size of `main` at each scale: the table's where it fits the work
// area, otherwise fitted into it, never below the minimum size.
TEST(WinShellPlacement, TheFirstSizeFitsTheWorkAreaAtEachScale) {
  WindowSpec main{.label = "main", .width = 1200, .height = 740, .min_size = std::pair{760, 520}, .resizable = true};
  WindowSpec phone{.label = "phone", .width = 300, .height = 580};
  struct Row {
    const char* what;
    const WindowSpec& spec;
    RECT work;
    UINT dpi;
    POINT at;
    win_shell::Placement expected;
  };
  const Row rows[] = {
      {"100 %, 1080p", main, {0, 0, 1920, 1040}, 96, {26, 26}, {26, 26, 1200, 740}},
      {"150 %, 1080p: too tall", main, {0, 0, 1920, 1040}, 144, {26, 26}, {26, 0, 1800, 1040}},
      {"150 %, 1080p, taskbar on top", main, {0, 40, 1920, 1080}, 144, {100, 60}, {100, 40, 1800, 1040}},
      {"150 %, 1366 x 768: the minimum height", main, {0, 0, 1366, 728}, 144, {40, 40}, {0, 0, 1366, 780}},
      {"200 %, 4K", main, {0, 0, 3840, 2100}, 192, {52, 52}, {52, 52, 2400, 1480}},
      {"200 %, 1080p: the minimum size", main, {0, 0, 1920, 1040}, 192, {52, 52}, {0, 0, 1920, 1040}},
      {"200 %, 1366 x 768: past the area", main, {0, 0, 1366, 728}, 192, {10, 10}, {0, 0, 1520, 1040}},
      {"a second monitor left of the first", main, {-1920, 0, 0, 1040}, 144, {-1900, 10}, {-1900, 0, 1800, 1040}},
      {"placed past the right edge", main, {0, 0, 1920, 1040}, 96, {1500, 500}, {720, 300, 1200, 740}},
      {"an overlay without a minimum", phone, {0, 0, 1280, 720}, 192, {0, 0}, {0, 0, 600, 720}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(win_shell::first_placement(r.work, r.dpi, r.spec, r.at), r.expected) << r.what;
}

}  // namespace
}  // namespace zorvik
