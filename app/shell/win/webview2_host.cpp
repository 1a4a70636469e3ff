// The web views on Microsoft Edge WebView2, written from the SDK's
// documentation of its COM interfaces (WebView2.h of the restored NuGet
// package).
//
// - WebView2Loader.dll is loaded from the program's folder with LoadLibraryExW
//   and CreateCoreWebView2EnvironmentWithOptions found with GetProcAddress
//   (mingw-w64 links none of the package's MSVC libraries).
// - The environment options (browser arguments, the SDK's target version) are
//   a small COM class of this file: the SDK's own helper needs WRL.
// - One environment serves every view: one browser process, one user data
//   folder, one local storage for the application's origin.
// - The origin https://app.localhost is answered from the page table through
//   WebResourceRequested (a request for that host never reaches the network);
//   the page handler runs on a few worker threads, the answer is made on the
//   loop thread.
// - A controller that cannot be made is reported at once: the shell starts
//   again from a new environment (the SDK's advice), after a pause.
// - Every COM object of the web views is let go of by stop(), on the loop
//   thread, before that thread's COM apartment ends: the shell calls it after
//   closing the views, and before it makes a new environment when the browser
//   process ended.
#include "app/shell/win/web_view.h"

#ifndef ZORVIK_HAVE_WEBVIEW2

namespace zorvik {

namespace {
const char kNoSdk[] = "this program was built without the WebView2 SDK";

class MissingFactory final : public WebViewFactory {
 public:
  void start(const WebViewSettings&, std::function<void(std::expected<void, WebViewError>)> done) override {
    done(std::unexpected(WebViewError{kNoSdk}));
  }
  void create_view(void*, WebViewEvents,
                   std::function<void(std::expected<std::unique_ptr<WebViewHost>, WebViewError>)> done) override {
    done(std::unexpected(WebViewError{kNoSdk}));
  }
  void stop() override {}
};
}  // namespace

std::shared_ptr<WebViewFactory> make_webview2_factory() { return std::make_shared<MissingFactory>(); }

}  // namespace zorvik

#else  // ZORVIK_HAVE_WEBVIEW2

#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <optional>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "WebView2.h"
#include "platform/unicode.h"

