// The GTK window shell in this process, on the X display of the test run: the
// five windows of the configuration, the page bridge, events, the shared web
// data, and the rules that keep the windows on the application's origin.
#include "app/shell/gtk/gtk_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <signal.h>

#include <dlfcn.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit2.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>

#include "app/shell/config.h"
#include "app/shell/gtk/context_page.h"
#include "app/shell/gtk/software_drawing.h"
#include "tests/support/child_process.h"
#include "tests/support/x11_display.h"

// WebKit's reply handles are for the loop thread alone. Every release of one
// comes here first (this program's definition of the function is the one the
// shell links to, and WebKit's own calls find it too), which counts those
// made on any other thread and those the shell made, and hands each on to
// WebKit.
namespace {
std::atomic<std::thread::id> reply_loop_thread;
std::atomic<int> replies_released_by_shell{0};
std::atomic<int> replies_released_off_loop{0};
}  // namespace

extern "C" void webkit_script_message_reply_unref(WebKitScriptMessageReply* reply) {
  using Release = void (*)(WebKitScriptMessageReply*);
  static const auto release = reinterpret_cast<Release>(dlsym(RTLD_NEXT, "webkit_script_message_reply_unref"));
  Dl_info here{}, caller{};
  if (dladdr(reinterpret_cast<void*>(&webkit_script_message_reply_unref), &here) != 0 &&
      dladdr(__builtin_return_address(0), &caller) != 0 && here.dli_fbase == caller.dli_fbase)
    replies_released_by_shell.fetch_add(1);
  if (std::this_thread::get_id() != reply_loop_thread.load()) replies_released_off_loop.fetch_add(1);
  release(reply);
}

