// The Windows window shell on Win32 and WebView2.
//
// The thread that calls run() is the event-loop thread: it owns the five
// windows, a message-only window through which post() reaches the loop from
// any thread, and the web views. The single-instance rule holds per Windows
// session: a named mutex named after the application id in the session's
// Local\ namespace; a second start, from whatever folder,
// hands its argument list and working folder to the first one (UTF-8 JSON on
// the platform's instance channel) and ends. A close request hides an
// overlay; closing `main`, or the end of the Windows session, ends the
// program.
// All five web views share one environment (one browser process, one user
// data folder, one local storage); their pages come from the page table at
// the application origin, and a view never navigates away from it: web
// addresses go to the link opener instead.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/shell.h"
#include "app/shell/win/web_view.h"
#include "app/shell/win/web_view_recovery.h"

namespace zorvik {

class WinShell final : public Shell {
 public:
  struct Options {
    std::string application_id = "com.zorvik.launcher";
    // The web views' user data folder (UTF-8); the caller passes one under
    // <LOCALAPPDATA>/com.zorvik.launcher. Empty: the web view's default.
    std::string data_dir;
    bool developer_tools = false;
    // How long the hidden windows' pages wait at most for the first window's
    // page to load before they load anyway.
    std::chrono::milliseconds held_pages_limit{3000};
    // How long the web views' environment, and then each window's view, may
    // take to be made before the run fails (a runtime that never answers,
    // for one, when another program holds its user data folder).
    std::chrono::milliseconds web_view_limit{60000};
    // How long a start waits for another Windows account's launcher to give
    // up the single-instance name (one that is ending gives it up a moment
    // later) before it stops, saying that the launcher runs under another
    // account.
    std::chrono::milliseconds other_account_wait{10000};
    // Told when a window's page has finished loading (tests and test hooks).
    std::function<void(const std::string& label)> page_loaded;
    // Told at each step of the start-up ("windows-created", "setup-done",
    // "window:<label>", "loaded:<label>", "load:<label>" when a held page
    // starts loading, "instance-other-account" when the single-instance name
    // is first found held by another account; test hooks' trace).
    std::function<void(std::string_view mark)> mark;
    // The web views; null: WebView2 (WebView2Loader.dll beside the program).
    std::shared_ptr<WebViewFactory> web_views;
    // When the web views are made again after a failure, with what pauses,
    // and when the run gives up (web_view_recovery.h).
    WebViewRecoveryLimits recovery;
  };

  WinShell(Options options, ShellHandlers handlers);
  ~WinShell() override;
  WinShell(const WinShell&) = delete;
  WinShell& operator=(const WinShell&) = delete;

  // Runs the application until it ends and returns its exit code: checks the
  // single-instance rule first (a second start hands `args` and the working
  // folder to the running program and answers 0 without creating a window),
  // creates the web views' environment, the windows of `config` in order,
  // runs the setup handler, then the message loop. An error, with the
  // system's description, when the environment cannot be created (no
  // WebView2Loader.dll, no WebView2 runtime) or does not answer within
  // `web_view_limit`, when a window or its web view cannot be made (or the
  // view does not answer in time, or cannot be made after the tries of
  // `recovery`), or when the web views cannot be made again after their
  // browser process ended, or it ended too often (`recovery`). A run that
  // fails gives up the single-instance name as soon as it knows.
  std::expected<int, std::string> run(const AppConfig& config, const std::vector<std::string>& args);
  // True after run() found another instance and handed over to it.
  bool handed_over() const;
  // After run() failed: what the member can do about it, where the web
  // views could not start.
  WebViewRemedy failure_remedy() const;
  // Gives up the single-instance name: a program started after this counts
  // as a first start (the restart after an update calls it before it starts
  // the new process). Any thread.
  void release_single_instance();

  // Runs `body` as the body of an async function in the page of `label` and
  // hands its JSON result (or the exception text) to `done` on the loop.
  void run_script(std::string_view label, std::string body,
                  std::function<void(std::expected<nlohmann::json, std::string>)> done);
  std::vector<std::string> window_labels() const;
  // The HWND of a live window, or null (for tests).
  void* native_window(std::string_view label) const;
  // The web view of a live window, or null before it exists (for tests).
  WebViewHost* web_view(std::string_view label) const;

  // EventSink
  void emit(std::string_view event, std::string_view payload_json) override;
  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;

  // Shell
  void post(std::function<void()> fn) override;
  bool on_loop_thread() const override;
  bool session_ending() const override;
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

  struct Impl;  // the windows, the loop and the guard (win_shell_impl.h)

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvik
