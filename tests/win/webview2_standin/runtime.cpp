// The stand-in's export, its log, script and loop, the object counts and the
// environment.
#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "standin.h"

namespace zorvik::standin {

namespace {

// --- log ---------------------------------------------------------------------

// Written with WriteFile only, one call a line, so a line is whole in the file
// as soon as it is written and the log still works while the DLL is unloaded
// (after the C runtime's files may have been closed).
HANDLE g_log = INVALID_HANDLE_VALUE;
std::mutex& log_mutex() {
  static auto* m = new std::mutex;  // never destroyed: used until the unload
  return *m;
}

// The buffer has room for the longest value Windows allows. The call returns 0 for an unset
// variable and the needed size for one that does not fit; both end as an empty string.
std::wstring environment_variable(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(n < value.size() ? n : 0);
  return value;
}

// Null until the first call of the export fills it; script() covers the time before.
json* g_script = nullptr;

// --- loop --------------------------------------------------------------------

constexpr UINT kRunMessage = WM_APP + 0x2f1;
constexpr wchar_t kLoopClass[] = L"zorvik-webview2-standin";
HWND g_loop = nullptr;
// Set together with g_loop. The window's messages arrive on this thread, so it is the one
// on_ui_thread() accepts.
DWORD g_ui_thread = 0;
std::mutex& queue_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
// Never destroyed: tasks left when the program's loop has stopped stay here.
std::deque<std::function<void()>>& queue() {
  static auto* q = new std::deque<std::function<void()>>;
  return *q;
}

// One message runs one task, in the order of posting. The task is moved out and the lock released
// before it runs, because a task may call post(), which takes the same mutex.
LRESULT CALLBACK loop_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunMessage) {
    std::function<void()> work;
    {
      std::lock_guard lock(queue_mutex());
      if (queue().empty()) return 0;
      work = std::move(queue().front());
      queue().pop_front();
    }
    work();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

HMODULE g_module = nullptr;

// The first thread that succeeds here becomes the UI thread, and later calls change nothing. The
// result of RegisterClassExW is not needed: after a failed window creation the class is already
// registered, and a new try can still use it.
bool start_loop() {
  if (g_loop != nullptr) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = loop_proc;
  wc.hInstance = g_module;
  wc.lpszClassName = kLoopClass;
  RegisterClassExW(&wc);
  g_loop = CreateWindowExW(0, kLoopClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, g_module, nullptr);
  g_ui_thread = GetCurrentThreadId();
  return g_loop != nullptr;
}

// --- the environment's start -------------------------------------------------

int g_environments = 0;

// The getter hands over a string that the caller must free with CoTaskMemFree, so it is copied
// first. Absent options, a failed getter and a null string all give an empty result.
std::wstring option(ICoreWebView2EnvironmentOptions* options,
                    HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  if (options == nullptr) return {};
  LPWSTR value = nullptr;
  if (FAILED((options->*get)(&value)) || value == nullptr) return {};
  std::wstring out = value;
  CoTaskMemFree(value);
  return out;
}

// COM answers CO_E_NOTINITIALIZED when the calling thread has no apartment, as after its last
// CoUninitialize.
bool apartment_ended() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  return CoGetApartmentType(&type, &qualifier) == CO_E_NOTINITIALIZED;
}

}  // namespace