// WebKit makes one global script context of its own for the page messages it
// hands over (every message's value belongs to it) and lets go of it once no
// message has come for ten seconds. Every creation, retain and release of a
// global script context comes here first, as the reply releases above do; the
// holds on each context WebKit made are counted until it ends.
namespace {
// The contexts WebKit made, with their holds, while they last. Never
// destroyed: releases come until the process has ended.
struct ScriptContexts {
  std::mutex mutex;
  std::map<JSGlobalContextRef, int> holds;
};
ScriptContexts& script_contexts() {
  static auto* const contexts = new ScriptContexts;
  return *contexts;
}

template <class F>
F next_definition(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

// The shell asks a page for a script result ("0") before it answers page
// calls; every such question comes here first, and the views asked are kept
// in order.
namespace {
std::mutex context_questions_mutex;
std::vector<WebKitWebView*> context_questions;
}  // namespace

extern "C" void webkit_web_view_evaluate_javascript(WebKitWebView* view, const char* script, gssize length,
                                                    const char* world, const char* source_uri,
                                                    GCancellable* cancellable, GAsyncReadyCallback callback,
                                                    gpointer data) {
  using Evaluate = void (*)(WebKitWebView*, const char*, gssize, const char*, const char*, GCancellable*,
                            GAsyncReadyCallback, gpointer);
  static const auto evaluate = next_definition<Evaluate>("webkit_web_view_evaluate_javascript");
  if (script != nullptr && std::string_view(script, length < 0 ? std::strlen(script) : length) == "0") {
    std::lock_guard lock(context_questions_mutex);
    context_questions.push_back(view);
  }
  evaluate(view, script, length, world, source_uri, cancellable, callback, data);
}

extern "C" JSGlobalContextRef JSGlobalContextCreate(JSClassRef global_class) {
  static const auto create = next_definition<JSGlobalContextRef (*)(JSClassRef)>("JSGlobalContextCreate");
  JSGlobalContextRef context = create(global_class);
  Dl_info caller{};
  if (context != nullptr && dladdr(__builtin_return_address(0), &caller) != 0 && caller.dli_fname != nullptr &&
      std::string_view(caller.dli_fname).find("libwebkit2gtk") != std::string_view::npos) {
    std::lock_guard lock(script_contexts().mutex);
    script_contexts().holds[context] = 1;
  }
  return context;
}

extern "C" JSGlobalContextRef JSGlobalContextRetain(JSGlobalContextRef context) {
  static const auto retain = next_definition<JSGlobalContextRef (*)(JSGlobalContextRef)>("JSGlobalContextRetain");
  {
    auto& [mutex, holds] = script_contexts();
    std::lock_guard lock(mutex);
    if (auto it = holds.find(context); it != holds.end()) ++it->second;
  }
  return retain(context);
}

extern "C" void JSGlobalContextRelease(JSGlobalContextRef context) {
  static const auto release = next_definition<void (*)(JSGlobalContextRef)>("JSGlobalContextRelease");
  {
    auto& [mutex, holds] = script_contexts();
    std::lock_guard lock(mutex);
    if (auto it = holds.find(context); it != holds.end() && --it->second == 0) holds.erase(it);  // it ends now
  }
  release(context);
}

namespace zorvik {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string page_html(const std::string& label) {
  return "<!doctype html><html><head><meta charset=utf-8><script src=\"/early.js\"></script></head><body>" + label +
         "</body></html>";
}

// The page asked for WebKit's script context before page calls are answered.
TEST(ContextPage, TheSenderWhenLoadedElseALoadedPageElseOneLoading) {
  struct Case {
    const char* what;
    std::vector<ContextPage> pages;  // in the table's order
    std::string_view sender;
    std::optional<std::string_view> chosen;
  };
  const Case cases[] = {
      {"the sender has loaded",
       {{"main", true, true}, {"map", true, true}, {"phone", true, true}},
       "phone",
       "phone"},
      {"the overlays load: main's call goes to main",
       {{"main", true, true}, {"map", true, false}, {"notify", true, false}, {"islehud", true, false}},
       "main",
       "main"},
      {"a loading overlay's call goes to the first loaded page",
       {{"main", true, false}, {"map", true, false}, {"notify", true, true}, {"islehud", true, false}},
       "islehud",
       "notify"},
      {"none has loaded: the sender's own page",
       {{"main", true, false}, {"map", true, false}, {"phone", true, false}},
       "phone",
       "phone"},
      {"none has loaded and the sender is gone: the first page loading",
       {{"main", false, false}, {"map", true, false}, {"phone", true, false}},
       "notify",
       "map"},
      {"the sender's page has left the origin",
       {{"main", true, false}, {"phone", false, true}},
       "phone",
       "main"},
      {"a loaded page off the origin is never asked",
       {{"main", false, true}, {"map", true, false}},
       "main",
       "map"},
      {"no page on the origin", {{"main", false, true}, {"map", false, false}}, "main", std::nullopt},
      {"no page at all", {}, "main", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(choose_context_page(c.pages, c.sender), c.chosen);
  }
}

// Whether the pages are drawn without a GPU, from the facts of the machine.
TEST(SoftwareDrawing, ARenderNodeDrawsOnTheGpuUnlessWebKitOrMesaIsToldOtherwise) {
  struct Case {
    const char* what;
    SoftwareDrawingFacts facts;
    bool software;
  };
  const std::optional<std::string> unset;
  const Case cases[] = {
      {"a GPU's render node", {unset, unset, true}, false},
      {"no render node (no GPU, or one this user may not open)", {unset, unset, false}, true},
      {"compositing off", {"1", unset, true}, true},
      {"compositing off, any text but 0", {"yes", unset, true}, true},
      {"compositing told on", {"0", unset, true}, false},
      {"compositing variable empty", {"", unset, true}, true},
      {"Mesa in software", {unset, "1", true}, true},
      {"Mesa in software, a word in capitals", {unset, "TRUE", true}, true},
      {"Mesa in software, y", {unset, "y", true}, true},
      {"Mesa told not to", {unset, "0", true}, false},
      {"Mesa told false", {unset, "false", true}, false},
      {"Mesa variable empty", {unset, "", true}, false},
      {"no render node whatever Mesa is told", {unset, "0", false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(drawn_in_software(c.facts), c.software);
  }
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (the test script runs one)";
    ASSERT_EQ(test::hold_x11_display(), "");
    data_dir = fs::temp_directory_path() / ("zorvik-shell-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(data_dir);
    fs::create_directories(data_dir);
    reply_loop_thread = std::this_thread::get_id();  // the loop runs on the test's thread
    {
      std::lock_guard lock(context_questions_mutex);
      context_questions.clear();
    }
    const auto config = build_app_config();
    for (const auto& spec : config->windows) pages["/" + spec.page] = page_html(spec.label);
    // Records what the page saw of the bridge while its first script ran.
    pages["/early.js"] = "window.__early = typeof window.__ZORVIK__;";
  }
  void TearDown() override {
    release_held_paths();
    std::error_code ignored;
    if (!data_dir.empty()) fs::remove_all(data_dir, ignored);
  }

  // Starts the shell with the real configuration; `scenario` runs on the loop
  // once every page has loaded, then the shell ends.
  void run(std::function<void()> scenario) {
    auto config = build_app_config();
    ASSERT_TRUE(config);
    GtkShell::Options options;
    options.application_id = "com.zorvik.launcher.shelltest";
    options.single_instance = false;
    options.data_dir = data_dir.string();
    // The hidden windows' pages wait for main's however slow the machine.
    options.held_pages_limit = std::chrono::minutes(10);
    options.process_ends = process_end_limits;
    options.software_drawing = software_drawing;
    options.mark = [this](std::string_view mark) { marks.emplace_back(mark); };
    options.page_loaded = [this](const std::string& label) {
      loaded.insert(label);
      ++loads[label];
      std::lock_guard lock(pages_mutex);
      if (label == "main" && requested_when_main_loaded.empty()) requested_when_main_loaded = requested;
    };
    ShellHandlers handlers;
    handlers.page_loaded = [this](const std::string& label) {
      ++told_loads[label];
      if (on_page_loaded) on_page_loaded(label);
    };
    handlers.pages = [this](std::string_view path) -> std::optional<PageResponse> {
      std::unique_lock lock(pages_mutex);
      requested.emplace_back(path);
      // A held path is served once the test lets it go (on the page
      // table's worker thread, as every page request is).
      if (held_paths.contains(std::string(path))) paths_released.wait(lock, [&] { return held_paths.empty(); });
      auto it = pages.find(std::string(path));
      if (it == pages.end()) return std::nullopt;
      PageResponse r{it->second, path.ends_with(".js") ? "text/javascript" : "text/html", {}};
      if (auto h = headers.find(std::string(path)); h != headers.end()) r.headers = h->second;
      return r;
    };
    handlers.open_link = [this](const std::string& url) { opened.push_back(url); };
    handlers.command = [this](Call call) {
      calls.push_back({call.name, call.window});
      if (call.name == "echo") {
        call.respond(call.args);
        return true;
      }
      if (call.name == "bytes") {  // a raw-bytes answer, from another thread
        std::thread([respond = call.respond] {
          respond(json::binary({0x00, 0xff, 0x7b, 0x22, 0x0a, 0x80}));
        }).detach();
        return true;
      }
      if (call.name == "fail") {
        call.respond(std::unexpected(std::string("Trang không hợp lệ")));
        return true;
      }
      if (call.name == "burst" || call.name == "drop") {  // kept for the test's workers
        std::lock_guard lock(held_mutex);
        held_calls.push_back(std::move(call));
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
      if (e.kind == WindowEventKind::Destroyed) destroyed.push_back(label);
    };
    handlers.setup = [this, scenario] {
      if (at_setup) at_setup();
      if (!spin_until([&] { return scenario_when_main_loaded ? loaded.contains("main") : loaded.size() == 5; })) {
        ADD_FAILURE() << "the pages did not load";
      } else {
        scenario();
      }
      // The held pages load before the shell ends.
      release_held_paths();
      if (!spin_until([&] { return loaded.size() == 5; })) ADD_FAILURE() << "the five pages did not load";
      shell->exit(0);
    };
    shell = std::make_unique<GtkShell>(options, handlers);
    auto code = shell->run(*config, {"shell_tests"});
    windows_after_run = shell->window_labels();
    if (expect_run_error) {
      ASSERT_FALSE(code) << "the run ended with " << *code;
      run_error = code.error();
    } else {
      ASSERT_TRUE(code) << code.error();
      EXPECT_EQ(*code, 0);
    }
    shell.reset();
  }

  std::string marks_text() const {
    std::string out;
    for (const std::string& m : marks) out += (out.empty() ? "" : " ") + m;
    return out;
  }

  bool marked(std::string_view mark) const { return std::find(marks.begin(), marks.end(), mark) != marks.end(); }

  bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Runs an async function body in a window's page; its JSON result.
  json eval(const std::string& label, const std::string& body) {
    std::optional<std::expected<json, std::string>> result;
    shell->run_script(label, body, [&](std::expected<json, std::string> r) { result = std::move(r); });
    if (!spin_until([&] { return result.has_value(); })) {
      ADD_FAILURE() << "script did not finish: " << body;
      return nullptr;
    }
    if (!*result) {
      ADD_FAILURE() << "script failed: " << result->error() << " in " << body;
      return nullptr;
    }
    return **result;
  }

  // A page's call, as {"ok": value} or {"error": text}.
  json call_from(const std::string& label, const std::string& expr) {
    return eval(label, "try { return {ok: await " + expr + "}; } catch (e) { return {error: String(e)}; }");
  }

  GtkWidget* window_of(const std::string& label) { return GTK_WIDGET(shell->native_window(label)); }

  void release_held_paths() {
    {
      std::lock_guard lock(pages_mutex);
      held_paths.clear();
    }
    paths_released.notify_all();
  }

  // The windows the shell has asked for a script result so far, in order.
  std::vector<std::string> context_questions_asked() {
    std::map<WebKitWebView*, std::string> labels;
    for (const std::string& label : shell->window_labels())
      labels[WEBKIT_WEB_VIEW(shell->native_view(label))] = label;
    std::lock_guard lock(context_questions_mutex);
    std::vector<std::string> out;
    for (WebKitWebView* view : context_questions) out.push_back(labels.contains(view) ? labels[view] : "?");
    return out;
  }

  // The rectangles of the window's input shape on the X server (0: every
  // click passes through it; one the window's size: it takes them all); -1
  // when the window has no X window.
  int input_rectangles(const std::string& label) {
    GdkWindow* gdk = gtk_widget_get_window(window_of(label));
    if (gdk == nullptr) return -1;
    int count = 0, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk)),
                                                 GDK_WINDOW_XID(gdk), ShapeInput, &count, &ordering);
    if (rectangles != nullptr) XFree(rectangles);
    return count;
  }

  std::set<std::string> net_wm_state(const std::string& label) {
    GdkWindow* gdk = gtk_widget_get_window(window_of(label));
    std::set<std::string> out;
    if (gdk == nullptr) return out;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    Atom type;
    int format;
    unsigned long count, rest;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, GDK_WINDOW_XID(gdk), XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False,
                           XA_ATOM, &type, &format, &count, &rest, &data) == Success &&
        data != nullptr) {
      auto* atoms = reinterpret_cast<Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        char* name = XGetAtomName(display, atoms[i]);
        out.insert(name);
        XFree(name);
      }
      XFree(data);
    }
    return out;
  }

  fs::path data_dir;
  // What the shell tells the pages of their drawing; unset: the machine's facts.
  std::optional<bool> software_drawing;
  // The scenario runs once main's page has loaded (not all five).
  bool scenario_when_main_loaded = false;
  ProcessEndLimits process_end_limits;
  // The run is to end with an error (kept in run_error) instead of 0.
  bool expect_run_error = false;
  std::string run_error;
  std::vector<std::string> windows_after_run;  // the live windows once run() has returned
  std::vector<std::string> marks;
  std::map<std::string, int> loads;  // the page loads each window has finished
  std::map<std::string, int> told_loads;  // the loads the shell's handler was told of
  std::function<void(const std::string& label)> on_page_loaded;  // what that handler does besides
  // Runs on the loop as it starts, once the windows exist and before any page
  // has loaded.
  std::function<void()> at_setup;
  std::mutex pages_mutex;
  std::set<std::string> held_paths;  // paths the page handler serves only once released
  std::condition_variable paths_released;
  std::map<std::string, std::string> pages;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> headers;
  std::set<std::string> loaded;
  std::vector<std::string> requested;                   // the paths the pages asked for, in order
  std::vector<std::string> requested_when_main_loaded;  // those asked for before main's page had loaded
  std::vector<std::pair<std::string, std::string>> calls;  // name, window
  std::vector<std::string> opened;
  std::vector<std::string> destroyed;
  std::mutex held_mutex;
  std::vector<Call> held_calls;  // the "burst" and "drop" calls, not yet answered
  std::unique_ptr<GtkShell> shell;
};

TEST_F(ShellTest, CreatesTheFiveWindowsOfTheTable) {
  run([&] {
    EXPECT_EQ(shell->window_labels(), (std::vector<std::string>{"islehud", "main", "map", "notify", "phone"}));
    struct Row {
      std::string label, title;
      int width, height;
      bool resizable, visible, focus_on_map, accept_focus, skip_taskbar, above, maximized, transparent;
    };
    const Row rows[] = {
        {"main", "Thalvoren Launcher", 1200, 740, true, true, true, true, false, false, false, false},
        {"map", "Thalvoren · Bản đồ clan", 800, 600, false, false, true, true, true, true, true, true},
        {"phone", "Thalvoren · Điện thoại", 300, 580, false, false, false, true, true, true, false, true},
        {"notify", "Thalvoren · Thông báo", 380, 460, false, false, false, false, true, true, false, true},
        {"islehud", "Thalvoren · Bản đồ The Isle", 800, 600, false, false, false, false, true, true, true, true},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.label);
      GtkWindow* w = GTK_WINDOW(window_of(row.label));
      ASSERT_NE(w, nullptr);
      EXPECT_STREQ(gtk_window_get_title(w), row.title.c_str());
      // The icons of icons/, 32 and 128 pixels square.
      GList* icons = gtk_window_get_icon_list(w);
      if (icons == nullptr) icons = gtk_window_get_default_icon_list();
      std::vector<std::pair<int, int>> sizes;
      for (GList* i = icons; i != nullptr; i = i->next)
        sizes.emplace_back(gdk_pixbuf_get_width(GDK_PIXBUF(i->data)), gdk_pixbuf_get_height(GDK_PIXBUF(i->data)));
      g_list_free(icons);
      EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{32, 32}, {128, 128}}));
      int dw = 0, dh = 0;
      gtk_window_get_default_size(w, &dw, &dh);
      EXPECT_EQ(dw, row.width);
      EXPECT_EQ(dh, row.height);
      EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(w)) != 0, row.visible);
      EXPECT_EQ(*shell->is_visible(row.label), row.visible);
      EXPECT_EQ(gtk_window_get_focus_on_map(w) != 0, row.focus_on_map);
      EXPECT_EQ(gtk_window_get_accept_focus(w) != 0, row.accept_focus);
      EXPECT_EQ(gtk_window_get_skip_taskbar_hint(w) != 0, row.skip_taskbar);
      GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(w)));
      if (rgba != nullptr) {
        EXPECT_EQ(gtk_widget_get_visual(GTK_WIDGET(w)) == rgba, row.transparent);
      }
      // No system frame or title bar on any window.
      EXPECT_TRUE(!gtk_window_get_decorated(w) || gtk_window_get_titlebar(w) != nullptr);
      // The window manager hints go out when the window is mapped.
      if (!row.visible) {
        ASSERT_TRUE(shell->show(row.label));
      }
      auto state = net_wm_state(row.label);
      EXPECT_EQ(state.count("_NET_WM_STATE_ABOVE") == 1, row.above);
      EXPECT_EQ(state.count("_NET_WM_STATE_SKIP_TASKBAR") == 1, row.skip_taskbar);
      EXPECT_EQ(state.count("_NET_WM_STATE_MAXIMIZED_VERT") == 1, row.maximized);
      // What the window manager is told about sizes: the member resizes only
      // `main`, down to 760 x 520; the fixed overlays have one size.
      XSizeHints hints{};
      long supplied = 0;
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
      ASSERT_TRUE(XGetWMNormalHints(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk)), GDK_WINDOW_XID(gdk), &hints,
                                    &supplied));
      if (row.label == "main") {
        // The hints count the frame's shadow edges around the page.
        Window root;
        int x, y;
        unsigned int xw, xh, border, depth;
        XGetGeometry(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk)), GDK_WINDOW_XID(gdk), &root, &x, &y, &xw, &xh,
                     &border, &depth);
        int cw = 0, ch = 0;
        gtk_window_get_size(w, &cw, &ch);
        EXPECT_TRUE(hints.flags & PMinSize);
        EXPECT_EQ(hints.min_width, 760 + static_cast<int>(xw) - cw);
        EXPECT_EQ(hints.min_height, 520 + static_cast<int>(xh) - ch);
        EXPECT_FALSE(hints.flags & PMaxSize);
      } else if (!row.maximized) {
        ASSERT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
        EXPECT_EQ(hints.min_width, row.width);
        EXPECT_EQ(hints.max_width, row.width);
        EXPECT_EQ(hints.min_height, row.height);
        EXPECT_EQ(hints.max_height, row.height);
      }
      if (!row.visible) {
        ASSERT_TRUE(shell->hide(row.label));
      }
    }
    // `main` cannot be made smaller than its minimum size.
    GtkWindow* main = GTK_WINDOW(window_of("main"));
    gtk_window_resize(main, 300, 200);
    int w = 0, h = 0;
    spin_until([&] {
      gtk_window_get_size(main, &w, &h);
      return w != 1200;
    }, std::chrono::seconds(3));
    gtk_window_get_size(main, &w, &h);
    EXPECT_GE(w, 760);
    EXPECT_GE(h, 520);
    // A window the member cannot resize still takes a size from the back end.
    ASSERT_TRUE(shell->set_size_logical("phone", 240, 464));
    ASSERT_TRUE(shell->show("phone"));
    spin_until([&] {
      gtk_window_get_size(GTK_WINDOW(window_of("phone")), &w, &h);
      return w == 240 && h == 464;
    }, std::chrono::seconds(5));
    EXPECT_EQ(w, 240);
    EXPECT_EQ(h, 464);
    auto monitor = shell->current_monitor("phone");
    ASSERT_TRUE(monitor);
    ASSERT_TRUE(monitor->has_value());
    EXPECT_GT((*monitor)->width, 0u);
    EXPECT_EQ((*monitor)->scale_factor, 1.0);
    EXPECT_FALSE(shell->show("nope"));
    EXPECT_FALSE(shell->has_window("nope"));
  });
}