namespace zorvik {

namespace {

// --- small COM helpers ---------------------------------------------------------

// An owning interface pointer (WRL's ComPtr, which mingw lacks).
template <class T>
class Com {
 public:
  Com() = default;
  explicit Com(T* adopted) : p_(adopted) {}
  Com(const Com& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Com& operator=(Com other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Com() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  template <class U>
  Com<U> query(const IID& iid) const {
    Com<U> out;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// A completion or event handler: interface I whose one method Invoke takes Args.
template <class I, class... Args>
class Handler final : public I {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

 private:
  std::atomic<ULONG> refs_{1};
  IID iid_;
  std::function<HRESULT(Args...)> fn_;
};

template <class I, class... Args, class F>
Com<I> handler(const IID& iid, F&& fn) {
  return Com<I>(new Handler<I, Args...>(iid, std::function<HRESULT(Args...)>(std::forward<F>(fn))));
}

std::wstring wide(std::string_view utf8) {
  auto text = platform::unicode::utf8_to_utf16(utf8);
  if (!text) return {};
  return std::wstring(text->begin(), text->end());
}

std::string narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  return platform::unicode::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text)))
      .value_or(std::string());
}

// A string the web view allocated: its UTF-8 text, the memory freed.
std::string take(LPWSTR text) {
  std::string out = narrow(text);
  if (text != nullptr) CoTaskMemFree(text);
  return out;
}

LPWSTR co_copy(const std::wstring& text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (out != nullptr) std::memcpy(out, text.c_str(), bytes);
  return out;
}

// "<system message> (0x<HRESULT>)".
std::string describe(HRESULT hr) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = (n > 0 && buffer != nullptr) ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  std::string text = narrow(message.c_str());
  return (text.empty() ? std::string("unknown error") : text) + " (" + code + ")";
}

// What the runtime says of a page's process that ended: its reason and exit
// code ("crashed, exit code 0xC0000005"; an exit code that reads as a
// status in hexadecimal, a small one in decimal), "" from a runtime whose
// arguments say neither.
std::string process_end_detail(ICoreWebView2ProcessFailedEventArgs* args) {
  Com<ICoreWebView2ProcessFailedEventArgs2> more;
  if (FAILED(args->QueryInterface(IID_ICoreWebView2ProcessFailedEventArgs2, reinterpret_cast<void**>(more.put()))) ||
      !more)
    return "";
  std::string text;
  COREWEBVIEW2_PROCESS_FAILED_REASON reason = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
  if (SUCCEEDED(more->get_Reason(&reason))) {
    switch (reason) {
      case COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED: text = "unexpected failure"; break;
      case COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE: text = "unresponsive"; break;
      case COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED: text = "terminated"; break;
      case COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED: text = "crashed"; break;
      case COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED: text = "failed to launch"; break;
      case COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY: text = "out of memory"; break;
      case COREWEBVIEW2_PROCESS_FAILED_REASON_PROFILE_DELETED: text = "profile deleted"; break;
      case COREWEBVIEW2_PROCESS_FAILED_REASON_NORMAL_EXIT: text = "normal exit"; break;
      case COREWEBVIEW2_PROCESS_FAILED_REASON_ABNORMAL_EXIT: text = "abnormal exit"; break;
      case COREWEBVIEW2_PROCESS_FAILED_REASON_INTEGRITY_FAILURE: text = "code integrity failure"; break;
      default: text = "reason " + std::to_string(static_cast<int>(reason)); break;
    }
  }
  int code = 0;
  if (SUCCEEDED(more->get_ExitCode(&code))) {
    char number[16];
    if (code < 0)
      std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(code));
    else
      std::snprintf(number, sizeof number, "%d", code);
    text += (text.empty() ? "" : ", ") + std::string("exit code ") + number;
  }
  return text;
}

// The request path of an address: percent-encoded as it came, with its
// leading "/", without the query and the fragment.
std::string request_path(const std::string& uri) {
  auto scheme = uri.find("://");
  if (scheme == std::string::npos) return "/";
  auto slash = uri.find('/', scheme + 3);
  if (slash == std::string::npos) return "/";
  auto end = uri.find_first_of("?#", slash);
  return uri.substr(slash, end == std::string::npos ? std::string::npos : end - slash);
}

// --- the environment options ---------------------------------------------------

