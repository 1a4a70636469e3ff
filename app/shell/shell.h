// The window shell: the event-loop thread, the five windows addressed by label,
// events to the pages, and the page bridge's way into the dispatcher. Only the
// backend under app/shell/gtk knows GTK and WebKit; everything else talks to
// this interface.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "app/events.h"

namespace zorvik {

// One window of the application configuration.
struct WindowSpec {
  std::string label;
  std::string page;   // key in the page table, without the leading "/"
  std::string title;  // set on the native window; no page shows it
  int width = 0;      // logical pixels
  int height = 0;
  std::optional<std::pair<int, int>> min_size;
  bool resizable = false;
  bool maximized = false;
  bool visible = false;
  bool focus = false;      // takes the focus when created
  bool focusable = true;   // may take the keyboard focus at all
  bool decorations = false;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = false;
  // A close request (the member's, a page's or the back end's) hides the
  // window, which lives on for its next show; false: the window is destroyed.
  bool hide_on_close = false;
};

// The fixed description of the application the shell is started with.
struct AppConfig {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::string browser_args;  // the same for every web view
  std::vector<WindowSpec> windows;  // created in this order
  // The window icon as PNG files, smallest first (the program's own bytes).
  std::vector<std::string_view> icon_pngs;
};

// A monitor as the shell reports it: physical pixels, desktop coordinates.
struct Monitor {
  std::optional<std::string> name;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  struct Area {
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
  } work_area;
  double scale_factor = 1.0;
};

struct ShellError {
  std::string message;
  const std::string& text() const { return message; }
};
template <class T = void>
using ShellResult = std::expected<T, ShellError>;

enum class WindowEventKind { Destroyed, Focused, CloseRequested };
struct WindowEvent {
  WindowEventKind kind;
  bool focused = false;  // for Focused: gained (true) or lost (false)
};

enum class AttentionKind { Critical = 1, Informational = 2 };

// What the page table answers for one request of the application origin.
struct PageResponse {
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. the policy
};
// Takes the request path as it came (percent-encoded, leading "/", no query).
// Called on worker threads, possibly several at once.
using PageHandler = std::function<std::optional<PageResponse>(std::string_view path)>;

// Window operations take a label and may be called from any thread: on the
// event-loop thread they run at once; elsewhere the caller waits until the loop
// has run them. A caller off the loop thread must not hold a lock the loop
// thread may wait for (the `Inner` lock in particular) while it waits; use
// post() for fire-and-forget work instead. A missing window is an error.
class Shell : public EventSink {
 public:
  ~Shell() override = default;

  // Runs fn on the event-loop thread later. Any thread; dropped after exit.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_loop_thread() const = 0;
  // Ends the event loop; run() then returns `code`.
  virtual void exit(int code) = 0;
  // True once the system has asked whether the user's session may end
  // (log-off, shut-down) and has not called that off: nothing that must not
  // be cut off (an update's swap) starts then. Any thread.
  virtual bool session_ending() const { return false; }

  virtual bool has_window(std::string_view label) = 0;
  virtual ShellResult<> show(std::string_view label) = 0;
  virtual ShellResult<> hide(std::string_view label) = 0;
  // Raises a visible window and gives it the keyboard focus; does not show,
  // restore or move it.
  virtual ShellResult<> set_focus(std::string_view label) = 0;
  virtual ShellResult<> set_focusable(std::string_view label, bool focusable) = 0;
  // true: mouse input passes through the window (click-through).
  virtual ShellResult<> set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
  virtual ShellResult<> set_always_on_top(std::string_view label, bool on_top) = 0;
  virtual ShellResult<> set_size_logical(std::string_view label, double width, double height) = 0;
  virtual ShellResult<> set_size_physical(std::string_view label, uint32_t width, uint32_t height) = 0;
  virtual ShellResult<> set_position(std::string_view label, int32_t x, int32_t y) = 0;  // physical
  virtual ShellResult<> maximize(std::string_view label) = 0;
  virtual ShellResult<> unmaximize(std::string_view label) = 0;
  virtual ShellResult<> toggle_maximize(std::string_view label) = 0;
  virtual ShellResult<> minimize(std::string_view label) = 0;
  virtual ShellResult<> close(std::string_view label) = 0;
  virtual ShellResult<> request_user_attention(std::string_view label, AttentionKind kind) = 0;
  virtual ShellResult<> set_zoom(std::string_view label, double zoom) = 0;
  virtual ShellResult<bool> is_visible(std::string_view label) = 0;
  virtual ShellResult<bool> is_minimized(std::string_view label) = 0;
  virtual ShellResult<bool> is_maximized(std::string_view label) = 0;
  virtual ShellResult<bool> is_focused(std::string_view label) = 0;
  // Whether the window's page has loaded, and no other load of it nor an end
  // of its process has come since: what is sent to the page now reaches it.
  // false for a missing window. Asked on the event-loop thread, where
  // ShellHandlers::page_loaded runs, so that what is held back for a page
  // that is not ready is handed over by that handler and nothing falls
  // between the two.
  virtual bool page_ready(std::string_view label) = 0;
  virtual ShellResult<std::optional<Monitor>> current_monitor(std::string_view label) = 0;
  virtual ShellResult<std::optional<Monitor>> primary_monitor(std::string_view label) = 0;
};

struct App;
// The window shell of the running program: the App's event sink is the shell.
// None where the App was built with another sink (tests without windows).
Shell* window_shell(App& app);

// The handlers the start-up gives the shell before it runs.
struct ShellHandlers {
  // Every page call; answers `false` when the name is unknown, and the shell
  // then answers "Command <name> not found". Runs on the event-loop thread.
  std::function<bool(Call)> command;
  // Window events of every window (the handler filters by label).
  std::function<void(const std::string& label, const WindowEvent&)> window_event;
  // A second start handed over its arguments and working folder.
  std::function<void(std::vector<std::string> args, std::string cwd)> second_instance;
  // Runs once when the loop starts, after the windows exist.
  std::function<void()> setup;
  // A window's page has loaded, first or again (its renderer or the web
  // process ended, the views were made again): a new document that knows
  // nothing the back end told the one before. Runs on the event-loop thread
  // once the page's own scripts have run (their listeners are in place), so
  // that the back end can tell it the state its window is in now.
  std::function<void(const std::string& label)> page_loaded;
  // The user's session ends (Windows: log-off, shut-down) and the shell has
  // ended as after `main` was destroyed; the system may end the process once
  // this returns, so the program finishes its own end here.
  std::function<void()> session_end;
  // Addresses the pages' links and their attempts to leave the application
  // origin are sent to (http, https, mailto and tel only).
  std::function<void(const std::string& url)> open_link;
  PageHandler pages;
};

}  // namespace zorvik