TEST_F(ShellTest, PagesCallCommandsAndGetOneAnswerEach) {
  run([&] {
    for (const auto& label : {"main", "map", "phone", "notify", "islehud"}) {
      SCOPED_TRACE(label);
      // The bridge exists before the page's first script runs.
      EXPECT_EQ(eval(label, "return window.__early;"), "object");
      EXPECT_EQ(eval(label, "return __ZORVIK__.currentWindow().label;"), label);
      EXPECT_EQ(call_from(label, "__ZORVIK__.invoke('echo', {game: 'scum', n: 7})"),
                (json{{"ok", {{"game", "scum"}, {"n", 7}}}}));
    }
    EXPECT_EQ(calls.front(), (std::pair<std::string, std::string>{"echo", "main"}));
    EXPECT_EQ(calls.back(), (std::pair<std::string, std::string>{"echo", "islehud"}));
    EXPECT_EQ(call_from("main", "__ZORVIK__.invoke('echo')"), (json{{"ok", json::object()}}));
    EXPECT_EQ(call_from("main", "__ZORVIK__.invoke('fail')"), (json{{"error", "Trang không hợp lệ"}}));
    EXPECT_EQ(call_from("main", "__ZORVIK__.invoke('Echo')"), (json{{"error", "Command Echo not found"}}));
    EXPECT_EQ(call_from("main", "__ZORVIK__.invoke('')"), (json{{"error", "Command  not found"}}));
    // An answer from a worker thread; the second answer of the same call is dropped.
    EXPECT_EQ(call_from("phone", "__ZORVIK__.invoke('later')"), (json{{"ok", {{"from", "worker"}}}}));
    EXPECT_EQ(call_from("phone", "__ZORVIK__.invoke('echo', {x: 1})"), (json{{"ok", {{"x", 1}}}}));
    // Raw bytes come as a Uint8Array with every byte as it was, none of them JSON.
    EXPECT_EQ(eval("main", "const b = await __ZORVIK__.invoke('bytes');"
                           "return [b instanceof Uint8Array, Array.from(b)];"),
              (json{true, {0, 255, 123, 34, 10, 128}}));
  });
}

TEST_F(ShellTest, EveryPageIsToldWhetherItIsDrawnInSoftware) {
  // By default as the machine's facts say (this machine's own: no test can
  // choose whether it has a GPU).
  const bool machine = drawn_in_software(software_drawing_facts());
  run([&] {
    for (const auto& label : {"main", "map", "phone", "notify", "islehud"}) {
      SCOPED_TRACE(label);
      EXPECT_EQ(eval(label, "return __ZORVIK__.softwareDrawing;"), machine);
    }
  });
  for (const bool told : {true, false}) {
    SCOPED_TRACE(told);
    software_drawing = told;
    loaded.clear();
    run([&] {
      for (const auto& label : {"main", "phone"}) EXPECT_EQ(eval(label, "return __ZORVIK__.softwareDrawing;"), told);
    });
  }
}

TEST_F(ShellTest, MessagesNestedBeyondTheRecordLimitAreRefused) {
  run([&] {
    const std::string nest = "const nest = (n) => { let v = 0; for (let i = 0; i < n; ++i) v = [v]; return v; };";
    // 122 levels in all (the message and its arguments are two of them) pass.
    EXPECT_EQ(eval("main", nest + "try { const v = await __ZORVIK__.invoke('echo', {d: nest(120)});"
                                  " return {ok: JSON.stringify(v) === JSON.stringify({d: nest(120)})}; }"
                                  " catch (e) { return {error: String(e)}; }"),
              (json{{"ok", true}}));
    EXPECT_EQ(eval("main", nest + "try { return {ok: await __ZORVIK__.invoke('echo', {d: nest(5000)})}; }"
                                  " catch (e) { return {error: String(e)}; }"),
              (json{{"error", "invalid message"}}));
    // The page and its bridge go on answering.
    EXPECT_EQ(call_from("main", "__ZORVIK__.invoke('echo', {x: 1})"), (json{{"ok", {{"x", 1}}}}));
  });
}

TEST_F(ShellTest, EventsReachAllWindowsOrOne) {
  run([&] {
    const std::vector<std::string> labels = {"main", "map", "phone", "notify", "islehud"};
    for (const auto& label : labels)
      eval(label,
           "window.__got = []; await __ZORVIK__.listen('state', e => __got.push(['state', e.payload]));"
           "await __ZORVIK__.listen('phone-open', e => __got.push([e.event, e.payload]));"
           "const off = await __ZORVIK__.listen('gone', e => __got.push(['gone'])); off(); return true;");
    // Keys keep the order the back end wrote them in; a payload that is not
    // JSON is not sent.
    shell->emit("state", R"({"loggedIn":false,"me":null})");
    shell->emit("state", R"(1);window.__got.push('injected')//)");
    shell->emit("gone", "null");
    std::thread([&] { shell->emit_to("notify", "state", R"({"only":"notify"})"); }).join();
    EXPECT_EQ(call_from("main", "__ZORVIK__.emitTo('phone', 'phone-open')"), (json{{"ok", nullptr}}));
    auto got = [&](const std::string& label) { return eval(label, "return __got;"); };
    spin_until([&] { return got("phone").size() == 2 && got("notify").size() == 2; }, std::chrono::seconds(5));
    const json state = json::parse(R"(["state",{"loggedIn":false,"me":null}])");
    EXPECT_EQ(got("main"), json::array({state}));
    EXPECT_EQ(got("map"), json::array({state}));
    EXPECT_EQ(got("islehud"), json::array({state}));
    EXPECT_EQ(got("phone"), json::array({state, json::parse(R"(["phone-open",null])")}));
    EXPECT_EQ(got("notify"), json::array({state, json::parse(R"(["state",{"only":"notify"}])")}));
    EXPECT_EQ(eval("main", "return Object.keys(__got[0][1]).join(',');"), "loggedIn,me");
  });
}

