// The inside of WinShell, shared by the files that make it up:
//   win_shell.cpp           the run (environment, windows, views, pages) and
//                           the public face of the shell
//   win_windows.cpp         the window table and styles, the window
//                           procedure and the window operations
//   win_loop.cpp            the message loop, the queue behind post()
//   win_single_instance.cpp the session's single-instance name
//   win_hand_over.cpp       a second start's message to the running program
//                           (over the platform's instance channel)
#pragma once

#include <windows.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/shell/bridge_protocol.h"
#include "app/shell/held_pages.h"
#include "app/shell/page_policy.h"
#include "app/shell/win/web_view_recovery.h"
#include "app/shell/win/win_shell.h"
#include "platform/instance_channel.h"

namespace zorvik {

namespace win_shell {

// The page table's origin in the web views: a host the WebView2 host answers
// itself (it never reaches the network).
inline constexpr AppOrigin kOrigin{"https", "app.localhost"};

inline constexpr wchar_t kWindowClass[] = L"zorvik-window";
inline constexpr wchar_t kOverlayClass[] = L"zorvik-overlay";
inline constexpr wchar_t kLoopClass[] = L"zorvik-loop";

inline constexpr UINT kDrainMessage = WM_APP + 1;
inline constexpr UINT_PTR kHeldTimer = 1;
// The time limits of the views asked for and of an environment made again.
inline constexpr UINT_PTR kViewsTimer = 2;
inline constexpr UINT_PTR kEnvironmentTimer = 3;
// The queue's next turn when the system has messages of its own waiting.
inline constexpr UINT_PTR kDrainTimer = 4;
// The pause before the web views are made again (a timer procedure of its
// own: the loop's window procedure does not see it).
inline constexpr UINT_PTR kRecoveryTimer = 5;
// The pause before a page whose renderer ended is loaded again: one timer
// for each window, from this one on in the window table's order (a timer
// procedure of its own as well).
inline constexpr UINT_PTR kPageReloadTimers = 16;
// A second start's message on the instance channel: its tag, and the most
// its text may hold.
inline constexpr uint32_t kHandOverTag = 0x7a72766b;  // "zrvk"
inline constexpr uint32_t kHandOverLimit = 1 << 20;

// The edge of `main` that resizes it, in logical pixels.
inline constexpr int kResizeBorder = 5;

inline constexpr char kShellEnded[] = "the window shell has ended";

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view text);
// "<system message> (error <code>)".
std::string system_text(DWORD code);

inline int scaled(double logical, UINT dpi) { return static_cast<int>(std::lround(logical * dpi / 96.0)); }

inline UINT dpi_of(HWND hwnd) {
  UINT dpi = hwnd ? GetDpiForWindow(hwnd) : 0;
  return dpi == 0 ? 96 : dpi;
}

// The message a second start sends: its arguments and working folder.
std::string hand_over_text(const std::vector<std::string>& args);

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};
// A second start's text as the running program takes it: one JSON object in
// UTF-8 with "args" (strings) and "cwd" (a string), nested at most 128 deep,
// nothing but white space after it and no key twice in any of its objects.
// None otherwise.
std::optional<HandOver> parse_hand_over(std::string_view text);

// A window's first place, physical pixels in desktop coordinates.
struct Placement {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Placement&) const = default;
};
// The window table's logical size at `dpi` where it fits into the monitor's
// work area `work`; where it does not, as much of it as fits, never below the
// minimum size. `at` (where the system would put the window) moves into the
// work area as far as the size lets it.
Placement first_placement(const RECT& work, UINT dpi, const WindowSpec& spec, POINT at);

}  // namespace win_shell

struct WinWindow {
  WinShell::Impl* impl = nullptr;
  WindowSpec spec;
  HWND hwnd = nullptr;
  std::unique_ptr<WebViewHost> view;
  bool focusable = true;
  bool load_pending = false;  // navigate to the page once the view exists
  bool reload_paused = false;  // a reload of its page waits for its pause
  bool destroyed = false;
  // The page's document: it moves on with every navigation the view lets
  // start, every end of the page's process and every new view. A call's
  // answer reaches the page only while the document that sent it is there.
  uint64_t document = 0;
  RECT normal{};  // the size before a maximize of a window that is not activated
  // The back end's last word on whether mouse input passes through the
  // window, and whether its page has loaded and is there to draw.
  bool pass_clicks = false;
  bool page_drawn = false;
  // The runtime reported the page's renderer unresponsive, and the page has
  // shown no sign of life since (no message, no completed navigation).
  bool unanswering = false;
  // What the view was last told of its visibility (none: not told yet).
  std::optional<bool> view_visible;
};