class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
 public:
  explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}

  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return get(arguments_, value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override { return put(arguments_, value); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return get(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return put(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override { return get(target_, value); }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override { return put(target_, value); }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

 private:
  static HRESULT get(const std::wstring& field, LPWSTR* value) {
    if (value == nullptr) return E_POINTER;
    *value = co_copy(field);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT put(std::wstring& field, LPCWSTR value) {
    field = value != nullptr ? value : L"";
    return S_OK;
  }

  std::atomic<ULONG> refs_{1};
  std::wstring arguments_;
  std::wstring language_;
  // The runtime version the SDK's headers were written for (the loader takes
  // a runtime at least this new, or reports that none is installed).
  std::wstring target_ = L"" ZORVIK_WEBVIEW2_TARGET_VERSION;
  BOOL single_sign_on_ = FALSE;
};

// --- the page table's workers --------------------------------------------------

// A few threads for the page handler (it decodes Brotli; requests of one page
// come in dozens at once).
// The threads hold their queue themselves and end when it is stopped, so
// the last owner may let go of the workers from any thread, theirs included.
class PageWorkers {
 public:
  PageWorkers() : queue_(std::make_shared<Queue>()) {
    for (int i = 0; i < 3; ++i)
      std::thread([queue = queue_] {
        for (;;) {
          std::function<void()> job;
          {
            std::unique_lock lock(queue->mutex);
            queue->wake.wait(lock, [&] { return queue->stop || !queue->jobs.empty(); });
            if (queue->stop) return;
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
          }
          job();
        }
      }).detach();
  }
  ~PageWorkers() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(queue_->mutex);
      queue_->stop = true;
      dropped.swap(queue_->jobs);
    }
    queue_->wake.notify_all();
  }
  void run(std::function<void()> job) {
    {
      std::lock_guard lock(queue_->mutex);
      if (queue_->stop) return;
      queue_->jobs.push_back(std::move(job));
    }
    queue_->wake.notify_one();
  }

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stop = false;
  };
  std::shared_ptr<Queue> queue_;
};

// One request of the application origin on its way: the web view's objects
// are touched on the loop thread only (they are apartment-bound).
struct PageJob {
  ICoreWebView2WebResourceRequestedEventArgs* args = nullptr;
  ICoreWebView2Deferral* deferral = nullptr;
  std::string path;
  std::optional<PageResponse> response;

  // On the loop thread: the answer goes to the view, the request ends.
  void finish(ICoreWebView2Environment* environment) {
    if (args == nullptr || deferral == nullptr) return;  // abandoned
    Com<ICoreWebView2WebResourceResponse> answer;
    if (response) {
      IStream* body = SHCreateMemStream(reinterpret_cast<const BYTE*>(response->body.data()),
                                        static_cast<UINT>(response->body.size()));
      std::string headers = "Content-Type: " + response->content_type;
      for (const auto& [name, value] : response->headers) headers += "\r\n" + name + ": " + value;
      environment->CreateWebResourceResponse(body, 200, L"OK", wide(headers).c_str(), answer.put());
      if (body != nullptr) body->Release();
    } else {
      environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", answer.put());
    }
    if (answer) args->put_Response(answer.get());
    end();
  }
  // On the loop thread, when the environment goes before the page handler
  // has answered: the request ends unanswered by the page table, yet never
  // goes on to the network.
  void abandon(ICoreWebView2Environment* environment) {
    if (args == nullptr || deferral == nullptr) return;
    Com<ICoreWebView2WebResourceResponse> answer;
    if (environment != nullptr)
      environment->CreateWebResourceResponse(nullptr, 503, L"Service Unavailable", L"", answer.put());
    if (answer) args->put_Response(answer.get());
    end();
  }

 private:
  void end() {
    deferral->Complete();
    deferral->Release();
    args->Release();
    args = nullptr;
    deferral = nullptr;
  }
};

// What every view of one environment needs of it. Touched on the loop thread
// but for `settings` and `workers`, which the page workers read.
struct Shared {
  WebViewSettings settings;
  Com<ICoreWebView2Environment> environment;
  // Requests whose answer has not reached the view yet.
  std::set<std::shared_ptr<PageJob>> pending;
  // stop() has let go of the environment: nothing more is made from it and
  // no creation of it is answered.
  bool stopped = false;
  PageWorkers workers;

  void stop() {
    stopped = true;
    for (const auto& job : pending) job->abandon(environment.get());
    pending.clear();
    environment.reset();
  }
};

// --- one view ------------------------------------------------------------------

struct ViewState {
  std::shared_ptr<Shared> shared;
  WebViewEvents events;
  Com<ICoreWebView2Controller> controller;
  Com<ICoreWebView2> view;
  bool closed = false;
  int scripts_pending = 0;  // document-start scripts not yet in place
  std::optional<std::wstring> navigation;  // asked for while scripts were pending
  std::set<UINT64> cancelled;  // navigations refused by the policy
  EventRegistrationToken tokens[7] = {};
};

class WebView2View final : public WebViewHost {
 public:
  explicit WebView2View(std::shared_ptr<ViewState> state) : state_(std::move(state)) {}
  ~WebView2View() override { close(); }

  void add_script_at_document_start(const std::string& script) override {
    if (state_->closed) return;
    ++state_->scripts_pending;
    std::weak_ptr<ViewState> weak = state_;
    auto done = handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [weak](HRESULT, LPCWSTR) -> HRESULT {
          auto state = weak.lock();
          if (!state || state->closed) return S_OK;
          // A navigation asked for meanwhile starts once every script is in.
          if (--state->scripts_pending == 0 && state->navigation) {
            std::wstring uri = std::move(*state->navigation);
            state->navigation.reset();
            state->view->Navigate(uri.c_str());
          }
          return S_OK;
        });
    if (FAILED(state_->view->AddScriptToExecuteOnDocumentCreated(wide(script).c_str(), done.get())))
      --state_->scripts_pending;
  }

  void navigate(const std::string& uri) override {
    if (state_->closed) return;
    if (state_->scripts_pending > 0) {
      state_->navigation = wide(uri);
      return;
    }
    state_->view->Navigate(wide(uri).c_str());
  }

  bool reload() override { return !state_->closed && SUCCEEDED(state_->view->Reload()); }

  std::string source() const override {
    if (state_->closed) return {};
    LPWSTR uri = nullptr;
    if (FAILED(state_->view->get_Source(&uri))) return {};
    return take(uri);
  }

  void post_message_json(const std::string& json) override {
    if (!state_->closed) state_->view->PostWebMessageAsJson(wide(json).c_str());
  }

  void execute_script(const std::string& script,
                      std::function<void(std::expected<std::string, std::string>)> done) override {
    if (state_->closed) {
      done(std::unexpected(std::string("the web view is closed")));
      return;
    }
    auto callback = handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler, [done](HRESULT hr, LPCWSTR result) -> HRESULT {
          if (FAILED(hr))
            done(std::unexpected(describe(hr)));
          else
            done(narrow(result));
          return S_OK;
        });
    const HRESULT hr = state_->view->ExecuteScript(wide(script).c_str(), callback.get());
    if (FAILED(hr)) done(std::unexpected(describe(hr)));
  }

  void set_bounds(int x, int y, int width, int height) override {
    if (!state_->closed) state_->controller->put_Bounds(RECT{x, y, x + width, y + height});
  }

  void set_visible(bool visible) override {
    if (!state_->closed) state_->controller->put_IsVisible(visible ? TRUE : FALSE);
  }

  void set_transparent(bool transparent) override {
    if (state_->closed) return;
    auto controller2 = state_->controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2);
    if (!controller2) return;
    // Fully transparent is the only alpha the web view takes besides opaque.
    COREWEBVIEW2_COLOR color = transparent ? COREWEBVIEW2_COLOR{0, 0, 0, 0} : COREWEBVIEW2_COLOR{255, 255, 255, 255};
    controller2->put_DefaultBackgroundColor(color);
  }

  void set_zoom(double zoom) override {
    if (!state_->closed) state_->controller->put_ZoomFactor(zoom);
  }

  void focus() override {
    if (!state_->closed) state_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  void parent_moved() override {
    if (!state_->closed) state_->controller->NotifyParentWindowPositionChanged();
  }

  void close() override {
    if (state_->closed) return;
    state_->closed = true;
    auto& t = state_->tokens;
    state_->view->remove_WebMessageReceived(t[0]);
    state_->view->remove_NavigationStarting(t[1]);
    state_->view->remove_NewWindowRequested(t[2]);
    state_->view->remove_NavigationCompleted(t[3]);
    state_->view->remove_PermissionRequested(t[4]);
    state_->view->remove_WebResourceRequested(t[5]);
    state_->view->remove_ProcessFailed(t[6]);
    state_->controller->Close();
    state_->view.reset();
    state_->controller.reset();
  }

 private:
  std::shared_ptr<ViewState> state_;
};