TEST_F(ShellTest, WindowsShareOneWebDataStoreAndStayOnTheirOrigin) {
  run([&] {
    EXPECT_EQ(eval("main", "return [location.origin, isSecureContext];"), json::parse(R"(["app://localhost",true])"));
    // One local storage for every window, with its storage event.
    eval("phone", "window.__seen = []; addEventListener('storage', e => __seen.push([e.key, e.newValue])); return 1;");
    eval("main", "localStorage.setItem('radioVolume', '80'); return 1;");
    spin_until([&] { return eval("phone", "return __seen.length;") == 1; }, std::chrono::seconds(5));
    EXPECT_EQ(eval("phone", "return __seen;"), json::parse(R"([["radioVolume","80"]])"));
    EXPECT_EQ(eval("islehud", "return localStorage.getItem('radioVolume');"), "80");

    // Sound may start without a click in the window.
    json play = eval("notify",
                     "const a = new Audio('data:audio/wav;base64,UklGRiQAAABXQVZFZm10IBAAAAABAAEAQB8AAEAfAAABAAgAZGF0YQAAAAA=');"
                     "try { await a.play(); return 'played'; } catch (e) { return e.name; }");
    EXPECT_NE(play, "NotAllowedError");

    // Links that would open a window, and any attempt to leave the origin,
    // go to the link opener; the page stays.
    eval("main",
         "const a = document.createElement('a'); a.href = 'https://example.org/tin-tuc'; a.target = '_blank';"
         "document.body.append(a); a.click(); return 1;");
    eval("main", "location.href = 'mailto:admin@example.org'; return 1;");
    eval("main", "location.href = 'file:///etc/passwd'; return 1;");
    eval("map", "location.assign('http://example.org/map'); return 1;");
    spin_until([&] { return opened.size() >= 3; }, std::chrono::seconds(5));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/tin-tuc", "mailto:admin@example.org",
                                                "http://example.org/map"}));
    EXPECT_EQ(eval("map", "return location.href;"), "app://localhost/map.html");
    EXPECT_EQ(eval("main", "return location.href;"), "app://localhost/index.html");

    // What the pages are not granted is refused and does nothing.
    EXPECT_EQ(call_from("main", "__ZORVIK__.opener.openUrl('https://example.org/')"), (json{{"error", "not allowed"}}));
    EXPECT_EQ(call_from("main", "__ZORVIK__.globalShortcut.register('Ctrl+M')"), (json{{"error", "not allowed"}}));
    EXPECT_EQ(call_from("notify",
                        "window.webkit.messageHandlers.zorvik.postMessage(JSON.stringify({kind: 'window', op: "
                        "'set_always_on_top', value: false})).then(JSON.parse)"),
              (json{{"ok", {{"error", "not allowed"}, {"ok", false}}}}));
    EXPECT_EQ(opened.size(), 3u);

    // Not even the web view's own API moves a window to another origin.
    auto* view = WEBKIT_WEB_VIEW(shell->native_view("phone"));
    webkit_web_view_load_html(view, "<p>x</p>", "http://example.invalid/");
    webkit_web_view_load_uri(view, "https://example.org/");
    webkit_web_view_load_uri(view, "app://localhost:8080/phone.html");  // another origin of the scheme
    EXPECT_EQ(call_from("phone", "__ZORVIK__.invoke('echo', {still: 'here'})"), (json{{"ok", {{"still", "here"}}}}));
    EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/phone.html");
  });
}

TEST_F(ShellTest, PagesDriveTheirOwnWindowAndDestroyingOneIsReported) {
  headers["/index.html"] = {{"Content-Security-Policy", "default-src 'self'; script-src 'self'"}};
  pages["/index.html"] =
      "<!doctype html><html><head><script>window.__inline = 1;</script><script src=\"/early.js\"></script></head>"
      "<body><div id=bar data-drag-region>bar</div></body></html>";
  run([&] {
    // The policy header of the page table reaches the web view.
    EXPECT_EQ(eval("main", "return String(window.__inline) + ' ' + String(window.__early);"), "undefined object");
    EXPECT_EQ(call_from("main", "__ZORVIK__.currentWindow().requestUserAttention(2)"), (json{{"ok", nullptr}}));
    EXPECT_EQ(call_from("main", "__ZORVIK__.currentWindow().minimize()"), (json{{"ok", nullptr}}));
    // An overlay's page closing its own window hides it; the window stays.
    ASSERT_TRUE(shell->show("notify"));
    EXPECT_EQ(call_from("notify", "__ZORVIK__.currentWindow().close()"), (json{{"ok", nullptr}}));
    EXPECT_FALSE(*shell->is_visible("notify"));
    EXPECT_TRUE(destroyed.empty());
    // A window destroyed all the same (not by the shell) is reported and gone.
    gtk_widget_destroy(window_of("notify"));
    EXPECT_EQ(destroyed, (std::vector<std::string>{"notify"}));
    EXPECT_FALSE(shell->has_window("notify"));
    EXPECT_FALSE(shell->hide("notify"));
    // Window operations from another thread wait for the loop.
    // The worker's result is read only after its flag is seen set (or after
    // the join), never while it may still be written.
    std::optional<ShellResult<bool>> visible;
    std::atomic<bool> answered{false};
    std::thread worker([&] {
      visible = shell->is_visible("phone");
      answered.store(true, std::memory_order_release);
    });
    spin_until([&] { return answered.load(std::memory_order_acquire); }, std::chrono::seconds(5));
    worker.join();
    ASSERT_TRUE(visible && *visible);
    EXPECT_FALSE(**visible);
  });
}

// While the overlays' pages load, page calls are answered through a page
// that has loaded: main's own calls and those of an overlay whose page is
// still loading go to main, never to a page being loaded (the first window
// by label, islehud, is one). Once every page has loaded, a call goes to the
// page that sent it.
TEST_F(ShellTest, CallsAreAnsweredThroughALoadedPageWhileTheOverlaysLoad) {
  // islehud, map and phone wait for their documents; notify's page calls at
  // once from its first script and then waits for a script of its own.
  held_paths = {"/islehud.html", "/map.html", "/phone.html", "/slow.js"};
  pages["/notify.html"] =
      "<!doctype html><html><head><meta charset=utf-8><script src=\"/early.js\"></script>"
      "<script>window.__answer = __ZORVIK__.invoke('echo', {from: 'notify'});</script>"
      "<script src=\"/slow.js\"></script></head><body>notify</body></html>";
  pages["/slow.js"] = "window.__slow = 1;";
  scenario_when_main_loaded = true;
  run([&] {
    ASSERT_TRUE(spin_until([&] {
      return std::find(calls.begin(), calls.end(), std::pair<std::string, std::string>{"echo", "notify"}) !=
             calls.end();
    }));
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(call_from("main", "__ZORVIK__.invoke('echo', {i: " + std::to_string(i) + "})"),
                (json{{"ok", {{"i", i}}}}));
    EXPECT_TRUE(loaded.size() == 1 && loaded.contains("main"));  // the overlays were still loading
    const std::vector<std::string> asked = context_questions_asked();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked, std::vector<std::string>(asked.size(), "main"));

    release_held_paths();
    ASSERT_TRUE(spin_until([&] { return loaded.size() == 5; }));
    EXPECT_EQ(eval("notify", "return [await window.__answer, window.__slow];"),
              json::parse(R"([{"from":"notify"},1])"));
    for (const std::string label : {"phone", "islehud", "map"}) {
      SCOPED_TRACE(label);
      EXPECT_EQ(call_from(label, "__ZORVIK__.invoke('echo', {from: '" + label + "'})"),
                (json{{"ok", {{"from", label}}}}));
      EXPECT_EQ(context_questions_asked().back(), label);
    }
  });
}