struct WinShell::Impl {
  WinShell& self;
  Options options;
  ShellHandlers handlers;
  std::thread::id loop_thread = std::this_thread::get_id();
  std::atomic<bool> running{false};
  bool handed_over = false;
  // From the system's question whether the session may end until it says
  // the ending was called off (any thread reads it).
  std::atomic<bool> session_ending{false};
  bool session_ended = false;
  bool started = false;
  // Read by the instance channel's thread too.
  std::atomic<bool> ending{false};
  int exit_code = 0;
  const AppConfig* config = nullptr;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HWND loop_window = nullptr;
  std::mutex guard_mutex;
  std::unique_ptr<platform::InstanceName> instance_name;
  std::unique_ptr<platform::InstanceChannel> channel;
  std::atomic<bool> released{false};
  // Every window's web view is there (the first ones, or those of an
  // environment made again): a second start is taken only then, and told
  // to ask again before (the instance channel's thread reads it).
  std::atomic<bool> views_ready{false};
  bool creating_views = false;
  std::atomic<bool> later_marked{false};  // a start was told to ask again
  HICON icon_big = nullptr, icon_small = nullptr;
  std::shared_ptr<WebViewFactory> factory;
  WebViewSettings web_settings;
  // The web views' generation: a view's events and its creation count only
  // while the environment it was made in is the current one.
  int view_generation = 0;
  // Windows whose view was asked for and has not come yet.
  std::set<std::string, std::less<>> views_waiting;
  // An environment made again after the browser process ended is awaited.
  bool remaking = false;
  // When the web views are made again, and when the program gives up.
  WebViewRecovery recovery{options.recovery};
  // The pause before they are made again runs.
  bool recovery_pause = false;
  bool web_views_released = false;  // by release_web_views()
  // Why the run fails, once it does; and what the member can do about it.
  std::optional<std::string> failure;
  WebViewRemedy remedy = WebViewRemedy::None;
  std::map<std::string, std::unique_ptr<WinWindow>, std::less<>> windows;
  HeldPages held;
  bool held_timer = false;
  std::string script_token;
  uint64_t next_script = 1;
  std::map<uint64_t, std::function<void(std::expected<nlohmann::json, std::string>)>> scripts;

  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  bool wake_posted = false;
  bool queue_closed = false;
  // The loop was asked to end (its quit message is waiting): no turn of the
  // queue runs or is asked for any more, so nothing holds the quit message
  // off. Loop thread.
  bool quit_asked = false;

  // The post() the web views are given. A page worker may still hold it
  // when the shell has gone: it posts only while the shell exists, and the
  // shell's end clears `impl` under the lock before anything is freed.
  struct PostGate {
    std::mutex mutex;
    Impl* impl = nullptr;
  };
  std::shared_ptr<PostGate> post_gate = std::make_shared<PostGate>();

  Impl(WinShell& s, Options o, ShellHandlers h);
  ~Impl();

  void mark(const std::string& text) {
    if (options.mark) options.mark(text);
  }

  // --- the single-instance guard (win_single_instance.cpp) -----------------

  std::string guard_name() const;
  std::string channel_name() const;
  // Takes the session's instance name; false when another instance holds it
  // and took `args` over.
  std::expected<bool, std::string> take_instance(const std::vector<std::string>& args);
  void release_instance();

  // --- the hand-over (win_hand_over.cpp) -----------------------------------

  // Sends a second start's `text` to the running program; its answer.
  platform::InstanceAnswer hand_over_to(const std::string& text);
  // A message on this program's instance channel (the channel's thread).
  platform::InstanceVerdict on_hand_over(const platform::InstanceMessage& message);

  // --- the loop and the queue (win_loop.cpp) -------------------------------

  void post(std::function<void()> fn);
  // Queues `fn` unless the queue has closed, checked under the same lock;
  // false when it has.
  bool post_unless_closed(std::function<void()> fn);
  // With queue_mutex held.
  void wake();
  void drain();
  void close_queue();
  static LRESULT CALLBACK loop_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  // Pumps messages until `done` holds (the web views' environment answers
  // through the loop's messages); false when `limit` passed first.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

  // Runs `fn` on the window `label` on the loop thread and hands back its
  // answer; from another thread, waits for the loop to run it. A question
  // the loop never gets to is answered with the shell's end.
  template <class T>
  ShellResult<T> on_window(std::string_view label, std::function<ShellResult<T>(WinWindow&)> fn) {
    auto run_here = [this, label = std::string(label), &fn]() -> ShellResult<T> {
      auto it = windows.find(label);
      if (ending || it == windows.end() || it->second->hwnd == nullptr) return std::unexpected(no_window(label));
      return fn(*it->second);
    };
    if (self.on_loop_thread()) return run_here();
    struct Answer {
      std::promise<ShellResult<T>> promise;
      bool given = false;
      void give(ShellResult<T> result) {
        given = true;
        promise.set_value(std::move(result));
      }
      ~Answer() {
        if (!given) promise.set_value(std::unexpected(ShellError{win_shell::kShellEnded}));
      }
    };
    auto answer = std::make_shared<Answer>();
    auto future = answer->promise.get_future();
    if (!post_unless_closed([answer, run_here] { answer->give(run_here()); }))
      return std::unexpected(ShellError{win_shell::kShellEnded});
    return future.get();
  }

