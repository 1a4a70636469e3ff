// The stand-in WebView2 runtime: what its parts share.
//
// It plays the runtime for one program under test: the environment, its
// controllers and web views with their settings, the web resource requests
// and responses, deferrals and event arguments the program uses; every other
// method answers E_NOTIMPL. Everything happens on the thread that created the
// environment (the program's UI thread): completions and events are posted to
// a hidden window of that thread and run from its message loop, never inside
// the call that asked for them, as the runtime does. A call from any other
// thread (an event handler added, a request or response object read or
// written, ...) answers RPC_E_WRONG_THREAD.
//
// Read when the export is first called:
//   ZORVIK_WV2_STANDIN_LOG     a file the stand-in appends JSON lines to (one
//                              object a line, "ev" naming the event; each line
//                              written through at once)
//   ZORVIK_WV2_STANDIN_SCRIPT  a JSON file of faults and page actions
//
// Script keys (all optional):
//   "environment": "answer" (default) | "never" (no completion) | {"fail": HR,
//       "first": e (default 0), "count": K (default: every one)}: the
//       environments from ordinal e on (K of them) fail with HR, the others
//       answer (an environment's ordinal counts every call, failed ones too)
//   "controllers": {"<view>": "never" | {"fail": K, "hr": HR}}: the first K
//       creations for that view fail with HR, later ones succeed. A view is
//       the ordinal of the distinct parent window handed to
//       CreateCoreWebView2Controller (0 for the first window seen), the same
//       across retries and environments. "never": no answer until the
//       parent window is destroyed, when it is E_ABORT (so is any creation
//       not answered yet when its window goes).
//   "settingsVersion": n (default 6): the runtime has the settings interfaces
//       up to ICoreWebView2Settings<n> (1: ICoreWebView2Settings alone);
//       QueryInterface for a newer one answers E_NOINTERFACE, as an older
//       runtime's does.
//   "processFailed": [{"kind": "render-exited" | "render-unresponsive" |
//       "browser-exited", "view": n, "environment": e (default 0),
//       "after": "all-navigated" (default) | "loading" | "every-load" |
//       "reloading", "times": n (default 1, "every-load" and "reloading"
//       only), "each": m (default 1), "reason": R, "exitCode": X}]: raised
//       m times in a row, for "all-navigated" when every view of environment
//       e has completed its first navigation and that environment's page
//       actions have ended, for "loading" when view n of environment e has
//       started its first navigation (its document is asked for, nothing has
//       completed); for "every-load" each time view n completes a navigation
//       (a reload too) in any environment, for "reloading" each time a
//       navigation of Reload on view n has started (its document is asked
//       for, nothing has completed), in any environment, at most n times in
//       all. R and X are what the event's arguments answer for Reason (a
//       name: "unexpected", "crashed", "terminated", "launch-failed",
//       "out-of-memory", "normal-exit", "abnormal-exit", "integrity-failure";
//       default "crashed" for render-exited) and ExitCode (default
//       -1073741819, STATUS_ACCESS_VIOLATION, for render-exited); for
//       render-unresponsive they are "unresponsive" and 259 (STILL_ACTIVE),
//       for browser-exited "unexpected" and 1, as the runtime's are.
//       browser-exited is raised on every view of the environment, whose
//       objects then stop working and raise no more events. render-exited
//       raised while a navigation of the view is under way ends it: once
//       the program's handlers have returned, NavigationCompleted follows
//       (from the loop) with IsSuccess false and
//       COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR, and nothing more of
//       that navigation happens.
//   "processFailedArgs": n (default 2): the event's arguments answer
//       ICoreWebView2ProcessFailedEventArgs2 (Reason, ExitCode) from 2 on;
//       1: ICoreWebView2ProcessFailedEventArgs alone, as an older runtime's.
//   "reloads": {"<view>": {"fail": K, "hr": HR, "hang": M, "hold": H}}: the
//       first K calls of Reload on that view (counted across environments)
//       fail with HR (default E_FAIL) and load nothing; the M calls after
//       those answer S_OK and start a navigation that never completes
//       (NavigationStarting is raised, then nothing of the document is asked
//       for; a later navigation takes its place); the H calls after those
//       start one that waits after NavigationStarting ("reload-held") until
//       a "release-held-reload" action of any view lets it go on.
//   The user data folder in use by another browser process: while the file
//       "standin-browser.lock" in the user data folder is held open by
//       another process without write sharing (as a browser process holds
//       its folder's lock file), a controller asked for on an environment
//       whose browser arguments differ from the file's text fails with
//       HRESULT_FROM_WIN32(ERROR_INVALID_STATE); once its holder has closed
//       it, creations succeed again.
//   "actions": page actions, each {"id": text, "view": n, "do": ...,
//       "after": "all-navigated" (default: every view of the environment has
//       completed its first navigation) | "navigated" (this view's first
//       navigation completed), "environment": e (default 0)}. The actions of
//       one view run one after another, each once the one before has ended:
//       {"do": "fetch", "uri": U, "context": "fetch" | "document" | "script" |
//           "stylesheet" | "image" | "font" | "media" | "xhr"}
//           a request as the page makes it; ends with its "fetch" event.
//       {"do": "message", "text": T | "json": V, "source": S (default: the
//           document's address), "await": true}
//           postMessage of the page; ends when the program's handlers have
//           returned ("page-message"), or with "await" once the program has
//           sent its answer to the message's id.
//       {"do": "navigate", "uri": U}
//           a navigation the page starts (a link followed); ends once the
//           program has let it start or cancelled it ("navigation").
//       {"do": "new-window", "uri": U}   window.open; ends with "new-window"
//       {"do": "permission", "uri": U, "kind": "microphone" | "camera" |
//           "geolocation" | "notifications" | "clipboard-read" | ...}
//           ends with "permission" once the program has decided.
//       {"do": "await-held-reload", "of": n}
//           ends once a reload of view n is held ("reloads": "hold"), at
//           once when one is.
//       {"do": "release-held-reload", "of": n}
//           lets the held reload of view n go on (its document is asked
//           for); ends at once ("reload-released", held: whether one was).
//       {"do": "await-loads", "loads": n (default 1)}
//           ends once the view has completed n navigations with success in
//           all (its first one and its reloads counted), at once when it has.
//       {"do": "process-failed", "kind": K, "times": n (default 1),
//           "reason": R, "exitCode": X}
//           ProcessFailed of kind K (as in "processFailed") raised n times
//           on this view (browser-exited: on every view of the
//           environment); ends once they are raised, in order with the
//           view's other actions.
//
// A document the stand-in loads is asked for through WebResourceRequested
// like any resource; when it is HTML, the scripts, style sheets, pictures and
// icons it names are asked for too (and what the style sheets name with
// url(...) and @import, and the static imports of the scripts), as a browser
// loading the page would. NavigationCompleted follows once all of them have
// been answered.
//
// Log events ("t" is the time in milliseconds since the first line, "view"
// the view's ordinal, "environment" the environment's):
//   environment     {userDataFolder, browserArguments, targetVersion, language,
//                    browserExecutableFolder, environment, result: "answer" |
//                    "never" | "fail", hr}
//   controller      {view, environment, attempt, result: "ok" | "fail" |
//                    "never", hr, title, windowClass, folderInUse, window}: a
//                    creation asked for (folderInUse: refused for the
//                    folder's lock; window: the parent window then, see
//                    "navigated")
//   controller-aborted {view}: the creation's parent window was destroyed
//                    before its answer; the handler got E_ABORT from inside
//                    DestroyWindow
//   controller-refused {reason}: a creation asked for on a window that does
//                    not exist (answered E_INVALIDARG)
//   script-added    {view, beforeFirstNavigation, script}
//   setting         {view, name, value}
//   no-interface    {view, interface}: a settings interface newer than the
//                    script's "settingsVersion" was asked for
//   background      {view, a, r, g, b}
//   bounds          {view, x, y, width, height}
//   visible         {view, environment, value}: put_IsVisible. What the
//                    page sees of its visibility is IsVisible alone (TRUE
//                    until the host says otherwise), as with the runtime: a
//                    hidden or minimized parent window changes nothing by
//                    itself.
//   visibility-change {view, environment, document, state: "visible" |
//                    "hidden"}: the page's document.visibilityState changed
//                    with IsVisible (its visibilitychange event); none while
//                    the view has no document (before its first one, after
//                    its renderer ended)
//   zoom            {view, value}
//   focus           {view}
//   parent-moved    {view, x, y}: NotifyParentWindowPositionChanged, with
//                    the parent window's place on the screen then
//   navigation      {view, uri, by: "host" | "page" | "reload", cancelled, id}
//   document        {view, environment, uri, scripts, document,
//                    visibilityState}: a document was created with `scripts`
//                    document-start scripts in place; document: its ordinal
//                    in the view (from 1); visibilityState: "visible" |
//                    "hidden", its document.visibilityState at first
//   fetch           {view, uri, context, intercepted, status, reason, headers,
//                    contentType, bodySize, by: "page" | "action", id}
//                    (intercepted false: no handler answered, the request
//                    would go to the network)
//   navigated       {view, environment, uri, success, first, window}: logged
//                    once the program's handlers of NavigationCompleted
//                    have returned
//                    (window, here and below: the view's parent window
//                    then, {visible, clickThrough, hit}: shown; the mouse
//                    passes through it (WS_EX_LAYERED | WS_EX_TRANSPARENT);
//                    a click at its centre reaches it (WindowFromPoint
//                    there answers it or a child of it))
//   all-navigated   {environment, views}
//   page-message    {view, id, document, source, window}: logged once the
//                    program's handlers have returned
//   host-message    {view, environment, document, as: "json" | "string",
//                    json | text, source, window (json only)}: document: the ordinal of the
//                    document the message reached, null when there is none
//                    (its renderer ended and no new one has been created)
//   execute-script  {view, script}
//   new-window      {view, id, uri, handled, newWindow, opened}
//   permission      {view, id, uri, kind, state: "default" | "allow" | "deny"}
//   process-failed  {view, environment, kind, reason, exitCode, during}
//                    (during: the id of the navigation it ended, or null)
//   process-failed-handled {view, environment, kind, window}: the program's
//                    handlers of that ProcessFailed have returned
//   reload          {view, result: "ok" | "fail" | "hang" | "hold", hr,
//                    window (not for "fail")}
//   reload-held     {view, window}: a held reload's NavigationStarting has
//                    been handled; it waits for its release
//   reload-released {view, held}
//   closed          {view}
//   dead-call       {view, method}: a call on a view whose browser process
//                    has ended (answered HRESULT_FROM_WIN32(ERROR_INVALID_STATE))
//   closed-call     {view, method}: a call on a view or controller after its
//                    Close (answered HRESULT_FROM_WIN32(ERROR_INVALID_STATE))
//   wrong-thread    {method}
//   released-after-uninit {kind}
//   unload          {liveObjects, outstandingRefs, releasedAfterUninit,
//                    objectsMade, live: {kind: count}}: when the DLL is
//                    unloaded (the process's end)
#pragma once

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "WebView2.h"

