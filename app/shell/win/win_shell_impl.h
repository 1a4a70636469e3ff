// The inside of WinShell, shared by the files that make it up:
//   win_shell.cpp           the run (environment, windows, views, pages) and
//                           the public face of the shell
//   win_windows.cpp         the window table and styles, the window
//                           procedure and the window operations
//   win_loop.cpp            the message loop, the queue behind post()
//   win_single_instance.cpp the session's single-instance name
//   win_hand_over.cpp       a second start's message to the running program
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
#include "app/shell/win/win_shell.h"

namespace zorvik {

namespace win_shell {

// The page table's origin in the web views: a host the WebView2 host answers
// itself (it never reaches the network).
inline constexpr AppOrigin kOrigin{"https", "app.localhost"};

inline constexpr wchar_t kWindowClass[] = L"zorvik-window";
inline constexpr wchar_t kOverlayClass[] = L"zorvik-overlay";
inline constexpr wchar_t kLoopClass[] = L"zorvik-loop";
inline constexpr wchar_t kInstanceClass[] = L"zorvik-instance";

inline constexpr UINT kDrainMessage = WM_APP + 1;
inline constexpr UINT_PTR kHeldTimer = 1;
// The time limits of the views asked for and of an environment made again.
inline constexpr UINT_PTR kViewsTimer = 2;
inline constexpr UINT_PTR kEnvironmentTimer = 3;
// WM_COPYDATA of a second start: dwData, and the most the text may hold.
inline constexpr ULONG_PTR kHandOverTag = 0x7a72766b;  // "zrvk"
inline constexpr DWORD kHandOverLimit = 1 << 20;

// The edge of `main` that resizes it, in logical pixels.
inline constexpr int kResizeBorder = 5;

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

}  // namespace win_shell

struct WinWindow {
  WinShell::Impl* impl = nullptr;
  WindowSpec spec;
  HWND hwnd = nullptr;
  std::unique_ptr<WebViewHost> view;
  bool focusable = true;
  bool load_pending = false;  // navigate to the page once the view exists
  bool reload_pending = false;  // loaded again after its page's process failed
  bool destroyed = false;
  RECT normal{};  // the size before a maximize of a window that is not activated
};

struct WinShell::Impl {
  WinShell& self;
  Options options;
  ShellHandlers handlers;
  std::thread::id loop_thread = std::this_thread::get_id();
  std::atomic<bool> running{false};
  bool handed_over = false;
  bool started = false;
  bool ending = false;
  int exit_code = 0;
  const AppConfig* config = nullptr;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HWND loop_window = nullptr;
  HWND instance_window = nullptr;
  std::mutex guard_mutex;
  HANDLE instance_mutex = nullptr;
  std::atomic<bool> released{false};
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

  Impl(WinShell& s, Options o, ShellHandlers h);
  ~Impl();

  void mark(const std::string& text) {
    if (options.mark) options.mark(text);
  }

  // --- the single-instance guard (win_single_instance.cpp) -----------------

  std::wstring guard_name() const;
  // Takes the session's instance name; false when another instance holds it
  // and took `args` over.
  std::expected<bool, std::string> take_instance(const std::vector<std::string>& args);
  void release_instance();

  // --- the hand-over (win_hand_over.cpp) -----------------------------------

  // Sends a second start's `text` to the running program's window `first`
  // from this program's window `sender`; true when it was taken.
  static bool hand_over_to(HWND first, HWND sender, const std::string& text);
  LRESULT on_copy_data(HWND sender, const COPYDATASTRUCT* data);

  // --- the loop and the queue (win_loop.cpp) -------------------------------

  void post(std::function<void()> fn);
  // With queue_mutex held.
  void wake();
  void drain();
  void close_queue();
  static LRESULT CALLBACK loop_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  // Pumps messages until `done` holds (the web views' environment answers
  // through the loop's messages); false when `limit` passed first.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

  // Runs `fn` on the window `label` on the loop thread and hands back its
  // answer; from another thread, waits for the loop to run it.
  template <class T>
  ShellResult<T> on_window(std::string_view label, std::function<ShellResult<T>(WinWindow&)> fn) {
    auto run_here = [this, label = std::string(label), &fn]() -> ShellResult<T> {
      auto it = windows.find(label);
      if (ending || it == windows.end() || it->second->hwnd == nullptr) return std::unexpected(no_window(label));
      return fn(*it->second);
    };
    if (self.on_loop_thread()) return run_here();
    auto promise = std::make_shared<std::promise<ShellResult<T>>>();
    auto future = promise->get_future();
    {
      std::lock_guard lock(queue_mutex);
      if (queue_closed) return std::unexpected(ShellError{"the window shell has ended"});
    }
    post([promise, run_here] { promise->set_value(run_here()); });
    return future.get();
  }

  // --- windows (win_windows.cpp) -------------------------------------------

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  // The part of the client area the view fills: `main` keeps a thin edge that
  // resizes it while it is not maximized.
  RECT view_bounds(const WinWindow& w) const;
  void place_view(WinWindow& w);
  void event(const WinWindow& w, WindowEvent e);
  LRESULT on_window_message(WinWindow& w, UINT message, WPARAM wparam, LPARAM lparam);
  std::expected<void, std::string> register_classes();
  std::expected<void, std::string> create_window(const WindowSpec& spec);
  // Whether showing the window activates it.
  static bool activates(const WinWindow& w) { return w.spec.focus && w.focusable; }
  // Maximize or restore; a hidden window or one that is not activated keeps
  // its state without being shown or activated.
  void set_maximized(WinWindow& w, bool on);

  // --- web views and the run (win_shell.cpp) -------------------------------

  void answer_page(WinWindow& w, uint64_t id, const std::string& reply);
  void on_page_message(WinWindow& w, const std::string& text, const std::string& source);
  void on_script_result(const nlohmann::json& message);
  WebViewEvents events_for(const std::string& label, int generation);
  void create_views();
  void on_view_made(const std::string& label, int generation,
                    std::expected<std::unique_ptr<WebViewHost>, std::string> made);
  void on_process_failed(const std::string& label, int generation, WebViewFailure failed);
  void remake_web_views();
  void on_web_view_timer(UINT_PTR timer);
  // Ends the run with `text`: the loop stops, and the single-instance name
  // is given up at once.
  void fail_run(std::string text);
  // Closes every window and view and lets go of the environment (before the
  // loop thread's COM apartment ends).
  void release_web_views();
  void attach_view(WinWindow& w, std::unique_ptr<WebViewHost> view);
  void load_held_pages();
  void end_windows();
  std::expected<int, std::string> run(const AppConfig& app, const std::vector<std::string>& args);
  std::expected<int, std::string> run_first(const AppConfig& app);
};

}  // namespace zorvik