// The pages are dark, and so are WebKit's form controls in them: a closed
// list styled as the pages style theirs shows a dark box with light text in
// the window itself (WebKitGTK draws the box in its own look whatever the
// page's colours: light text on a light box in its light look), and the list
// opened by a click (WebKit's popup of GTK widgets) is dark with light text.
TEST_F(ShellTest, ListsAreDrawnDarkWithLightTextInTheWindow) {
  pages["/index.html"] =
      "<!doctype html><html><head><meta charset=utf-8><script src=\"/early.js\"></script><style>"
      "body { margin: 0; background: #0b0d0c; color: #e6e9e7; font: 16px sans-serif; }"
      "select { font: inherit; background: #070908; color: #e6e9e7; border: 1px solid #27302b; border-radius: 2px;"
      " padding: 8px 10px; width: 240px; margin: 40px; }"
      "</style></head><body><select id=list><option>Góc trên phải</option><option>Giữa</option></select>"
      "</body></html>";
  run([&] {
    // The box's place in the page, once two frames have been drawn.
    const json box = eval("main",
                          "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                          "const b = document.getElementById('list').getBoundingClientRect();"
                          "return [Math.round(b.left), Math.round(b.top), Math.round(b.width), Math.round(b.height)];");
    ASSERT_TRUE(box.is_array() && box.size() == 4) << box;
    GtkWidget* view = GTK_WIDGET(shell->native_view("main"));
    GtkWidget* window = window_of("main");
    int x = 0, y = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(view, window, 0, 0, &x, &y));
    // The window keeps its own pixels (the X server's automatic redirection),
    // also where windows of other tests on the display lie over it; drawn
    // again whole into them.
    GdkWindow* native = gtk_widget_get_window(window);
    XCompositeRedirectWindow(GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native), CompositeRedirectAutomatic);
    gtk_widget_queue_draw(window);
    const int left = x + box[0].get<int>(), top = y + box[1].get<int>();
    const int width = box[2].get<int>(), height = box[3].get<int>();
    ASSERT_GT(width, 40);
    ASSERT_GT(height, 20);
    // The window's pixels inside the box where its text is (3 px in from
    // its edges, the left three fifths: the arrow is at its right end); read
    // again, a frame of the page later each time, until the box is on the
    // screen (its pixels no longer the page's ground) with its text (its
    // text stands out from its ground; WebKit may draw the text a few
    // frames after the box on a busy machine). Light text on a light box
    // never does.
    auto luma = [](const guchar* p) { return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000; };
    std::vector<int> lumas;
    auto read_box = [&] {
      lumas.clear();
      GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), left + 3, top + 3, width * 3 / 5,
                                                   height - 6);
      if (shot == nullptr) return false;
      const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
      const guchar* pixels = gdk_pixbuf_get_pixels(shot);
      bool drawn = false;
      for (int row = 0; row < gdk_pixbuf_get_height(shot); ++row)
        for (int col = 0; col < gdk_pixbuf_get_width(shot); ++col) {
          const guchar* p = pixels + row * stride + col * channels;
          lumas.push_back(luma(p));
          if (std::abs(p[0] - 0x0b) + std::abs(p[1] - 0x0d) + std::abs(p[2] - 0x0c) > 12) drawn = true;
        }
      g_object_unref(shot);
      return drawn;
    };
    auto contrast = [&] {
      if (lumas.empty()) return 0;
      const auto [low, high] = std::minmax_element(lumas.begin(), lumas.end());
      return *high - *low;
    };
    const bool readable = spin_until([&] {
      if (read_box() && contrast() > 100) return true;
      eval("main", "await new Promise(r => requestAnimationFrame(r)); return 1;");
      return false;
    }, std::chrono::seconds(20));
    EXPECT_TRUE(readable) << "the closed list's text does not stand out from its ground (contrast " << contrast()
                          << ")";
    std::vector<int> sorted = lumas;
    std::sort(sorted.begin(), sorted.end());
    const int ground = sorted[sorted.size() / 2];  // most of the box is its ground
    const int brightest = sorted.back();
    EXPECT_LT(ground, 80) << "the closed list's ground is not dark";
    EXPECT_GT(brightest, 170) << "the closed list's text is not light";

    // A click opens the list (WebKit's popup window of GTK widgets): its
    // ground is dark as well.
    WebKitOptionMenu* option_menu = nullptr;
    const gulong shown = g_signal_connect(
        view, "show-option-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitOptionMenu* menu, GdkEvent*, GdkRectangle*, gpointer slot) {
          *static_cast<WebKitOptionMenu**>(slot) = WEBKIT_OPTION_MENU(g_object_ref(menu));
          return FALSE;  // WebKit shows its own popup
        }),
        &option_menu);
    // The click is given to the view as GTK hands it a press and a release
    // of the pointer (not through the display's pointer, which windows of
    // other tests on the display may lie under).
    GdkWindow* target = gtk_widget_get_window(view);
    int click_x = left + width / 2, click_y = top + height / 2;
    if (gtk_widget_get_has_window(view)) {
      click_x -= x;
      click_y -= y;
    }
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(target));
      event->button.send_event = TRUE;
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = click_x;
      event->button.y = click_y;
      event->button.button = 1;
      gdk_event_set_device(event, pointer);
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    GtkWidget* popup = nullptr;
    auto open_popup = [&] {
      if (option_menu == nullptr) return false;
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* t = toplevels; t != nullptr; t = t->next)
        if (gtk_window_get_window_type(GTK_WINDOW(t->data)) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(GTK_WIDGET(t->data)))
          popup = GTK_WIDGET(t->data);
      g_list_free(toplevels);
      return popup != nullptr;
    };
    const bool opened = spin_until(open_popup, std::chrono::seconds(20));
    std::vector<int> menu_lumas;
    // Read until the popup has drawn its items (its text differs from its ground).
    auto read_popup = [&] {
      menu_lumas.clear();
      // The popup as GTK draws it (windows of other tests on the display
      // may come to lie over it).
      const int popup_width = gtk_widget_get_allocated_width(popup);
      const int popup_height = gtk_widget_get_allocated_height(popup);
      cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, popup_width, popup_height);
      cairo_t* cr = cairo_create(surface);
      gtk_widget_draw(popup, cr);
      cairo_destroy(cr);
      GdkPixbuf* shot = gdk_pixbuf_get_from_surface(surface, 0, 0, popup_width, popup_height);
      cairo_surface_destroy(surface);
      if (shot == nullptr) return false;
      const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
      const guchar* pixels = gdk_pixbuf_get_pixels(shot);
      for (int row = 4; row < gdk_pixbuf_get_height(shot) - 4; ++row)
        for (int col = 4; col < gdk_pixbuf_get_width(shot) - 4; ++col)
          menu_lumas.push_back(luma(pixels + row * stride + col * channels));
      g_object_unref(shot);
      if (menu_lumas.empty()) return false;
      const auto [low, high] = std::minmax_element(menu_lumas.begin(), menu_lumas.end());
      return *high - *low > 100;
    };
    const bool drawn = opened && spin_until(read_popup, std::chrono::seconds(20));
    g_signal_handler_disconnect(view, shown);
    if (option_menu != nullptr) {
      webkit_option_menu_close(option_menu);
      g_object_unref(option_menu);
    }
    ASSERT_TRUE(opened) << "the list did not open";
    ASSERT_TRUE(drawn) << "the open list was not drawn";
    std::sort(menu_lumas.begin(), menu_lumas.end());
    EXPECT_LT(menu_lumas[menu_lumas.size() / 2], 80) << "the open list's ground is not dark";
    EXPECT_GT(menu_lumas.back(), 170) << "the open list's text is not light";
  });
}

// The live processes below this one whose name is `name`.
std::vector<pid_t> descendants_named_pids(const std::string& name) {
  return test::descendants_named(::getpid(), name);
}

std::size_t descendants_named(const std::string& name) { return descendants_named_pids(name).size(); }

TEST_F(ShellTest, HiddenWindowsLoadTheirPagesOnceTheFirstPageHasLoaded) {
  run([&] {
    // Only main's page and its script were asked for while it loaded; the
    // hidden windows' pages came after, each once.
    EXPECT_EQ(requested_when_main_loaded, (std::vector<std::string>{"/index.html", "/early.js"}));
    std::multiset<std::string> pages_asked;
    for (const std::string& path : requested)
      if (path.ends_with(".html")) pages_asked.insert(path);
    EXPECT_EQ(pages_asked,
              (std::multiset<std::string>{"/index.html", "/map.html", "/phone.html", "/notify.html", "/islehud.html"}));
    // Each of them runs its own page with the bridge.
    for (const auto& label : {"map", "phone", "notify", "islehud"})
      EXPECT_EQ(eval(label, "return __ZORVIK__.currentWindow().label + ' ' + window.__early;"),
                std::string(label) + " object");
  });
}

TEST_F(ShellTest, TheFiveWindowsRunInOneWebProcess) {
  run([&] {
    // The process name as the system keeps it (15 characters).
    EXPECT_EQ(descendants_named("WebKitWebProces"), 1u);
    // Each page keeps its own bridge in the shared process.
    for (const auto& label : {"main", "map", "phone", "notify", "islehud"})
      EXPECT_EQ(eval(label, "return __ZORVIK__.currentWindow().label;"), label);
    // Losing one window leaves the others' pages running.
    gtk_widget_destroy(window_of("notify"));
    spin_until([&] { return !destroyed.empty(); }, std::chrono::seconds(5));
    EXPECT_EQ(destroyed, (std::vector<std::string>{"notify"}));
    EXPECT_EQ(call_from("main", "__ZORVIK__.invoke('echo', {after: 'close'})"), (json{{"ok", {{"after", "close"}}}}));
    EXPECT_EQ(call_from("islehud", "__ZORVIK__.invoke('echo', {after: 'close'})"),
              (json{{"ok", {{"after", "close"}}}}));
    EXPECT_EQ(descendants_named("WebKitWebProces"), 1u);
  });
}