namespace zorvik::standin {

using nlohmann::json;

// --- log, script, loop -----------------------------------------------------

// Appends `event` with its name as one line of the log.
void log_event(std::string_view ev, json fields = json::object());
// The test's script (an empty object when there is none).
const json& script();
// Runs `work` later from the UI thread's message loop.
void post(std::function<void()> work);
// false (after logging "wrong-thread") on any thread but the UI thread.
bool on_ui_thread(const char* method);

std::string utf8(const wchar_t* text);
std::string utf8(const std::wstring& text);
std::wstring wide(std::string_view text);
// A copy the caller frees with CoTaskMemFree.
LPWSTR co_copy(const std::wstring& text);

// --- counted COM objects ------------------------------------------------------

enum class Kind {
  Environment,
  Controller,
  WebView,
  Settings,
  Request,
  Response,
  Deferral,
  ResourceArgs,
  MessageArgs,
  NavigationStartingArgs,
  NavigationCompletedArgs,
  NewWindowArgs,
  PermissionArgs,
  ProcessFailedArgs,
  Count
};
const char* kind_name(Kind kind);

// The counts the unload reports.
struct Counters {
  std::atomic<long> live{0};
  std::atomic<long> refs{0};
  std::atomic<long> made{0};
  std::atomic<long> released_after_uninit{0};
  std::atomic<long> live_by_kind[static_cast<int>(Kind::Count)] = {};
};
Counters& counters();

// The reference count of one object, reported to counters(). An object is
// born with one reference (the one handed out); the final release deletes
// it, and counts when it runs on a thread whose COM apartment has ended.
class Counted {
 public:
  explicit Counted(Kind kind);
  virtual ~Counted();
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

