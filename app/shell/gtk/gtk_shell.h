// The Linux window shell on GTK 3 and WebKitGTK 4.1.
//
// One GApplication holds the single-instance rule: its unique name on the
// session bus makes a second start in the same desktop session a remote
// instance that forwards its argument list and working folder to the first
// one and ends. All five web views share one WebKitWebContext (one website
// data store: one local storage, `storage` events across windows) and one web
// process (the later views are related to the first one), and the
// custom secure scheme `app` whose only origin, app://localhost, serves the
// page table. Each view gets the host bridge at document start and one script
// message channel that is answered only for pages of that origin; a view never
// navigates away from the origin: web addresses go to the link opener instead.
// When the web process ends (it crashed, the kernel ended it, it ran out of
// memory) the pages it ran load again, after the pauses of ProcessEnds; when
// it ends too often the run stops with a text that says so.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/held_pages.h"
#include "app/shell/process_ends.h"
#include "app/shell/shell.h"

typedef struct _GCancellable GCancellable;
typedef struct _JSCContext JSCContext;

namespace zorvik {

struct PendingReply;  // a page call's WebKit reply (gtk_shell.cpp)

class GtkShell final : public Shell {
 public:
  struct Options {
    std::string application_id = "com.zorvik.launcher";
    bool single_instance = true;
    // Where the shared web data (local storage) lives; empty: WebKit's default.
    std::string data_dir;
    std::string cache_dir;
    bool developer_tools = false;
    // How long the hidden windows' pages wait at most for the first window's
    // page to load before they load anyway.
    std::chrono::milliseconds held_pages_limit{3000};
    // Told when a window's page has finished loading (tests and test hooks).
    std::function<void(const std::string& label)> page_loaded;
    // Told at each step of the start-up ("gtk-ready", "windows-created",
    // "setup-done", "committed:<label>", "loaded:<label>", "load:<label>" when
    // a held page starts loading; then "context-asked:<label>" and
    // "context-came" around each script result the answers wait for; test
    // hooks' trace; "process-ended:<label>" when a page's web process ended,
    // "reload:<label>" when that page loads again, "ready:<label>" when a
    // page's document has told that it loaded, "reload-paused" when the
    // loads wait first, "run-failed" when the run gives up).
    std::function<void(std::string_view mark)> mark;
    // How often the web process may end, and the pauses before the pages
    // load again.
    ProcessEndLimits process_ends;
    // Whether the pages are told that they are drawn in software (the
    // bridge's `softwareDrawing`); unset: as this machine's facts say
    // (software_drawing.h).
    std::optional<bool> software_drawing;
  };

  GtkShell(Options options, ShellHandlers handlers);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Runs the application until it ends and returns its exit code: takes the
  // single-instance name (a second start forwards `args` and the working folder
  // and answers 0 without opening a display), creates the windows of `config`
  // in order, runs the setup handler, then the loop. An error when the
  // application cannot be registered or the display cannot be opened, or
  // when the pages' web process ended too often (the loop has run then, and
  // the windows are gone).
  std::expected<int, std::string> run(const AppConfig& config, const std::vector<std::string>& args);
  // True after run() found another instance and handed over to it.
  bool handed_over() const { return handed_over_; }

  // Runs `body` as the body of an async function in the page of `label` and
  // hands its JSON result (or the exception text) to `done` on the loop.
  void run_script(std::string_view label, std::string body,
                  std::function<void(std::expected<nlohmann::json, std::string>)> done);
  std::vector<std::string> window_labels() const;
  // The GtkWindow* and WebKitWebView* of a live window, or null (for tests).
  void* native_window(std::string_view label) const;
  void* native_view(std::string_view label) const;

  // EventSink
  void emit(std::string_view event, std::string_view payload_json) override;
  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;