// "t" counts milliseconds from the first logged event. The fields are added last, so one named
// "ev" or "t" would replace the standard entry. Invalid UTF-8 is replaced during the dump, which
// would otherwise throw.
void log_event(std::string_view ev, json fields) {
  if (g_log == INVALID_HANDLE_VALUE) return;
  static const ULONGLONG started = GetTickCount64();
  json line = json::object();
  line["ev"] = std::string(ev);
  line["t"] = GetTickCount64() - started;
  for (auto& [key, value] : fields.items()) line[key] = value;
  const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::lock_guard lock(log_mutex());
  DWORD written = 0;
  WriteFile(g_log, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The empty object lets callers use value() with their defaults even when no script was loaded.
const json& script() {
  static const json empty = json::object();
  return g_script != nullptr ? *g_script : empty;
}

// The task is queued before its message is sent, so loop_proc finds it. Other threads may call
// this, but start_loop() must have made the window first.
void post(std::function<void()> work) {
  {
    std::lock_guard lock(queue_mutex());
    queue().push_back(std::move(work));
  }
  PostMessageW(g_loop, kRunMessage, 0, 0);
}

bool on_ui_thread(const char* method) {
  if (GetCurrentThreadId() == g_ui_thread) return true;
  log_event("wrong-thread", {{"method", method}});
  return false;
}

// With length -1 the count includes the closing NUL, so the string is one shorter: "é" gives n = 3
// and two bytes of text. The second call writes its NUL over the string's own terminator.
std::string utf8(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}
std::string utf8(const std::wstring& text) { return utf8(text.c_str()); }

// The length is passed explicitly, so n counts no closing NUL and embedded zeros are kept, unlike
// in utf8().
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The receiver owns the copy and frees it with CoTaskMemFree. The result is null when memory runs
// out.
LPWSTR co_copy(const std::wstring& text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (out != nullptr) std::memcpy(out, text.c_str(), bytes);
  return out;
}

// --- counting ------------------------------------------------------------------

const char* kind_name(Kind kind) {
  // Indexed by the value of Kind, so the names must stay in the order of the enum.
  static const char* const names[] = {
      "environment", "controller", "webview", "settings", "request", "response", "deferral",
      "resource-args", "message-args", "navigation-starting-args", "navigation-completed-args",
      "new-window-args", "permission-args", "process-failed-args",
  };
  return names[static_cast<int>(kind)];
}

Counters& counters() {
  static auto* c = new Counters;  // read at the unload
  return *c;
}

// Creation counts as one reference in the totals. self_ is a shared cell that points back at the
// object; the destructor sets it to null, so whoever holds a copy can tell that the object is
// gone.
Counted::Counted(Kind kind) : kind_(kind), self_(std::make_shared<Counted*>(this)) {
  auto& c = counters();
  ++c.live;
  ++c.refs;
  ++c.made;
  ++c.live_by_kind[static_cast<int>(kind)];
}

Counted::~Counted() {
  *self_ = nullptr;
  auto& c = counters();
  --c.live;
  --c.live_by_kind[static_cast<int>(kind_)];
}

ULONG Counted::add_ref() {
  ++counters().refs;
  return ++count_;
}

// The remaining count is kept in a local because the object no longer exists after delete. Only
// the last release is checked for a thread without COM, and it is logged first, while kind_ can
// still be read.
ULONG Counted::release() {
  --counters().refs;
  const ULONG left = --count_;
  if (left == 0) {
    if (apartment_ended()) {
      ++counters().released_after_uninit;
      log_event("released-after-uninit", {{"kind", kind_name(kind_)}});
    }
    delete this;
  }
  return left;
}

// --- the environment -----------------------------------------------------------

Environment::Environment(int ordinal, std::wstring user_data_folder)
    : Counted(Kind::Environment), ordinal_(ordinal), user_data_folder_(std::move(user_data_folder)) {}

Environment::~Environment() = default;

// IUnknown and the environment interface give the same pointer, as COM's identity rule demands.
void* Environment::find(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2Environment))
    return static_cast<ICoreWebView2Environment*>(this);
  return nullptr;
}

HRESULT STDMETHODCALLTYPE Environment::CreateCoreWebView2Controller(
    HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  if (!on_ui_thread("CreateCoreWebView2Controller")) return RPC_E_WRONG_THREAD;
  if (handler == nullptr || parentWindow == nullptr) return E_INVALIDARG;
  if (!IsWindow(parentWindow)) {
    log_event("controller-refused", {{"reason", "the parent window does not exist"}});
    return E_INVALIDARG;
  }
  // The ordinal of the parent window: the same window keeps its number.
  static std::vector<HWND> windows;
  // The list is shared by the environments and keeps closed windows, so numbers are not given out
  // again: parents A, B, A get views 0, 1, 0.
  int view = 0;
  for (; view < static_cast<int>(windows.size()); ++view)
    if (windows[view] == parentWindow) break;
  if (view == static_cast<int>(windows.size())) windows.push_back(parentWindow);
  return create_controller(*this, parentWindow, view, handler);
}