TEST_F(ShellTest, ACloseRequestHidesAnOverlayWhichShowsAgainLaterAndDestroysMain) {
  run([&] {
    for (const std::string label : {"map", "phone", "notify", "islehud"}) {
      SCOPED_TRACE(label);
      // As the window manager's close button or Alt+F4 asks it.
      ASSERT_TRUE(shell->show(label));
      gtk_window_close(GTK_WINDOW(window_of(label)));
      EXPECT_TRUE(spin_until([&] { return !gtk_widget_get_visible(window_of(label)); }, std::chrono::seconds(10)));
      ASSERT_TRUE(shell->has_window(label));
      // The back end brings it back as the hotkey does; its page still answers.
      ASSERT_TRUE(shell->show(label));
      EXPECT_TRUE(*shell->is_visible(label));
      EXPECT_TRUE(shell->set_focus(label));
      EXPECT_EQ(call_from(label, "__ZORVIK__.invoke('echo', {back: 1})"), (json{{"ok", {{"back", 1}}}}));
      // The back end's close is a close request too.
      ASSERT_TRUE(shell->close(label));
      EXPECT_FALSE(*shell->is_visible(label));
      ASSERT_TRUE(shell->show(label));
      ASSERT_TRUE(shell->hide(label));
    }
    EXPECT_TRUE(destroyed.empty());
    // `main` is destroyed by its close request (which ends the program).
    gtk_window_close(GTK_WINDOW(window_of("main")));
    EXPECT_TRUE(spin_until([&] { return !destroyed.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(destroyed, (std::vector<std::string>{"main"}));
    EXPECT_FALSE(shell->has_window("main"));
  });
}

// Plays the part of the window manager that Xvfb has none of, as an ICCCM
// window manager does it: it takes a window's iconify request (the
// WM_CHANGE_STATE message gtk_window_iconify sends to the root window) and
// unmaps the window, and restores it by mapping it again (the member's click
// on its taskbar entry). On a connection of its own, as another client.
class IconifyingWindowManager {
 public:
  IconifyingWindowManager() : display_(XOpenDisplay(nullptr)) {
    if (display_ != nullptr) {
      XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
      XSync(display_, False);
    }
  }
  ~IconifyingWindowManager() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  IconifyingWindowManager(const IconifyingWindowManager&) = delete;
  IconifyingWindowManager& operator=(const IconifyingWindowManager&) = delete;
  bool ok() const { return display_ != nullptr; }

  // Takes the requests that have come; true once `window` asked to be
  // iconified (it is unmapped then).
  bool iconify_asked(::Window window) {
    const Atom change_state = XInternAtom(display_, "WM_CHANGE_STATE", False);
    bool asked = false;
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == ClientMessage && e.xclient.message_type == change_state && e.xclient.window == window &&
          e.xclient.data.l[0] == IconicState)
        asked = true;
    }
    if (!asked) return false;
    XUnmapWindow(display_, window);
    XFlush(display_);
    return true;
  }
  void restore(::Window window) {
    XMapWindow(display_, window);
    XFlush(display_);
  }

 private:
  Display* display_;
};

// WebKit tells each page whether it can be seen (document.visibilityState and
// its visibilitychange event), following its window: hidden, shown,
// iconified, restored; a window created hidden starts with a hidden page.
TEST_F(ShellTest, APageIsHiddenWhileItsWindowIsHiddenOrIconified) {
  // Each page records its visibility as its first script runs, and every
  // change after.
  pages["/early.js"] =
      "window.__early = typeof window.__ZORVIK__;"
      "window.__visibility = [document.visibilityState];"
      "document.addEventListener('visibilitychange', () => window.__visibility.push(document.visibilityState));";
  IconifyingWindowManager manager;
  ASSERT_TRUE(manager.ok());
  run([&] {
    auto seen = [&](const std::string& label) { return eval(label, "return window.__visibility;"); };
    // Until the page's record ends with `state` (WebKit's web process hears
    // of the window's state after the shell's call has returned).
    auto becomes = [&](const std::string& label, const std::string& state) {
      return spin_until([&] { return seen(label).back() == state; }, std::chrono::seconds(30));
    };
    EXPECT_EQ(seen("main"), (json{"visible"}));
    for (const std::string label : {"map", "phone", "notify", "islehud"}) EXPECT_EQ(seen(label), (json{"hidden"})) << label;

    ASSERT_TRUE(shell->hide("main"));
    EXPECT_TRUE(becomes("main", "hidden"));
    ASSERT_TRUE(shell->show("main"));
    EXPECT_TRUE(becomes("main", "visible"));
    ASSERT_TRUE(shell->show("phone"));
    EXPECT_TRUE(becomes("phone", "visible"));
    // Its page closes its own window, which hides it.
    EXPECT_EQ(call_from("phone", "__ZORVIK__.currentWindow().close()"), (json{{"ok", nullptr}}));
    EXPECT_TRUE(becomes("phone", "hidden"));
    ASSERT_TRUE(shell->show("phone"));
    EXPECT_TRUE(becomes("phone", "visible"));
    ASSERT_TRUE(shell->hide("phone"));
    EXPECT_TRUE(becomes("phone", "hidden"));

    GdkWindow* main = gtk_widget_get_window(window_of("main"));
    ASSERT_NE(main, nullptr);
    const ::Window xid = GDK_WINDOW_XID(main);
    ASSERT_TRUE(shell->minimize("main"));
    ASSERT_TRUE(spin_until([&] { return manager.iconify_asked(xid); }, std::chrono::seconds(30)));
    EXPECT_TRUE(becomes("main", "hidden"));
    EXPECT_NE(gdk_window_get_state(main) & GDK_WINDOW_STATE_ICONIFIED, 0);
    EXPECT_TRUE(*shell->is_minimized("main"));
    manager.restore(xid);
    EXPECT_TRUE(becomes("main", "visible"));
    EXPECT_FALSE(*shell->is_minimized("main"));

    EXPECT_EQ(seen("main"), (json{"visible", "hidden", "visible", "hidden", "visible"}));
    EXPECT_EQ(seen("phone"), (json{"hidden", "visible", "hidden", "visible", "hidden"}));
    for (const std::string label : {"map", "notify", "islehud"}) EXPECT_EQ(seen(label), (json{"hidden"})) << label;
  });
}

// Page calls answered together from workers, each worker keeping its copy of
// the answer function until after the loop has sent its answer, and calls a
// worker drops unanswered: WebKit's reply of each call is released on the
// loop thread, once.
TEST_F(ShellTest, RepliesOfPageCallsAnsweredOnWorkersAreReleasedOnTheLoop) {
  run([&] {
    constexpr int kBurst = 10;
    const int released_before = replies_released_by_shell.load();
    int calls_made = 0;
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(round);
      std::optional<std::expected<json, std::string>> result;
      shell->run_script("main",
                        "return await Promise.all(Array.from({length: " + std::to_string(kBurst) +
                            "}, (_, i) => __ZORVIK__.invoke('burst', {i})));",
                        [&](std::expected<json, std::string> r) { result = std::move(r); });
      ASSERT_TRUE(spin_until([&] {
        std::lock_guard lock(held_mutex);
        return held_calls.size() == kBurst;
      }));
      std::vector<Call> taken;
      {
        std::lock_guard lock(held_mutex);
        taken.swap(held_calls);
      }
      std::latch together(kBurst);
      std::atomic<int> finished{0};
      std::vector<std::thread> workers;
      for (Call& call : taken) {
        workers.emplace_back([&, respond = std::move(call.respond), args = call.args]() mutable {
          together.arrive_and_wait();
          respond(args);
          // The loop runs what was posted in order, a batch at a time: once
          // a job posted by a job after the answer has run, the answer has
          // been sent and its batch (with the loop's copy) is gone.
          std::promise<void> sent;
          shell->post([this, &sent] { shell->post([&sent] { sent.set_value(); }); });
          sent.get_future().wait();
          respond = nullptr;  // the worker's copy goes last
          finished.fetch_add(1);
        });
      }
      taken.clear();
      ASSERT_TRUE(spin_until([&] { return finished.load() == kBurst && result.has_value(); }));
      for (std::thread& t : workers) t.join();
      calls_made += kBurst;
      ASSERT_TRUE(*result) << result->error();
      json expected = json::array();
      for (int i = 0; i < kBurst; ++i) expected.push_back({{"i", i}});
      EXPECT_EQ(**result, expected);
    }
    // A call its worker drops without an answer: the page's call fails, and
    // its reply is released on the loop as well.
    std::optional<std::expected<json, std::string>> dropped;
    shell->run_script("phone",
                      "try { await __ZORVIK__.invoke('drop'); return 'answered'; } catch (e) { return 'failed'; }",
                      [&](std::expected<json, std::string> r) { dropped = std::move(r); });
    ASSERT_TRUE(spin_until([&] {
      std::lock_guard lock(held_mutex);
      return held_calls.size() == 1;
    }));
    Call call = [&] {
      std::lock_guard lock(held_mutex);
      Call c = std::move(held_calls.front());
      held_calls.clear();
      return c;
    }();
    // The loop is past the page's message: the worker's copy is the only one.
    std::thread worker([respond = std::move(call.respond)]() mutable { respond = nullptr; });
    ASSERT_TRUE(spin_until([&] { return dropped.has_value(); }));
    worker.join();
    ++calls_made;
    ASSERT_TRUE(*dropped) << dropped->error();
    EXPECT_EQ(**dropped, "failed");
    EXPECT_EQ(replies_released_off_loop.load(), 0);
    EXPECT_EQ(replies_released_by_shell.load() - released_before, calls_made);  // each once
  });
}

// A page's call under way while its page loads again: the reply WebKit handed
// over belongs to the message, and so to the document that sent it. The new
// document's call waits for its own answer, which the old call's answer,
// given first, does not settle; the old answer reaches nobody.
TEST_F(ShellTest, ACallUnderWayAcrossAReloadIsAnsweredOnlyInTheDocumentThatMadeIt) {
  run([&] {
    auto held_count = [&] {
      std::lock_guard lock(held_mutex);
      return held_calls.size();
    };
    const int released_before = replies_released_by_shell.load();
    EXPECT_EQ(eval("main", "window.__ZORVIK__.invoke('burst', {n: 'old'}); return 1;"), 1);
    ASSERT_TRUE(spin_until([&] { return held_count() == 1; }));
    const int loads_before = loads["main"];
    webkit_web_view_reload(WEBKIT_WEB_VIEW(shell->native_view("main")));
    ASSERT_TRUE(spin_until([&] { return loads["main"] == loads_before + 1; }));
    EXPECT_EQ(eval("main", "window.__settled = []; window.__ZORVIK__.invoke('burst', {n: 'new'})"
                           ".then((v) => window.__settled.push(v), (e) => window.__settled.push('error: ' + e));"
                           "return window.__settled.length;"),
              0);
    ASSERT_TRUE(spin_until([&] { return held_count() == 2; }));
    std::vector<Call> taken;
    {
      std::lock_guard lock(held_mutex);
      taken.swap(held_calls);
    }
    // The old document's answer, from a worker: once its reply is released,
    // WebKit has had it.
    std::thread([respond = std::move(taken[0].respond)] { respond(json{{"n", "old"}}); }).join();
    ASSERT_TRUE(spin_until([&] { return replies_released_by_shell.load() == released_before + 1; }));
    EXPECT_EQ(eval("main", "return window.__settled;"), json::array());
    std::thread([respond = std::move(taken[1].respond)] { respond(json{{"n", "new"}}); }).join();
    ASSERT_TRUE(spin_until([&] { return eval("main", "return window.__settled.length;") == 1; }));
    EXPECT_EQ(eval("main", "return window.__settled;"), (json{{{"n", "new"}}}));
    EXPECT_EQ(replies_released_off_loop.load(), 0);
  });
}

// The global script contexts WebKit made that have not ended, with their holds.
std::map<JSGlobalContextRef, int> live_script_contexts() {
  std::lock_guard lock(script_contexts().mutex);
  return script_contexts().holds;
}