  // Shell
  void post(std::function<void()> fn) override;
  bool on_loop_thread() const override;
  void exit(int code) override;
  bool has_window(std::string_view label) override;
  ShellResult<> show(std::string_view label) override;
  ShellResult<> hide(std::string_view label) override;
  ShellResult<> set_focus(std::string_view label) override;
  ShellResult<> set_focusable(std::string_view label, bool focusable) override;
  ShellResult<> set_ignore_cursor_events(std::string_view label, bool ignore) override;
  ShellResult<> set_always_on_top(std::string_view label, bool on_top) override;
  ShellResult<> set_size_logical(std::string_view label, double width, double height) override;
  ShellResult<> set_size_physical(std::string_view label, uint32_t width, uint32_t height) override;
  ShellResult<> set_position(std::string_view label, int32_t x, int32_t y) override;
  ShellResult<> maximize(std::string_view label) override;
  ShellResult<> unmaximize(std::string_view label) override;
  ShellResult<> toggle_maximize(std::string_view label) override;
  ShellResult<> minimize(std::string_view label) override;
  ShellResult<> close(std::string_view label) override;
  ShellResult<> request_user_attention(std::string_view label, AttentionKind kind) override;
  ShellResult<> set_zoom(std::string_view label, double zoom) override;
  ShellResult<bool> is_visible(std::string_view label) override;
  bool page_ready(std::string_view label) override;
  ShellResult<bool> is_minimized(std::string_view label) override;
  ShellResult<bool> is_maximized(std::string_view label) override;
  ShellResult<bool> is_focused(std::string_view label) override;
  ShellResult<std::optional<Monitor>> current_monitor(std::string_view label) override;
  ShellResult<std::optional<Monitor>> primary_monitor(std::string_view label) override;

  struct Window;  // one native window with its web view (gtk_shell.cpp)

 private:
  template <class T>
  ShellResult<T> on_window(std::string_view label, std::function<ShellResult<T>(Window&)> fn);
  void create_windows(const AppConfig& config);
  void load_held_pages();
  void cancel_held_timer();
  void drain();
  void close_queue();
  // Answers or releases the page call `id` (loop thread only; nothing when
  // it has been answered or released already).
  void answer_reply(std::uint64_t id, const std::string& text);
  void drop_reply(std::uint64_t id);
  friend struct ReplyTicket;
  // The answers wait for WebKit's script context of the moment, which a
  // script result asked of a page brings (one question at a time; the page
  // that sent the first waiting call when it has loaded, else a loaded page).
  void ask_script_context();
  void answer_waiting(JSCContext* context);
  // The web process of the page of `w` ended: the ends WebKit reports in one
  // turn of the loop (one for each page the process ran) count as one end.
  void on_process_ended(Window& w, const std::string& reason);
  void count_process_end();
  // Loads the pages whose process ended again.
  void reload_ended_pages();
  void cancel_reloads();
  // Ends the loop; run() then answers `text` as its error.
  void fail_run(std::string text);
  void quit_loop();

  friend struct ShellCallbacks;
  Options options_;
  ShellHandlers handlers_;
  std::thread::id loop_thread_;
  std::atomic<bool> running_{false};
  bool handed_over_ = false;
  bool started_ = false;
  bool ending_ = false;
  bool quit_asked_ = false;
  std::optional<std::string> failure_;  // why run() gives up
  int exit_code_ = 0;
  void* app_ = nullptr;      // GApplication*
  void* context_ = nullptr;  // WebKitWebContext*
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::vector<std::string> table_order_;  // the windows' labels in the table's order
  const AppConfig* config_ = nullptr;
  // The first window's page loads alone; the pages of the hidden windows after
  // it wait (in table order) until it has loaded, or until a timer runs out.
  HeldPages held_;
  unsigned int held_source_ = 0;  // the timer that loads them at the latest, 0 when none
  // The web process's ends, the pages whose process ended and that have not
  // loaded again yet (in table order), how it ended the last time, and the
  // sources that count an end once its pages' reports are in and that load
  // the pages after a pause (0 when none).
  ProcessEnds process_ends_;
  std::vector<std::string> ended_pages_;
  std::string end_reason_;
  unsigned int end_source_ = 0;
  unsigned int reload_source_ = 0;
  // The page calls waiting for their answers, by number (loop thread only).
  std::map<std::uint64_t, std::unique_ptr<PendingReply>> replies_;
  std::uint64_t next_reply_ = 1;
  std::vector<std::pair<std::uint64_t, std::string>> answers_;  // answered calls waiting for the context, in order
  bool context_asked_ = false;
  GCancellable* asking_;  // cancelled when the shell ends

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  unsigned int queue_source_ = 0;  // the idle source that drains the queue, 0 when none
  bool queue_closed_ = false;
};

}  // namespace zorvik