HRESULT STDMETHODCALLTYPE Environment::get_BrowserVersionString(LPWSTR* versionInfo) {
  if (versionInfo == nullptr) return E_POINTER;
  *versionInfo = co_copy(L"141.0.3537.71");
  return S_OK;
}

// The list holds plain pointers without a reference, so a view has to be removed before it is
// destroyed.
void Environment::add_view(WebView* view) { views_.push_back(view); }

void Environment::remove_view(WebView* view) { std::erase(views_, view); }

// Acts once per environment, when the open views have all navigated. A closed view does not hold
// the others back.
void Environment::view_navigated() {
  if (all_navigated_ || views_.empty()) return;
  for (WebView* v : views_)
    if (!view_closed(*v) && !view_navigated_once(*v)) return;
  all_navigated_ = true;
  log_event("all-navigated", {{"environment", ordinal_}, {"views", views_.size()}});
  // The count is whole before any chain can end.
  chains_running_ = 1;
  // The starting 1 stands for this loop itself. With two views that have actions the count reaches
  // 3; the call below takes it to 2, and the second chain to end brings it to 0. Without actions
  // it drops to 0 at once. A copy is walked because actions may change views_.
  for (WebView* v : std::vector<WebView*>(views_)) chains_running_ += start_actions(*v, "all-navigated") > 0 ? 1 : 0;
  actions_ended();
}

// Whatever the script fails after "all-navigated" waits for the last chain. The -1 names no view,
// since that trigger does not look at it.
void Environment::actions_ended() {
  if (chains_running_ <= 0) return;
  if (--chains_running_ == 0) run_process_failures("all-navigated", -1);
}

// A "loading" entry has no limit and is raised at each call for its view, whereas "reloading" and
// "every-load" entries stop after "times".
void Environment::view_loading(int view) { run_process_failures("loading", view); }

void Environment::view_reloading(int view) { run_process_failures("reloading", view); }

void Environment::view_loaded(int view) { run_process_failures("every-load", view); }

// A browser exit concerns the whole environment: the process is ended first, then each open view
// is told once, whatever view and "each" say. Other kinds reach only the given view, "each" times
// and at least once.
void Environment::fail(const json& failure, int view) {
  const std::string kind = failure.value("kind", "");
  const int each = std::max(1, failure.value("each", 1));
  if (kind == "browser-exited") {
    end_browser_process();
    for (WebView* v : std::vector<WebView*>(views_))
      if (!view_closed(*v)) raise_process_failed(*v, failure);
    return;
  }
  // Whether the view is closed is asked again in each round, as a handler may close it in between.
  for (int i = 0; i < each; ++i)
    for (WebView* v : std::vector<WebView*>(views_))
      if (view_ordinal(*v) == view && !view_closed(*v)) raise_process_failed(*v, failure);
}

// The entries of `trigger` for this environment (for "loading", those of
// view `view`).
void Environment::run_process_failures(const std::string& trigger, int view) {
  // value() returns a copy, which this reference keeps alive to the end of the function.
  const json& entries = script().value("processFailed", json::array());
  if (!entries.is_array()) return;
  // How often each "every-load" or "reloading" entry was raised, in every
  // environment.
  static std::vector<int> raised(entries.size(), 0);
  // The script is loaded before the first environment exists and stays the same afterwards, so i
  // fits the counts in raised.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const json& entry = entries[i];
    if (!entry.is_object() || entry.value("after", std::string("all-navigated")) != trigger) continue;
    const int target = entry.value("view", 0);
    // These two triggers ignore "environment". With "times" 2 the first two loads of the view
    // raise the failure and the third does not. The count goes up before fail(), so a nested call
    // already sees it.
    if (trigger == "every-load" || trigger == "reloading") {
      if (target != view || raised[i] >= entry.value("times", 1)) continue;
      ++raised[i];
      fail(entry, target);
      continue;
    }
    // An entry without "environment" belongs to the first one, ordinal 0.
    if (entry.value("environment", 0) != ordinal_) continue;
    if (trigger == "loading" && target != view) continue;
    fail(entry, target);
  }
}

}  // namespace zorvik::standin

using namespace zorvik::standin;