// Calls that wait longer than WebKit keeps the script context their messages
// came in (a token renewal holds the pages' calls about 15 s; WebKit lets go
// of that context once no message has come for 10 s), then answered together
// within a millisecond, round after round, from two windows. Each page gets
// its answers, and the context ends as soon as WebKit lets go of it: nothing
// of the shell keeps it. (Answers made in that context, the last one ending
// it, damaged WebKit's memory; the process ended in WebKit's allocator within
// a round or two.)
TEST_F(ShellTest, CallsHeldLongerThanWebKitKeepsTheirScriptContextAreAnsweredRoundAfterRound) {
  run([&] {
    const std::map<std::string, int> burst = {{"main", 16}, {"phone", 4}};
    constexpr std::size_t kCalls = 20;
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(round);
      std::map<std::string, std::optional<std::expected<json, std::string>>> results;
      for (const auto& [label, count] : burst)
        shell->run_script(label,
                          "return await Promise.all(Array.from({length: " + std::to_string(count) +
                              "}, (_, i) => __ZORVIK__.invoke('burst', {window: " + json(label).dump() + ", i})));",
                          [&results, page = label](std::expected<json, std::string> r) { results[page] = std::move(r); });
      ASSERT_TRUE(spin_until([&] {
        std::lock_guard lock(held_mutex);
        return held_calls.size() == kCalls;
      }));
      // The calls wait until WebKit has let go of the context they came in
      // (nothing else takes or drops a hold on it while the pages wait).
      const std::map<JSGlobalContextRef, int> message_contexts = live_script_contexts();
      // The scenario needs a WebKit that makes the messages' context through
      // the calls counted here and lets go of it after a while unused; one
      // that does neither has nothing to show.
      if (message_contexts.empty()) GTEST_SKIP() << "this WebKit made no script context for the messages";
      auto let_go = [&](const std::map<JSGlobalContextRef, int>& now) {
        return std::all_of(message_contexts.begin(), message_contexts.end(), [&](const auto& held) {
          auto it = now.find(held.first);
          return it == now.end() || it->second < held.second;
        });
      };
      if (!spin_until([&] { return let_go(live_script_contexts()); }, std::chrono::seconds(60)))
        GTEST_SKIP() << "this WebKit keeps the messages' script context for more than a minute";
      const std::map<JSGlobalContextRef, int> after = live_script_contexts();
      for (const auto& [context, holds] : message_contexts)
        EXPECT_FALSE(after.contains(context)) << "the messages' script context outlives WebKit's hold on it, held "
                                              << after.at(context) << " times";

      // All answered at once, each with a text of its own length.
      std::vector<Call> taken;
      {
        std::lock_guard lock(held_mutex);
        taken.swap(held_calls);
      }
      auto text_of = [round](std::size_t i) { return std::string(100 + 997 * i + round, static_cast<char>('a' + round)); };
      for (Call& call : taken) {
        json answer = call.args;
        answer["text"] = text_of(answer["i"].get<std::size_t>());
        call.respond(answer);
      }
      taken.clear();
      ASSERT_TRUE(spin_until([&] { return results.size() == burst.size(); }));
      for (const auto& [label, count] : burst) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(*results[label]) << results[label]->error();
        json expected = json::array();
        for (int i = 0; i < count; ++i)
          expected.push_back({{"i", i}, {"text", text_of(static_cast<std::size_t>(i))}, {"window", label}});
        EXPECT_EQ(**results[label], expected);
        // The page goes on calling.
        EXPECT_EQ(call_from(label, "__ZORVIK__.invoke('echo', {round: " + std::to_string(round) + "})"),
                  (json{{"ok", {{"round", round}}}}));
      }
    }
  });
}

}  // namespace
}  // namespace zorvik

namespace zorvik {
namespace {

constexpr const char* kWebProcess = "WebKitWebProces";  // the name as the system keeps it (15 characters)
const std::vector<std::string> kLabels = {"main", "map", "phone", "notify", "islehud"};

// Kills every web process of the shell as the kernel or a crash would end
// it; how many there were.
std::size_t kill_web_processes() {
  const std::vector<pid_t> pids = descendants_named_pids(kWebProcess);
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  return pids.size();
}

// The web process killed: every page loads again by itself and answers its
// calls, and a page closes its window again (the windows have no frame of
// their own: their close buttons are the pages').
TEST_F(ShellTest, PagesLoadAgainWhenTheirWebProcessIsKilled) {
  run([&] {
    ASSERT_EQ(call_from("main", "__ZORVIK__.invoke('echo', {n: 1})"), (json{{"ok", {{"n", 1}}}}));
    const std::map<std::string, int> before = loads;
    ASSERT_EQ(kill_web_processes(), 1u);
    const bool reloaded = spin_until(
        [&] {
          return std::all_of(kLabels.begin(), kLabels.end(),
                             [&](const std::string& label) { return loads[label] > before.at(label); });
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(reloaded) << "the pages did not load again after their web process was killed; the shell's marks: "
                          << marks_text();
    for (const std::string& label : kLabels) {
      SCOPED_TRACE(label);
      EXPECT_TRUE(marked("process-ended:" + label));
      EXPECT_EQ(call_from(label, "__ZORVIK__.invoke('echo', {again: '" + label + "'})"),
                (json{{"ok", {{"again", label}}}}));
      EXPECT_EQ(eval(label, "return __ZORVIK__.currentWindow().label + ' ' + window.__early;"), label + " object");
    }
    // One end for the five pages, which share one new process again.
    EXPECT_EQ(descendants_named(kWebProcess), 1u);
    EXPECT_FALSE(marked("reload-paused"));  // the first end loads at once
    EXPECT_FALSE(marked("run-failed"));
    EXPECT_EQ(eval("main", "setTimeout(() => __ZORVIK__.currentWindow().close(), 0); return 'asked';"), "asked");
    EXPECT_TRUE(spin_until([&] { return !destroyed.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(destroyed, (std::vector<std::string>{"main"}));
  });
}

// Each page that loads, first or again, is told of it once its own scripts
// have run, and the events sent then reach its listeners. While the web
// process is gone and the pages have not loaded again (held here), the
// overlays take no clicks whatever was asked; once loaded, each window takes
// them again as asked, and main (no overlay) never stops taking them.
TEST_F(ShellTest, APageLoadedAgainIsToldOfItAndItsOverlayTakesNoClicksUntilThen) {
  pages["/early.js"] =
      "window.__early = typeof window.__ZORVIK__; window.__told = [];"
      "window.__ZORVIK__.listen('now', (e) => window.__told.push(e.payload));";
  on_page_loaded = [this](const std::string& label) {
    shell->emit_to(label, "now", json{{"label", label}, {"load", told_loads[label]}}.dump());
  };
  const auto all_told = [&](int n) {
    return spin_until([&] {
      return std::all_of(kLabels.begin(), kLabels.end(), [&](const std::string& label) { return told_loads[label] >= n; });
    });
  };
  run([&] {
    ASSERT_TRUE(all_told(1)) << "the shell's marks: " << marks_text();
    for (const std::string& label : kLabels) {
      SCOPED_TRACE(label);
      EXPECT_EQ(told_loads[label], 1);
      EXPECT_EQ(eval(label, "return window.__told;"), (json::array({{{"label", label}, {"load", 1}}})));
    }
    for (const char* label : {"map", "islehud", "phone"}) ASSERT_TRUE(shell->show(label));
    ASSERT_TRUE(shell->set_ignore_cursor_events("islehud", false));
    ASSERT_TRUE(shell->set_ignore_cursor_events("phone", true));
    EXPECT_EQ(input_rectangles("islehud"), 1);
    EXPECT_EQ(input_rectangles("map"), 1);
    EXPECT_EQ(input_rectangles("phone"), 0);
    {
      std::lock_guard lock(pages_mutex);
      held_paths = {"/map.html", "/islehud.html"};
    }
    ASSERT_EQ(kill_web_processes(), 1u);
    ASSERT_TRUE(spin_until([&] { return marked("reload:islehud") && marked("reload:map"); }))
        << "the pages were not loaded again; the shell's marks: " << marks_text();
    EXPECT_EQ(input_rectangles("islehud"), 0) << "the overlay in edit mode took clicks without its page";
    EXPECT_EQ(input_rectangles("map"), 0);
    EXPECT_EQ(input_rectangles("main"), 1);
    release_held_paths();
    ASSERT_TRUE(all_told(2)) << "the shell's marks: " << marks_text();
    for (const std::string& label : kLabels) {
      SCOPED_TRACE(label);
      EXPECT_EQ(told_loads[label], 2);
      EXPECT_EQ(eval(label, "return window.__told;"), (json::array({{{"label", label}, {"load", 2}}}))) << marks_text();
    }
    EXPECT_EQ(input_rectangles("islehud"), 1);
    EXPECT_EQ(input_rectangles("map"), 1);
    EXPECT_EQ(input_rectangles("phone"), 0) << "the back end's click-through did not come back with the page";
    EXPECT_EQ(input_rectangles("main"), 1);
  });
}

// How much of a window's page shows `colour` (0xRRGGBB), read from the
// window's own pixels: the share, 0 to 1, of the pixels of a box in the
// middle of the window; -1 when they cannot be read.
double share_of_colour(GtkShell& shell, const std::string& label, std::uint32_t colour) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(shell.native_window(label)));
  if (native == nullptr) return -1;
  // The middle of the window is its view's (the frame's shadow lies at its
  // edges), also while the view is not there.
  const int width = gdk_window_get_width(native), height = gdk_window_get_height(native);
  if (width < 80 || height < 80) return -1;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(native, width / 4, height / 4, width / 2, height / 2);
  if (shot == nullptr) return -1;
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  const int r = (colour >> 16) & 0xff, g = (colour >> 8) & 0xff, b = colour & 0xff;
  long matching = 0, all = 0;
  for (int row = 0; row < gdk_pixbuf_get_height(shot); ++row)
    for (int col = 0; col < gdk_pixbuf_get_width(shot); ++col, ++all) {
      const guchar* p = pixels + row * stride + col * channels;
      const bool opaque = channels < 4 || p[3] > 200;
      if (opaque && std::abs(p[0] - r) + std::abs(p[1] - g) + std::abs(p[2] - b) < 24) ++matching;
    }
  g_object_unref(shot);
  return all == 0 ? -1 : static_cast<double>(matching) / static_cast<double>(all);
}

// After its web process ended, a window shows nothing of its dead page (not
// its last picture, unmoving) until the page has loaded again and drawn a
// frame: the main window its bare ground, an overlay nothing. So through the
// pause after a second end, however long. Each document fills its view with
// one colour, another one after each end: the dead page's colour shows no
// more once the window has gone blank. The pause is longer than the test.
TEST_F(ShellTest, AWindowShowsNothingOfItsDeadPageUntilItHasLoadedAgain) {
  const auto config = build_app_config();
  ASSERT_TRUE(config);
  auto fill_pages = [&](const char* colour) {
    std::lock_guard lock(pages_mutex);
    for (const auto& spec : config->windows)
      pages["/" + spec.page] =
          "<!doctype html><html><head><meta charset=utf-8><script src=\"/early.js\"></script><style>"
          "html, body { margin: 0; height: 100%; background: " +
          std::string(colour) + "; }</style></head><body>" + spec.label + "</body></html>";
  };
  constexpr std::uint32_t kFirst = 0xd01ad0, kSecond = 0x10c010;
  fill_pages("#d01ad0");
  process_end_limits = ProcessEndLimits{.window = std::chrono::minutes(30), .pause = std::chrono::minutes(30),
                                        .pause_max = std::chrono::minutes(30)};
  run([&] {
    std::vector<std::string> shown = {"main", "phone"};
    // The window keeps its own pixels (the X server's automatic redirection),
    // also where windows of other tests lie over it.
    auto keep_pixels = [&](const std::string& label) {
      GdkWindow* native = gtk_widget_get_window(window_of(label));
      XCompositeRedirectWindow(GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native), CompositeRedirectAutomatic);
      gtk_widget_queue_draw(window_of(label));
    };
    ASSERT_TRUE(shell->show("phone"));
    for (const std::string& label : shown) keep_pixels(label);
    // Drawn: most of the box is the colour. Blank: not one pixel of it.
    auto drawn = [&](const std::string& label, std::uint32_t colour) {
      return share_of_colour(*shell, label, colour) > 0.9;
    };
    auto blank = [&](const std::string& label, std::uint32_t colour) {
      return share_of_colour(*shell, label, colour) == 0;
    };
    auto all = [&](const std::function<bool(const std::string&)>& is) {
      return std::all_of(shown.begin(), shown.end(), is);
    };
    ASSERT_TRUE(spin_until([&] { return all([&](const std::string& l) { return drawn(l, kFirst); }); },
                           std::chrono::seconds(30)))
        << "the pages were not drawn";

    // The first end loads the pages again at once: each window goes blank,
    // then shows its new page, and the dead one's picture never comes back
    // between the two.
    ASSERT_EQ(gtk_window_get_focus(GTK_WINDOW(window_of("main"))), GTK_WIDGET(shell->native_view("main")));
    fill_pages("#10c010");
    ASSERT_EQ(kill_web_processes(), 1u);
    std::set<std::string> went_blank, dead_again, white;
    const bool new_drawn = spin_until(
        [&] {
          for (const std::string& label : shown) {
            if (share_of_colour(*shell, label, 0xffffff) > 0.5) white.insert(label);
            if (blank(label, kFirst)) went_blank.insert(label);
            else if (went_blank.contains(label)) dead_again.insert(label);
          }
          return all([&](const std::string& l) { return drawn(l, kSecond); });
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(new_drawn) << "the pages loaded again did not show; the shell's marks: " << marks_text();
    EXPECT_EQ(went_blank, std::set<std::string>(shown.begin(), shown.end()));
    EXPECT_TRUE(dead_again.empty()) << "the dead page's picture came back in " << *dead_again.begin();
    EXPECT_TRUE(white.empty()) << "the window went white: " << *white.begin();
    // The keyboard's focus is back on main's page.
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window_of("main"))), GTK_WIDGET(shell->native_view("main")));
    // A window hidden while its page loaded again shows the page once shown.
    ASSERT_TRUE(shell->show("islehud"));
    keep_pixels("islehud");
    EXPECT_TRUE(spin_until([&] { return drawn("islehud", kSecond); }, std::chrono::seconds(30)))
        << "the overlay shown after its page loaded again does not show it";
    shown.push_back("islehud");

    // The second end: the pause. Blank at once, and for as long as it lasts.
    ASSERT_EQ(kill_web_processes(), 1u);
    ASSERT_TRUE(spin_until([&] { return marked("reload-paused"); })) << "the shell's marks: " << marks_text();
    for (const std::string& label : shown) {
      SCOPED_TRACE(label);
      EXPECT_TRUE(spin_until([&] { return blank(label, kSecond); }, std::chrono::seconds(20)))
          << "the window kept " << share_of_colour(*shell, label, kSecond) * 100
          << " % of its dead page's picture during the pause";
    }
    EXPECT_EQ(std::count(marks.begin(), marks.end(), "reload:main"), 1) << "the pause did not hold the load: "
                                                                          << marks_text();
    EXPECT_FALSE(marked("run-failed"));
  });
}

// Before its page has begun to load (the overlays' pages wait for main's),
// every overlay lets every click through, one shown then too (the map's key
// pressed during a start); `main` takes them. Once its page has loaded and
// been told, the map takes them as the back end asks.
TEST_F(ShellTest, AnOverlayTakesNoClicksBeforeItsPageHasLoaded) {
  bool checked = false;
  at_setup = [&] {
    checked = true;
    EXPECT_FALSE(marked("ready:map"));
    for (const char* label : {"map", "phone", "notify", "islehud"})
      EXPECT_EQ(input_rectangles(label), 0) << label << " took clicks before its page had loaded";
    EXPECT_EQ(input_rectangles("main"), 1);
    ASSERT_TRUE(shell->show("map"));
    EXPECT_EQ(input_rectangles("map"), 0) << "the map shown without its page took clicks";
  };
  run([&] {
    ASSERT_TRUE(spin_until([&] { return told_loads["map"] >= 1; })) << "the shell's marks: " << marks_text();
    EXPECT_EQ(input_rectangles("map"), 1);
  });
  EXPECT_TRUE(checked);
}

// While the web process does not answer (stopped here until the test lets it
// go on; WebKit finds it out once an input event has waited a few seconds for
// its answer), every overlay lets every click through, the island overlay in
// its edit mode and the shown map too; once it answers again, each takes them
// as the back end asks. `main` takes them throughout.
TEST_F(ShellTest, OverlaysLetClicksThroughWhileTheWebProcessDoesNotAnswer) {
  run([&] {
    ASSERT_TRUE(spin_until([&] { return told_loads["islehud"] >= 1 && told_loads["map"] >= 1; }));
    for (const char* label : {"map", "islehud"}) ASSERT_TRUE(shell->show(label));
    ASSERT_TRUE(shell->set_ignore_cursor_events("islehud", false));
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(window_of("islehud")) != 0; }));
    EXPECT_EQ(input_rectangles("islehud"), 1);
    EXPECT_EQ(input_rectangles("map"), 1);
    // The five pages share the web process: stopped, it answers nothing
    // until it is let go on.
    const std::vector<pid_t> web = descendants_named_pids(kWebProcess);
    ASSERT_EQ(web.size(), 1u);
    ASSERT_EQ(::kill(web[0], SIGSTOP), 0);
    // Let go on whatever the test's end, so that the shell can close.
    struct GoOn {
      pid_t pid;
      ~GoOn() { ::kill(pid, SIGCONT); }
    } go_on{web[0]};
    bool ran = false;
    shell->run_script("main", "return 'ran';", [&](std::expected<json, std::string>) { ran = true; });
    // A click on the overlay, as GTK hands its press and release to the
    // view: WebKit waits for the web process to take it.
    GtkWidget* view = GTK_WIDGET(shell->native_view("islehud"));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
      event->button.send_event = TRUE;
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = 40;
      event->button.y = 40;
      event->button.button = 1;
      gdk_event_set_device(event, pointer);
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    ASSERT_TRUE(spin_until([&] { return marked("unanswering:islehud"); }))
        << "WebKit did not find the web process unresponsive; the shell's marks: " << marks_text();
    EXPECT_FALSE(ran);
    EXPECT_EQ(input_rectangles("islehud"), 0) << "the overlay in edit mode took clicks while its page did not answer";
    EXPECT_EQ(input_rectangles("map"), 0);
    EXPECT_EQ(input_rectangles("main"), 1);
    ASSERT_EQ(::kill(web[0], SIGCONT), 0);
    ASSERT_TRUE(spin_until([&] { return marked("answering:islehud"); })) << marks_text();
    EXPECT_EQ(input_rectangles("islehud"), 1);
    EXPECT_EQ(input_rectangles("map"), 1);
    ASSERT_TRUE(spin_until([&] { return ran; }));
  });
}