// The view's settings and events, once its controller exists.
HRESULT wire(const std::shared_ptr<ViewState>& state) {
  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(state->view->get_Settings(settings.put())) && settings) {
    settings->put_AreDevToolsEnabled(state->shared->settings.developer_tools ? TRUE : FALSE);
    settings->put_IsZoomControlEnabled(FALSE);  // no zoom shortcuts
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    // No browser of its own in the launcher's windows: F5 and Ctrl+R (which
    // would lose the page's state), Ctrl+P, Ctrl+F and the like do nothing;
    // copy, paste and the editing keys stay. A runtime too old for these
    // settings goes on without them.
    if (auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
      keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    if (auto swipe = settings.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6))
      swipe->put_IsSwipeNavigationEnabled(FALSE);  // no swipe back or forward through the history
  }
  std::weak_ptr<ViewState> weak = state;
  auto& tokens = state->tokens;

  // Page messages, with the address of the document that sent them.
  auto on_message = handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                            ICoreWebView2WebMessageReceivedEventArgs*>(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        auto s = weak.lock();
        if (!s || s->closed || !s->events.message) return S_OK;
        LPWSTR source = nullptr, text = nullptr;
        args->get_Source(&source);
        const std::string from = take(source);
        // The bridge sends text; anything else is not one of its messages.
        if (FAILED(args->TryGetWebMessageAsString(&text)) || text == nullptr) return S_OK;
        s->events.message(take(text), from);
        return S_OK;
      });
  state->view->add_WebMessageReceived(on_message.get(), &tokens[0]);

  // Every navigation of the top frame passes the policy; a refused one ends
  // without counting as a load.
  auto on_navigation = handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                               ICoreWebView2NavigationStartingEventArgs*>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        auto s = weak.lock();
        if (!s || s->closed) return S_OK;
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        const std::string address = take(uri);
        const bool allow = s->events.navigation_starting && s->events.navigation_starting(address);
        if (!allow) {
          args->put_Cancel(TRUE);
          UINT64 id = 0;
          if (SUCCEEDED(args->get_NavigationId(&id))) s->cancelled.insert(id);
        }
        return S_OK;
      });
  state->view->add_NavigationStarting(on_navigation.get(), &tokens[1]);

  // No page opens a window; what it wanted to open may go to the link opener.
  auto on_new_window = handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                               ICoreWebView2NewWindowRequestedEventArgs*>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
        args->put_Handled(TRUE);
        auto s = weak.lock();
        if (!s || s->closed) return S_OK;
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        const std::string address = take(uri);
        if (s->events.new_window_requested) s->events.new_window_requested(address);
        return S_OK;
      });
  state->view->add_NewWindowRequested(on_new_window.get(), &tokens[2]);

  auto on_completed = handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                              ICoreWebView2NavigationCompletedEventArgs*>(
      IID_ICoreWebView2NavigationCompletedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
        auto s = weak.lock();
        if (!s || s->closed) return S_OK;
        UINT64 id = 0;
        if (SUCCEEDED(args->get_NavigationId(&id)) && s->cancelled.erase(id) > 0) return S_OK;
        BOOL success = FALSE;
        args->get_IsSuccess(&success);
        if (s->events.navigation_completed) s->events.navigation_completed(success != FALSE);
        return S_OK;
      });
  state->view->add_NavigationCompleted(on_completed.get(), &tokens[3]);

  // The microphone for the voice, radio and phone pages of the origin;
  // nothing else, and nothing for any other page.
  auto on_permission = handler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                               ICoreWebView2PermissionRequestedEventArgs*>(
      IID_ICoreWebView2PermissionRequestedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
        auto s = weak.lock();
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        const std::string address = take(uri);
        COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
        args->get_PermissionKind(&kind);
        const PagePermission asked =
            kind == COREWEBVIEW2_PERMISSION_KIND_MICROPHONE ? PagePermission::MediaCapture : PagePermission::Other;
        const bool allow = s && !s->closed && s->events.permission_requested &&
                           s->events.permission_requested(address, asked);
        args->put_State(allow ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY);
        return S_OK;
      });
  state->view->add_PermissionRequested(on_permission.get(), &tokens[4]);

  // The application origin's requests, answered from the page table.
  const std::wstring filter = wide(state->shared->settings.app_origin) + L"/*";
  state->view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  auto on_request = handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                            ICoreWebView2WebResourceRequestedEventArgs*>(
      IID_ICoreWebView2WebResourceRequestedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
        auto s = weak.lock();
        if (!s || s->closed) return S_OK;
        Com<ICoreWebView2WebResourceRequest> request;
        if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
        LPWSTR uri = nullptr;
        request->get_Uri(&uri);
        auto job = std::make_shared<PageJob>();
        job->path = request_path(take(uri));
        std::shared_ptr<Shared> shared = s->shared;
        if (shared->stopped) return S_OK;
        if (FAILED(args->GetDeferral(&job->deferral)) || job->deferral == nullptr) return S_OK;
        args->AddRef();
        job->args = args;
        shared->pending.insert(job);
        shared->workers.run([shared, job] {
          job->response = shared->settings.pages ? shared->settings.pages(job->path) : std::nullopt;
          shared->settings.post([shared, job] {
            if (shared->pending.erase(job) == 0) return;  // abandoned by stop()
            job->finish(shared->environment.get());
          });
        });
        return S_OK;
      });
  state->view->add_WebResourceRequested(on_request.get(), &tokens[5]);

  // A process behind the view that ended or hangs. The other kinds (the GPU
  // process, utility processes) the runtime makes again by itself, and the
  // pages have no frames of their own.
  auto on_failed = handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                           ICoreWebView2ProcessFailedEventArgs*>(
      IID_ICoreWebView2ProcessFailedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
        auto s = weak.lock();
        if (!s || s->closed || !s->events.process_failed) return S_OK;
        COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
        if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
        switch (kind) {
          case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            s->events.process_failed(WebViewFailure::BrowserEnded, "");
            break;
          case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            s->events.process_failed(WebViewFailure::PageEnded, process_end_detail(args));
            break;
          case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            s->events.process_failed(WebViewFailure::PageUnresponsive, "");
            break;
          default:
            break;
        }
        return S_OK;
      });
  state->view->add_ProcessFailed(on_failed.get(), &tokens[6]);
  return S_OK;
}