// The outcome is chosen and logged during the call, but the handler runs later from the loop, so
// the caller has returned by then.
extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
  static std::once_flag first;
  // The log is opened before the script is read, so that an unreadable script can be reported.
  // Both variables are read once per load of the DLL. The share modes let others read or delete
  // the log while it is open.
  std::call_once(first, [] {
    const std::wstring log = environment_variable(L"ZORVIK_WV2_STANDIN_LOG");
    if (!log.empty())
      g_log = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    g_script = new json(json::object());
    const std::wstring path = environment_variable(L"ZORVIK_WV2_STANDIN_SCRIPT");
    if (!path.empty()) {
      std::ifstream in(path.c_str(), std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      // With exceptions off, bad JSON gives a discarded value, which is not an object either, and
      // the empty script stays.
      json parsed = json::parse(text, nullptr, false);
      if (parsed.is_object())
        *g_script = std::move(parsed);
      else
        log_event("script-unreadable", {{"path", utf8(path)}});
    }
  });
  if (environmentCreatedHandler == nullptr) return E_POINTER;
  // This comes before the thread check because the first call is what sets the UI thread.
  if (!start_loop()) return HRESULT_FROM_WIN32(GetLastError());
  if (!on_ui_thread("CreateCoreWebView2EnvironmentWithOptions")) return RPC_E_WRONG_THREAD;

  // Failed and unanswered calls use up a number too, so "first" and "count" below refer to
  // attempts.
  const int ordinal = g_environments++;
  const json& fault = script().value("environment", json("answer"));
  std::string result = "answer";
  HRESULT hr = S_OK;
  if (fault == "never") {
    result = "never";
  } else if (fault.is_object() && fault.contains("fail")) {
    // With "first" 1 and "count" 2, attempts 1 and 2 fail while 0 and 3 are answered. A negative
    // count, the default, has no end.
    const int first = fault.value("first", 0);
    const int count = fault.value("count", -1);
    if (ordinal >= first && (count < 0 || ordinal < first + count)) {
      result = "fail";
      // Read as a 64-bit number because a script may write an error code as a positive value, such
      // as 2147942405 for 0x80070005, which a signed 32-bit type cannot hold.
      hr = static_cast<HRESULT>(fault.value("fail", static_cast<long long>(E_FAIL)));
    }
  }
  log_event("environment",
            {{"environment", ordinal},
             {"browserExecutableFolder", utf8(browserExecutableFolder)},
             {"userDataFolder", userDataFolder == nullptr ? json(nullptr) : json(utf8(userDataFolder))},
             {"browserArguments",
              utf8(option(environmentOptions, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments))},
             {"targetVersion",
              utf8(option(environmentOptions, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion))},
             {"language", utf8(option(environmentOptions, &ICoreWebView2EnvironmentOptions::get_Language))},
             {"result", result},
             {"hr", hr}});

  // The tasks copy this reference, which keeps the handler alive after the caller lets go of its
  // own.
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler(environmentCreatedHandler);
  if (result == "never") {
    // Held, never called: as a runtime that does not answer.
    new Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(handler);
    return S_OK;
  }
  if (result == "fail") {
    post([handler, hr] { handler->Invoke(hr, nullptr); });
    return S_OK;
  }
  // The new object already counts one reference; adopt takes that one over.
  auto environment = Ref<Environment>::adopt(new Environment(ordinal, userDataFolder ? userDataFolder : L""));
  environment->set_browser_arguments(
      option(environmentOptions, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments));
  // The task holds the environment until the handler has run. A task left in the queue keeps it
  // alive, and the unload line then counts it.
  post([handler, environment] { handler->Invoke(S_OK, environment.get()); });
  return S_OK;
}

// The module handle is stored at load because start_loop() needs it. At unload the totals are
// written for the tests to read, with kinds that have no live object left out.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    Counters& c = counters();
    json live = json::object();
    for (int k = 0; k < static_cast<int>(Kind::Count); ++k)
      if (c.live_by_kind[k] != 0) live[kind_name(static_cast<Kind>(k))] = c.live_by_kind[k].load();
    log_event("unload", {{"liveObjects", c.live.load()},
                         {"outstandingRefs", c.refs.load()},
                         {"releasedAfterUninit", c.released_after_uninit.load()},
                         {"objectsMade", c.made.load()},
                         {"live", live}});
  }
  return TRUE;
}