// A web process that is killed again and again: the pages load again after
// growing pauses, and the fifth end stops the run with a text that says why;
// no window is left behind. The ends are counted within a window far longer
// than the slowest build takes for the five kills, so every kill counts.
TEST_F(ShellTest, AWebProcessThatKeepsEndingStopsTheRunWithItsReason) {
  process_end_limits = ProcessEndLimits{
      .window = std::chrono::minutes(30), .pause = std::chrono::milliseconds(50), .pause_max = std::chrono::milliseconds(200)};
  expect_run_error = true;
  run([&] {
    std::string killed;  // how many processes each kill ended
    for (int end = 1; end < 5; ++end) {
      SCOPED_TRACE(end);
      const std::map<std::string, int> before = loads;
      const std::size_t ended = kill_web_processes();
      killed += (killed.empty() ? "" : " ") + std::to_string(ended);
      ASSERT_GE(ended, 1u);
      // Loaded again, or the run stopped: a stop before the fifth kill is
      // told at once, with what the shell did.
      auto all_loaded_again = [&] {
        return std::all_of(kLabels.begin(), kLabels.end(),
                           [&](const std::string& label) { return loads[label] > before.at(label); });
      };
      const bool settled =
          spin_until([&] { return all_loaded_again() || marked("run-failed"); }, std::chrono::seconds(60));
      ASSERT_FALSE(marked("run-failed")) << "the run stopped after " << end << " kills (processes ended by each: "
                                         << killed << "); the shell's marks: " << marks_text();
      ASSERT_TRUE(settled) << "the pages did not load again; the shell's marks: " << marks_text();
      EXPECT_EQ(call_from("main", "__ZORVIK__.invoke('echo', {end: " + std::to_string(end) + "})"),
                (json{{"ok", {{"end", end}}}}));
      EXPECT_EQ(marked("reload-paused"), end > 1);
    }
    ASSERT_GE(kill_web_processes(), 1u);
    EXPECT_TRUE(spin_until([&] { return marked("run-failed"); }, std::chrono::seconds(60)));
  });
  EXPECT_EQ(run_error,
            "the web process of the windows' pages ended 5 times within 1800 s (the last time it crashed or was killed)");
  EXPECT_TRUE(windows_after_run.empty());
}

}  // namespace
}  // namespace zorvik