  ULONG add_ref();
  ULONG release();
  // Cleared when the object goes: what a posted task holds instead of a
  // reference, so that a loop that never runs it again keeps nothing alive.
  std::shared_ptr<Counted*> self() const { return self_; }

 private:
  Kind kind_;
  std::atomic<ULONG> count_{1};
  std::shared_ptr<Counted*> self_;
};

// A weak hold on a counted object.
template <class T>
class Weak {
 public:
  Weak() = default;
  explicit Weak(T* object) : self_(object ? object->self() : nullptr) {}
  T* get() const { return self_ && *self_ ? static_cast<T*>(*self_) : nullptr; }

 private:
  std::shared_ptr<Counted*> self_;
};

// An owning interface pointer.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(T* p) : p_(p) {  // NOLINT: adds a reference
    if (p_) p_->AddRef();
  }
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { reset(); }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands a reference to an out-parameter.
  T* detach_copy() const {
    if (p_) p_->AddRef();
    return p_;
  }

 private:
  T* p_ = nullptr;
};

// IUnknown for a class implementing interfaces Is...: QueryInterface answers
// what `find` names.
#define STANDIN_UNKNOWN(Self)                                                        \
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }                    \
  ULONG STDMETHODCALLTYPE Release() override { return release(); }                   \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {        \
    if (out == nullptr) return E_POINTER;                                            \
    *out = find(iid);                                                                \
    if (*out == nullptr) return E_NOINTERFACE;                                       \
    add_ref();                                                                       \
    return S_OK;                                                                     \
  }