// --- the factory ---------------------------------------------------------------

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The runtime's answer to a controller asked for with other browser
// arguments than those of the browser process that holds the user data
// folder: no try succeeds while that process runs.
bool folder_in_use(HRESULT hr) { return hr == HRESULT_FROM_WIN32(ERROR_INVALID_STATE); }

// What the member can do about a failed environment.
WebViewRemedy remedy_for(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? WebViewRemedy::InstallRuntime : WebViewRemedy::None;
}

using ViewDone = std::function<void(std::expected<std::unique_ptr<WebViewHost>, WebViewError>)>;

// One call of CreateCoreWebView2Controller for the view.
void create_controller(const std::shared_ptr<ViewState>& state, HWND window, const ViewDone& finish) {
  auto failed = [state, finish](HRESULT hr) {
    if (state->shared->stopped) return;
    WebViewError error{"cannot create the web view: " + describe(hr)};
    if (folder_in_use(hr)) {
      error.text = "cannot create the web view: its user data folder is in use by a browser process with other "
                   "arguments: " + describe(hr);
      error.folder_in_use = true;
    }
    finish(std::unexpected(std::move(error)));
  };
  auto created = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                         ICoreWebView2Controller*>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [state, window, finish, failed](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
        if (state->shared->stopped) {
          // Given up on: nobody will show this view.
          if (SUCCEEDED(hr) && controller != nullptr) controller->Close();
          return S_OK;
        }
        if (hr == E_ABORT) {
          // The window is being destroyed (the runtime answers from inside
          // DestroyWindow): once it is gone, nobody waits for its view.
          state->shared->settings.post([window, failed] {
            if (IsWindow(window)) failed(E_ABORT);
          });
          return S_OK;
        }
        if (FAILED(hr) || controller == nullptr) {
          failed(FAILED(hr) ? hr : E_FAIL);
          return S_OK;
        }
        controller->AddRef();
        state->controller = Com<ICoreWebView2Controller>(controller);
        if (FAILED(controller->get_CoreWebView2(state->view.put())) || !state->view) {
          controller->Close();
          state->view.reset();
          state->controller.reset();
          finish(std::unexpected(WebViewError{"the web view has no page"}));
          return S_OK;
        }
        wire(state);
        finish(std::unique_ptr<WebViewHost>(new WebView2View(state)));
        return S_OK;
      });
  const HRESULT hr = state->shared->environment->CreateCoreWebView2Controller(window, created.get());
  if (FAILED(hr)) failed(hr);
}

