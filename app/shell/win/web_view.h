// The web view of a Windows window, behind a small interface: the shell's
// windows, bridge and policies talk to this, and only webview2_host.cpp knows
// WebView2. Tests put a fake behind it where no WebView2 runtime exists.
//
// Everything here happens on the event-loop thread: the factory and the views
// are called there, and they call back there (from the loop's messages).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/page_policy.h"
#include "app/shell/shell.h"

namespace zorvik {

// A process of the web views that ended or stopped answering.
enum class WebViewFailure {
  // The page's own process ended: the view lives on, its page is gone.
  PageEnded,
  // The page's own process does not answer (reported again every few seconds
  // while it stays so): it may only be busy.
  PageUnresponsive,
  // The browser process ended: this view and every other one of the same
  // environment are closed for good.
  BrowserEnded,
};

// What a view tells its window.
struct WebViewEvents {
  // A page posted a message (its text) from the document at `source_uri`.
  std::function<void(const std::string& text, const std::string& source_uri)> message;
  // The top frame is about to navigate to `uri`: true lets it go ahead.
  std::function<bool(const std::string& uri)> navigation_starting;
  // The page asked for a new window for `uri`; the view never opens one.
  std::function<void(const std::string& uri)> new_window_requested;
  // The top frame's navigation ended, also when it failed.
  std::function<void(bool success)> navigation_completed;
  // The page at `uri` asks for a permission: true grants it.
  std::function<bool(const std::string& uri, PagePermission kind)> permission_requested;
  // A process behind the view failed (raised on the loop thread, from the
  // view's own event: act on it later, through post()). `detail`: what the
  // runtime said of a page's process that ended (its reason and exit code,
  // "crashed, exit code 0xC0000005"), "" when it said nothing.
  std::function<void(WebViewFailure failure, const std::string& detail)> process_failed;
};

class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  // Runs `script` in every document of the top frame before its own scripts;
  // a navigation asked for after this call sees it.
  virtual void add_script_at_document_start(const std::string& script) = 0;
  virtual void navigate(const std::string& uri) = 0;
  // Loads the top frame's document again; false when the view refused.
  virtual bool reload() = 0;
  // The address of the top frame's document ("" before the first navigation).
  virtual std::string source() const = 0;
  // Delivers `json` to the page as a message event whose data is that value.
  virtual void post_message_json(const std::string& json) = 0;
  // Runs `script` in the top frame; `done` gets its result as JSON text.
  virtual void execute_script(const std::string& script,
                              std::function<void(std::expected<std::string, std::string>)> done) = 0;
  // Where the view lies in its window's client area (physical pixels).
  virtual void set_bounds(int x, int y, int width, int height) = 0;
  virtual void set_visible(bool visible) = 0;
  // true: the view draws nothing where the page draws nothing.
  virtual void set_transparent(bool transparent) = 0;
  virtual void set_zoom(double zoom) = 0;
  // Gives the keyboard focus to the page (its window is active).
  virtual void focus() = 0;
  // The view's window has moved on the screen: what the page opens outside
  // its own area (a <select> list, the IME and autofill pop-ups) opens at
  // the window's new place.
  virtual void parent_moved() = 0;
  // Ends the view before its window goes.
  virtual void close() = 0;
};

// What a member can do about an environment that could not be made.
enum class WebViewRemedy {
  None,
  // A file that comes with the program is missing or is not the right one.
  UnpackWholeZip,
  // No WebView2 runtime is installed.
  InstallRuntime,
};

struct WebViewError {
  std::string text;  // the system's description of the failure
  WebViewRemedy remedy = WebViewRemedy::None;
  // A view could not be made because its user data folder is held by a
  // browser process started with other arguments (another launcher's, still
  // ending): it can be made once that process has gone.
  bool folder_in_use = false;
};

// The environment all views of the program share.
struct WebViewSettings {
  std::string user_data_folder;   // UTF-8; empty: the web view's default
  std::string browser_arguments;  // the same for every view
  std::string app_origin;         // "https://app.localhost": answered from `pages`
  PageHandler pages;              // called on worker threads
  // Runs work on the loop thread later; any thread (the shell's post()).
  std::function<void(std::function<void()>)> post;
  bool developer_tools = false;
};

class WebViewFactory {
 public:
  virtual ~WebViewFactory() = default;
  // Creates the one environment of every view. `done` runs once on the loop
  // thread, possibly before start() returns (never after stop()); its error
  // is the system's description of the failure.
  virtual void start(const WebViewSettings& settings, std::function<void(std::expected<void, WebViewError>)> done) = 0;
  // A view filling the client area of `window` (an HWND), created after
  // start() succeeded; `done` runs once on the loop thread, except when the
  // window is destroyed before its view came: nobody waits for it then. A
  // failure is reported as it comes: trying again is the caller's (from a
  // new environment, as the runtime advises).
  virtual void create_view(void* window, WebViewEvents events,
                           std::function<void(std::expected<std::unique_ptr<WebViewHost>, WebViewError>)> done) = 0;
  // Lets go of the environment and of everything made from it that the
  // views no longer hold (requests on their way, creations not answered yet:
  // their `done` is never called). Called on the loop thread after every view
  // was closed, before the thread's COM apartment ends, and before start()
  // makes a new environment.
  virtual void stop() = 0;
};

// The WebView2 factory: WebView2Loader.dll beside the program, loaded when
// start() runs. Where the build had no WebView2 SDK, start() fails with a
// text saying so.
std::shared_ptr<WebViewFactory> make_webview2_factory();

}  // namespace zorvik