// --- the objects' shared state ----------------------------------------------

class Environment;
class WebView;

// Starts what the runtime does with a new environment's first view etc.;
// implemented in view.cpp.
HRESULT create_controller(Environment& environment, HWND parent, int view,
                          ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);

class Environment final : public ICoreWebView2Environment, public Counted {
 public:
  Environment(int ordinal, std::wstring user_data_folder);
  ~Environment() override;
  STANDIN_UNKNOWN(Environment)

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase,
                                                      LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* versionInfo) override;
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                                           EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return E_NOTIMPL; }

  int ordinal() const { return ordinal_; }
  bool dead() const { return dead_; }
  const std::wstring& user_data_folder() const { return user_data_folder_; }
  const std::wstring& browser_arguments() const { return browser_arguments_; }
  void set_browser_arguments(std::wstring arguments) { browser_arguments_ = std::move(arguments); }
  // Raises `failure` (an entry of "processFailed" or a "process-failed"
  // action: its kind, reason and exit code) as a "processFailed" entry
  // does: on view `view`, or for browser-exited on every view (which then
  // stop working).
  void fail(const json& failure, int view);
  // View `view` has started its first navigation.
  void view_loading(int view);
  // View `view` has started a navigation of Reload.
  void view_reloading(int view);
  // View `view` completed a navigation: the "every-load" entries.
  void view_loaded(int view);
  // The browser process ended: every view of this environment stops working.
  void end_browser_process() { dead_ = true; }

  // The views made on this environment (not owned), for "all-navigated".
  void add_view(WebView* view);
  void remove_view(WebView* view);
  // A view completed its first navigation.
  void view_navigated();
  // One of this environment's page action chains has ended.
  void actions_ended();

 private:
  void* find(REFIID iid);
  void run_process_failures(const std::string& trigger, int view);

  int ordinal_;
  std::wstring user_data_folder_;
  std::wstring browser_arguments_;
  bool dead_ = false;
  bool all_navigated_ = false;
  int chains_running_ = 0;
  std::vector<WebView*> views_;
};

// Starts view `view`'s page actions of `trigger` for its environment;
// answers the number of actions started (view.cpp).
int start_actions(WebView& view, const std::string& trigger);
// Raises ProcessFailed of `failure` (as for Environment::fail) on view
// `view` (view.cpp).
void raise_process_failed(WebView& view, const json& failure);
int view_ordinal(const WebView& view);
bool view_navigated_once(const WebView& view);
bool view_closed(const WebView& view);

}  // namespace zorvik::standin