class WebView2Factory final : public WebViewFactory {
 public:
  ~WebView2Factory() override {
    // The loader stays loaded: the environment's objects may still call it.
  }

  void start(const WebViewSettings& settings, std::function<void(std::expected<void, WebViewError>)> done) override {
    stop();
    shared_ = std::make_shared<Shared>();
    shared_->settings = settings;
    if (create_ == nullptr) {
      // The loader from the program's own folder, never from the search path.
      std::wstring path(32768, L'\0');
      const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      path.resize(n);
      path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"WebView2Loader.dll";
      // What it imports comes from the system folder only.
      HMODULE loader = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
      if (loader == nullptr) {
        done(std::unexpected(WebViewError{"cannot load WebView2Loader.dll: " + describe(HRESULT_FROM_WIN32(GetLastError())),
                                          WebViewRemedy::UnpackWholeZip}));
        return;
      }
      create_ = reinterpret_cast<CreateEnvironment>(
          reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
      if (create_ == nullptr) {
        done(std::unexpected(WebViewError{"WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions: " +
                                              describe(HRESULT_FROM_WIN32(GetLastError())),
                                          WebViewRemedy::UnpackWholeZip}));
        return;
      }
    }
    Com<ICoreWebView2EnvironmentOptions> options(new EnvironmentOptions(wide(settings.browser_arguments)));
    std::shared_ptr<Shared> shared = shared_;
    auto answered = std::make_shared<bool>(false);
    auto finish = [done, answered, shared](std::expected<void, WebViewError> result) {
      if (*answered || shared->stopped) return;
      *answered = true;
      done(std::move(result));
    };
    auto created = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                           ICoreWebView2Environment*>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [shared, finish](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
          if (shared->stopped) return S_OK;  // given up on: the runtime keeps what it made
          if (FAILED(hr) || environment == nullptr) {
            const HRESULT cause = FAILED(hr) ? hr : E_FAIL;
            finish(std::unexpected(WebViewError{describe(cause), remedy_for(cause)}));
            return S_OK;
          }
          environment->AddRef();
          shared->environment = Com<ICoreWebView2Environment>(environment);
          finish({});
          return S_OK;
        });
    const std::wstring data = wide(settings.user_data_folder);
    const HRESULT hr = create_(nullptr, data.empty() ? nullptr : data.c_str(), options.get(), created.get());
    // Without a runtime the loader fails at once (and may or may not call the
    // handler as well).
    if (FAILED(hr)) finish(std::unexpected(WebViewError{describe(hr), remedy_for(hr)}));
  }

  void create_view(void* window, WebViewEvents events, ViewDone done) override {
    if (!shared_ || !shared_->environment) {
      done(std::unexpected(WebViewError{"the web views' environment does not exist"}));
      return;
    }
    auto state = std::make_shared<ViewState>();
    state->shared = shared_;
    state->events = std::move(events);
    auto answered = std::make_shared<bool>(false);
    std::shared_ptr<Shared> shared = shared_;
    ViewDone finish = [done = std::move(done), answered, shared](std::expected<std::unique_ptr<WebViewHost>, WebViewError> result) {
      // A view made after stop() is dropped here, which closes it.
      if (*answered || shared->stopped) return;
      *answered = true;
      done(std::move(result));
    };
    create_controller(state, static_cast<HWND>(window), finish);
  }

  void stop() override {
    if (shared_) shared_->stop();
    shared_.reset();
  }

 private:
  CreateEnvironment create_ = nullptr;
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::shared_ptr<WebViewFactory> make_webview2_factory() { return std::make_shared<WebView2Factory>(); }

}  // namespace zorvik

#endif  // ZORVIK_HAVE_WEBVIEW2