  // --- windows (win_windows.cpp) -------------------------------------------

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  // The part of the client area the view fills: `main` keeps a thin edge that
  // resizes it while it is not maximized.
  RECT view_bounds(const WinWindow& w) const;
  void place_view(WinWindow& w);
  // Tells the view whether it can be seen: while its window is hidden or
  // minimized it is not, and its page is hidden (document.visibilityState),
  // so that what the page draws at rest stops. Told only when it changes.
  void tell_view_visibility(WinWindow& w);
  void event(const WinWindow& w, WindowEvent e);
  LRESULT on_window_message(WinWindow& w, UINT message, WPARAM wparam, LPARAM lparam);
  std::expected<void, std::string> register_classes();
  std::expected<void, std::string> create_window(const WindowSpec& spec);
  // Whether showing the window activates it.
  static bool activates(const WinWindow& w) { return w.spec.focus && w.focusable; }
  // The configuration's first window, whose end is the program's; the
  // others hide on a close request.
  bool is_main(const WinWindow& w) const;
  // The session ends (log-off, shut-down): the same end as when the member
  // closes `main`, all of it before the system is answered.
  void end_session();
  // Maximize or restore; a hidden window or one that is not activated keeps
  // its state without being shown or activated.
  void set_maximized(WinWindow& w, bool on);

  // --- web views and the run (win_shell.cpp) -------------------------------

  // Sends the answer of call `id` to the page; `page_document` is the
  // identity the bridge gave its document ("" when the message had none).
  void answer_page(WinWindow& w, uint64_t id, const std::string& page_document, const std::string& reply);
  void on_page_message(WinWindow& w, const std::string& text, const std::string& source);
  void on_script_result(const nlohmann::json& message);
  WebViewEvents events_for(const std::string& label, int generation);
  // The page of window `label` is leaving its document (see WinWindow::document):
  // answers to the old one's calls go nowhere, and until a load completes the
  // page is gone (page_gone).
  void new_document(const std::string& label);
  void new_document(WinWindow& w);
  void create_views();
  // Marks the views ready once none is awaited any more.
  void check_views_ready();
  void on_view_made(const std::string& label, int generation,
                    std::expected<std::unique_ptr<WebViewHost>, WebViewError> made);
  void on_process_failed(const std::string& label, int generation, WebViewFailure failed, const std::string& detail);
  // Loads the page of `w` again; a view that refuses counts as an end of the
  // browser process.
  void reload_page(WinWindow& w);
  static void CALLBACK on_page_reload_timer(HWND hwnd, UINT, UINT_PTR timer, DWORD);
  // No paused reload runs any more (the views are made again, or the run
  // ends).
  void stop_paused_reloads();
  // The browser process ended, or a view refused to load its page again:
  // the web views are made again after the policy's pause, or the run ends.
  void on_browser_ended();
  // Closes every view and lets go of the environment; a new one is asked
  // for after `pause`.
  void remake_web_views(std::chrono::milliseconds pause);
  void start_web_views_again();
  void on_web_view_timer(UINT_PTR timer);
  // Ends the run with `text`: the loop stops, and the single-instance name
  // is given up at once.
  void fail_run(std::string text);
  // Closes every window and view and lets go of the environment (before the
  // loop thread's COM apartment ends).
  void release_web_views();
  void attach_view(WinWindow& w, std::unique_ptr<WebViewHost> view);
  // Mouse input passes through a window when the back end asks, and through
  // an overlay (a transparent window: nothing of it shows without its page)
  // from its creation until its page has loaded, whenever its page is not
  // there to draw, and while its renderer does not answer; the back end's
  // wish comes back with the page.
  void apply_click_through(WinWindow& w);
  // The renderer of the page of `label` was reported unresponsive (the
  // first report is enough: WebView2 sends it after a few seconds without
  // an answer), or the page showed it is alive again (a message from it, a
  // completed navigation). Only the current views' events count.
  void page_answering(const std::string& label, bool answering);
  // The page of `w` is gone or going (its renderer ended, a reload, a new
  // navigation, its view closed) until a load completes.
  void page_gone(WinWindow& w);
  // A load of the page of `w` completed: the back end tells the new document
  // its window's state before the window takes clicks again.
  void page_came(WinWindow& w);
  void load_held_pages();
  void end_windows();
  std::expected<int, std::string> run(const AppConfig& app, const std::vector<std::string>& args);
  std::expected<int, std::string> run_first(const AppConfig& app);
};

}  // namespace zorvik
