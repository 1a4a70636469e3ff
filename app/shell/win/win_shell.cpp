#include "app/shell/win/win_shell.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <random>

#include "app/shell/win/win_shell_impl.h"
#include "core/util/json_record.h"
#include "platform/unicode.h"

namespace zorvik {

using nlohmann::json;
using namespace win_shell;

namespace win_shell {

std::wstring wide(std::string_view utf8) {
  auto text = platform::unicode::utf8_to_utf16(utf8);
  if (!text) return {};
  return std::wstring(text->begin(), text->end());
}

std::string narrow(std::wstring_view text) {
  auto out = platform::unicode::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
  return out.value_or(std::string());
}

// "<system message> (error <code>)".
std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) {
    std::wstring_view message(buffer, n);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
      message.remove_suffix(1);
    text = narrow(message);
  }
  if (buffer != nullptr) LocalFree(buffer);
  if (text.empty()) text = "unknown error";
  return text + " (error " + std::to_string(code) + ")";
}

}  // namespace win_shell

namespace {

// What the head of a page message's text says, as the bridge writes every
// call: `{"id":N,"doc":"D",...}`, the id first and its document's identity
// next. It is read from the text itself, not from its JSON, so that a text
// the host cannot read (nested too deep, a lone surrogate's escape) is still
// refused to the document that sent it.
struct MessageHead {
  // N: up to 15 digits followed by ',' or '}'; none otherwise (nothing to
  // answer it by).
  std::optional<uint64_t> id;
  // D, echoed in the answer so that the bridge of another document ignores
  // it: a short plain string (printable ASCII, no escape, at most 64
  // characters) followed by ',' or '}'; "" otherwise.
  std::string document;
};

MessageHead message_head(std::string_view text) {
  MessageHead head;
  constexpr std::string_view id_head = "{\"id\":";
  if (!text.starts_with(id_head)) return head;
  uint64_t id = 0;
  std::size_t i = id_head.size(), digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 15; ++i, ++digits) id = id * 10 + (text[i] - '0');
  if (digits == 0 || i >= text.size() || (text[i] != ',' && text[i] != '}')) return head;
  head.id = id;
  constexpr std::string_view doc_head = ",\"doc\":\"";
  if (text.substr(i, doc_head.size()) != doc_head) return head;
  const std::size_t start = i + doc_head.size();
  constexpr std::size_t kLongest = 64;
  std::size_t end = start;
  while (end < text.size() && end - start <= kLongest && text[end] >= 0x20 && text[end] <= 0x7e && text[end] != '"' &&
         text[end] != '\\')
    ++end;
  if (end - start > kLongest || end + 1 >= text.size() || text[end] != '"' ||
      (text[end + 1] != ',' && text[end + 1] != '}'))
    return head;
  head.document = std::string(text.substr(start, end - start));
  return head;
}

}  // namespace

WinShell::Impl::Impl(WinShell& s, Options o, ShellHandlers h) : self(s), options(std::move(o)), handlers(std::move(h)) {
  std::random_device random;
  for (int i = 0; i < 4; ++i) script_token += std::to_string(random());
}

WinShell::Impl::~Impl() {
  {
    std::lock_guard lock(post_gate->mutex);
    post_gate->impl = nullptr;
  }
  ending = true;
  end_windows();
  close_queue();
  if (loop_window) DestroyWindow(loop_window);
  release_instance();
}

// --- web views ---------------------------------------------------------------

void WinShell::Impl::answer_page(WinWindow& w, uint64_t id, const std::string& page_document,
                                  const std::string& reply) {
  if (w.view == nullptr || ending) return;
  std::string message = "{\"kind\":\"answer\",\"id\":" + std::to_string(id);
  if (!page_document.empty()) message += ",\"doc\":" + json(page_document).dump();
  w.view->post_message_json(message + ",\"reply\":" + reply + "}");
}

void WinShell::Impl::on_page_message(WinWindow& w, const std::string& text, const std::string& source) {
  if (ending || w.view == nullptr) return;
  const MessageHead head = message_head(text);
  const auto id = head.id;
  const std::string& page_document = head.document;
  json message = parse_page_message(text);
  // Only pages of the application's own origin reach the back end.
  if (!is_app_origin(kOrigin, source)) {
    if (id) answer_page(w, *id, page_document, bridge_reply_error("not allowed"));
    return;
  }
  if (message.is_object() && message.value("kind", "") == "script") {
    on_script_result(message);
    return;
  }
  if (!id) return;  // nothing to answer it by
  const std::string label = w.spec.label;
  const uint64_t call = *id;
  // The answer is for the document that asked: once the view has loaded
  // another (a reload after its renderer ended or hung, a new view after
  // the browser process ended), the new document's calls count from 1 again
  // and this answer would settle one of them.
  const uint64_t document = w.document;
  PageMessageContext context{
      .shell = self,
      .handlers = handlers,
      .label = label,
      .answer =
          [this, label, call, document, page_document](const std::string& reply) {
            auto it = windows.find(label);
            if (it == windows.end()) return;
            if (it->second->document != document) {
              mark("answer-dropped:" + label + " " + std::to_string(call));
              return;
            }
            answer_page(*it->second, call, page_document, reply);
          },
      .start_dragging =
          [this, label] {
            auto it = windows.find(label);
            if (it == windows.end() || it->second->hwnd == nullptr) return;
            // The press went to the web view: the window moves as if its
            // title bar had been pressed.
            POINT p{};
            GetCursorPos(&p);
            ReleaseCapture();
            PostMessageW(it->second->hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
          },
      .window_alive =
          [this, label] {
            auto it = windows.find(label);
            return it != windows.end() && it->second->view != nullptr;
          },
  };
  handle_page_message(context, message);
}

void WinShell::Impl::on_script_result(const json& message) {
  if (message.value("token", "") != script_token) return;
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_unsigned()) return;
  auto it = scripts.find(id->get<uint64_t>());
  if (it == scripts.end()) return;
  auto done = std::move(it->second);
  scripts.erase(it);
  auto result = message.find("result");
  if (result != message.end() && result->is_object() && result->contains("ok"))
    done((*result)["ok"]);
  else if (result != message.end() && result->is_object() && result->contains("error") && (*result)["error"].is_string())
    done(std::unexpected((*result)["error"].get<std::string>()));
  else
    done(std::unexpected(std::string("script failed")));
}

WebViewEvents WinShell::Impl::events_for(const std::string& label, int generation) {
  WebViewEvents e;
  e.message = [this, label, generation](const std::string& text, const std::string& source) {
    // The page is alive: a renderer reported unresponsive was only busy.
    if (generation == view_generation && !ending) {
      recovery.page_alive(label);
      page_answering(label, true);
    }
    auto it = windows.find(label);
    if (it != windows.end()) on_page_message(*it->second, text, source);
  };
  e.navigation_starting = [this, label, generation](const std::string& uri) {
    const NavigationDecision decided = decide_navigation(kOrigin, uri, false);
    if (decided.open && handlers.open_link) handlers.open_link(uri);
    // The page's document is on its way out: answers of its calls go nowhere.
    if (decided.allow && generation == view_generation) new_document(label);
    return decided.allow;
  };
  e.new_window_requested = [this](const std::string& uri) {
    const NavigationDecision decided = decide_navigation(kOrigin, uri, true);
    if (decided.open && handlers.open_link) handlers.open_link(uri);
  };
  e.navigation_completed = [this, label, generation](bool success) {
    // A view of an environment given up on is closed: its loads are no
    // window's.
    if (ending || generation != view_generation) return;
    recovery.page_alive(label);
    page_answering(label, true);
    mark("loaded:" + label);
    if (auto it = windows.find(label); success && it != windows.end()) page_came(*it->second);
    if (options.page_loaded) options.page_loaded(label);
    // Also after a failed load, so the held pages never wait on a first
    // page that cannot load.
    if (held.is_first(label)) load_held_pages();
  };
  e.permission_requested = [](const std::string& uri, PagePermission kind) {
    return page_permission_allowed(is_app_origin(kOrigin, uri), kind);
  };
  e.process_failed = [this, label, generation](WebViewFailure failed, const std::string& detail) {
    if (failed == WebViewFailure::PageUnresponsive) {
      // Counted as it comes, in order with the page's messages and loads: a
      // page is loaded again only when it has not answered for a while.
      if (ending || failure || generation != view_generation) return;
      // A page that does not answer cannot draw what the member clicks on:
      // its overlay lets the clicks through until it answers again.
      page_answering(label, false);
      if (!recovery.page_unresponsive(label, std::chrono::steady_clock::now())) return;
      mark("unresponsive:" + label);
    }
    if (failed == WebViewFailure::PageEnded) {
      // Its document is gone with its process.
      if (generation == view_generation) new_document(label);
      mark("page-ended:" + label + (detail.empty() ? "" : " " + detail));
    }
    // Not inside the view's own event: the views may be closed for it.
    post([this, label, generation, failed, detail] { on_process_failed(label, generation, failed, detail); });
  };
  return e;
}

void WinShell::Impl::new_document(const std::string& label) {
  auto it = windows.find(label);
  if (it != windows.end()) new_document(*it->second);
}

void WinShell::Impl::new_document(WinWindow& w) {
  ++w.document;
  page_gone(w);
}

void WinShell::Impl::create_views() {
  const int generation = view_generation;
  views_waiting.clear();
  creating_views = true;
  for (const WindowSpec& spec : config->windows) {
    auto it = windows.find(spec.label);
    if (it == windows.end() || it->second->hwnd == nullptr) continue;
    const std::string label = spec.label;
    views_waiting.insert(label);
    factory->create_view(it->second->hwnd, events_for(label, generation),
                         [this, label, generation](std::expected<std::unique_ptr<WebViewHost>, WebViewError> made) {
                           on_view_made(label, generation, std::move(made));
                         });
    if (failure || generation != view_generation) {
      creating_views = false;
      return;
    }
  }
  creating_views = false;
  if (!views_waiting.empty() && loop_window != nullptr)
    SetTimer(loop_window, kViewsTimer, static_cast<UINT>(std::max<int64_t>(1, options.web_view_limit.count())), nullptr);
  check_views_ready();
}

void WinShell::Impl::check_views_ready() {
  if (creating_views || remaking || recovery_pause || failure || ending || !views_waiting.empty()) return;
  if (!views_ready.exchange(true)) mark("views-ready");
}

void WinShell::Impl::on_view_made(const std::string& label, int generation,
                                  std::expected<std::unique_ptr<WebViewHost>, WebViewError> made) {
  if (ending || failure || generation != view_generation) {
    if (made) (*made)->close();
    return;
  }
  views_waiting.erase(label);
  if (views_waiting.empty() && loop_window != nullptr) KillTimer(loop_window, kViewsTimer);
  if (!made) {
    mark("view-failed:" + label + " " + made.error().text);
    // Tried again from a new environment and new views (the runtime's
    // advice), after a pause; a folder held by another browser process is
    // waited for longer.
    if (auto pause = recovery.view_failed(made.error().folder_in_use)) {
      remake_web_views(*pause);
      return;
    }
    // The program cannot work without any of its windows' pages, the hidden
    // overlays' included (the hotkeys, the phone and the notifications are
    // theirs).
    fail_run("the web view of the window " + label + " could not be created: " + made.error().text);
    return;
  }
  auto found = windows.find(label);
  if (found == windows.end() || found->second->hwnd == nullptr) {
    (*made)->close();
    return;
  }
  attach_view(*found->second, std::move(*made));
  // Every window has its view: a later failure has its tries again.
  if (std::all_of(windows.begin(), windows.end(), [](const auto& w) { return w.second->hwnd == nullptr || w.second->view; }))
    recovery.views_made();
  check_views_ready();
}

void WinShell::Impl::on_process_failed(const std::string& label, int generation, WebViewFailure failed,
                                       const std::string& detail) {
  if (ending || failure || generation != view_generation) return;
  if (failed == WebViewFailure::BrowserEnded) {
    on_browser_ended();
    return;
  }
  // The page's process ended, or has not answered for a while: its page
  // loads again. Every time counts, whatever reload of the page is loading
  // or waiting (a renderer may end as the reload starts, and a reload may
  // never complete): a renderer that keeps failing is given growing pauses,
  // then the run gives up.
  auto it = windows.find(label);
  if (it == windows.end() || it->second->view == nullptr) return;
  if (it->second->view->source().empty()) return;  // no page asked for yet
  WinWindow& w = *it->second;
  const auto now = std::chrono::steady_clock::now();
  const auto pause = failed == WebViewFailure::PageEnded ? recovery.page_ended(label, now, detail)
                     : recovery.page_hung(label, now)   ? std::optional<std::chrono::milliseconds>(0)
                                                        : std::nullopt;
  if (!pause) {
    fail_run(recovery.page_gave_up(label));
    return;
  }
  // This reload takes the place of one still waiting.
  const auto index = std::find_if(config->windows.begin(), config->windows.end(),
                                  [&](const WindowSpec& spec) { return spec.label == label; }) -
                     config->windows.begin();
  const UINT_PTR timer = kPageReloadTimers + static_cast<UINT_PTR>(index);
  if (w.reload_paused && loop_window != nullptr) KillTimer(loop_window, timer);
  w.reload_paused = false;
  if (pause->count() > 0 && loop_window != nullptr &&
      SetTimer(loop_window, timer, static_cast<UINT>(pause->count()), on_page_reload_timer)) {
    w.reload_paused = true;
    mark("reload-paused:" + label);
    return;
  }
  reload_page(w);
}

void WinShell::Impl::reload_page(WinWindow& w) {
  mark("reload:" + w.spec.label);
  // A new document, whether or not the view reports the navigation.
  new_document(w);
  if (w.view->reload()) return;
  // A view that cannot load its page again is of no more use than one whose
  // browser process ended.
  mark("reload-refused:" + w.spec.label);
  on_browser_ended();
}

void CALLBACK WinShell::Impl::on_page_reload_timer(HWND hwnd, UINT, UINT_PTR timer, DWORD) {
  KillTimer(hwnd, timer);
  auto* impl = reinterpret_cast<WinShell::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (impl == nullptr || impl->ending || impl->failure || impl->config == nullptr) return;
  const std::size_t index = timer - kPageReloadTimers;
  if (index >= impl->config->windows.size()) return;
  auto it = impl->windows.find(impl->config->windows[index].label);
  // Views made again meanwhile load their pages anew.
  if (it == impl->windows.end() || !it->second->reload_paused) return;
  it->second->reload_paused = false;
  if (it->second->view != nullptr) impl->reload_page(*it->second);
}

void WinShell::Impl::stop_paused_reloads() {
  if (config == nullptr) return;
  for (std::size_t i = 0; i < config->windows.size(); ++i)
    if (loop_window != nullptr) KillTimer(loop_window, kPageReloadTimers + i);
  for (auto& [label, w] : windows) w->reload_paused = false;
}

void WinShell::Impl::on_browser_ended() {
  const auto pause = recovery.browser_ended(std::chrono::steady_clock::now());
  if (!pause) {
    fail_run(recovery.browser_gave_up());
    return;
  }
  remake_web_views(*pause);
}

namespace {
void CALLBACK on_recovery_timer(HWND hwnd, UINT, UINT_PTR timer, DWORD) {
  KillTimer(hwnd, timer);
  if (auto* impl = reinterpret_cast<WinShell::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
    impl->start_web_views_again();
}
}  // namespace

// The browser process ended (or a view could not be made): every view of its
// environment is closed for good. After the pause a new environment and new
// views take their place, each window's page loading at once; the back end's
// state is untouched, and the pages ask for it again as they load.
void WinShell::Impl::remake_web_views(std::chrono::milliseconds pause) {
  // Until the new views are there, a second start waits.
  views_ready = false;
  ++view_generation;
  mark("web-environment-ended");
  if (loop_window != nullptr) KillTimer(loop_window, kViewsTimer);
  views_waiting.clear();
  if (held_timer && loop_window) KillTimer(loop_window, kHeldTimer);
  held_timer = false;
  (void)held.release();
  stop_paused_reloads();
  for (auto& [label, w] : windows) {
    if (w->view) {
      std::unique_ptr<WebViewHost> view = std::move(w->view);
      view->close();
    }
    w->load_pending = w->hwnd != nullptr;
    page_gone(*w);
  }
  factory->stop();
  recovery.pages_replaced();
  recovery_pause = true;
  if (loop_window != nullptr &&
      SetTimer(loop_window, kRecoveryTimer, static_cast<UINT>(std::max<int64_t>(1, pause.count())), on_recovery_timer))
    return;
  start_web_views_again();
}

void WinShell::Impl::start_web_views_again() {
  if (!recovery_pause) return;
  recovery_pause = false;
  if (ending || failure) return;
  const int generation = view_generation;
  remaking = true;
  if (loop_window != nullptr)
    SetTimer(loop_window, kEnvironmentTimer, static_cast<UINT>(std::max<int64_t>(1, options.web_view_limit.count())),
             nullptr);
  factory->start(web_settings, [this, generation](std::expected<void, WebViewError> made) {
    if (ending || failure || generation != view_generation) return;
    remaking = false;
    if (loop_window != nullptr) KillTimer(loop_window, kEnvironmentTimer);
    if (!made) {
      mark("web-environment-failed " + made.error().text);
      // Tried again as a view is, from a new environment after a pause: a
      // runtime updated meanwhile may have removed the version the last
      // one ran, and a new environment finds the new one.
      if (auto pause = recovery.environment_failed()) {
        remake_web_views(*pause);
        return;
      }
      remedy = made.error().remedy;
      fail_run("the web views' environment could not be made again: " + made.error().text);
      return;
    }
    mark("web-environment");
    create_views();
  });
}

void WinShell::Impl::on_web_view_timer(UINT_PTR timer) {
  if (loop_window != nullptr) KillTimer(loop_window, timer);
  if (ending || failure) return;
  if (timer == kEnvironmentTimer) {
    if (remaking) fail_run("the web views' environment did not answer");
    return;
  }
  for (const WindowSpec& spec : config->windows)
    if (views_waiting.contains(spec.label)) {
      fail_run("the web view of the window " + spec.label + " did not answer");
      return;
    }
}

void WinShell::Impl::fail_run(std::string text) {
  if (failure) return;
  failure = std::move(text);
  // Nobody may hand a start over to a program that is giving up: a start
  // from now on is a first start of its own.
  release_instance();
  mark("run-failed-in-loop");
  if (running) {
    quit_asked = true;
    PostQuitMessage(0);
  }
}

void WinShell::Impl::release_web_views() {
  end_windows();
  // A window destroyed before the end posted its view's close: it runs here.
  close_queue();
  if (loop_window != nullptr) {
    KillTimer(loop_window, kViewsTimer);
    KillTimer(loop_window, kEnvironmentTimer);
    KillTimer(loop_window, kRecoveryTimer);
  }
  stop_paused_reloads();
  recovery_pause = false;
  views_waiting.clear();
  if (factory && !web_views_released) factory->stop();
  web_views_released = true;
}

void WinShell::Impl::attach_view(WinWindow& w, std::unique_ptr<WebViewHost> view) {
  w.view = std::move(view);
  // Nothing the views before it were asked reaches this one.
  ++w.document;
  w.view->add_script_at_document_start(bridge_source_for(w.spec.label));
  w.view->set_transparent(w.spec.transparent);
  place_view(w);
  // A new view starts visible (the runtime's default): it is told what its
  // window shows before its page loads, so that the page of a hidden or
  // minimized window (an overlay; any window when the views are made again)
  // starts hidden.
  w.view_visible.reset();
  tell_view_visibility(w);
  if (w.load_pending) {
    w.load_pending = false;
    w.view->navigate(page_uri(kOrigin, w.spec));
  }
}

void WinShell::Impl::load_held_pages() {
  if (held_timer && loop_window) KillTimer(loop_window, kHeldTimer);
  held_timer = false;
  std::vector<std::string> labels = held.release();
  if (ending) return;
  for (const std::string& label : labels) {
    auto it = windows.find(label);
    if (it == windows.end() || it->second->hwnd == nullptr) continue;
    mark("load:" + label);
    if (it->second->view)
      it->second->view->navigate(page_uri(kOrigin, it->second->spec));
    else
      it->second->load_pending = true;
  }
}

// --- the run -----------------------------------------------------------------

void WinShell::Impl::end_windows() {
  ending = true;
  if (held_timer && loop_window) KillTimer(loop_window, kHeldTimer);
  held_timer = false;
  for (auto& [label, w] : windows)
    if (w->hwnd != nullptr) DestroyWindow(w->hwnd);
  for (auto& [id, done] : scripts) done(std::unexpected(std::string(kShellEnded)));
  scripts.clear();
}

void WinShell::Impl::end_session() {
  if (session_ended) return;
  session_ended = true;
  // As when the member closes `main`: its close request, then it goes, and
  // the program's handlers end the program from its destroyed event.
  for (auto& [label, w] : windows)
    if (w->hwnd != nullptr && is_main(*w)) SendMessageW(w->hwnd, WM_CLOSE, 0, 0);
  // The system may end the process as soon as it is answered: what follows
  // the loop runs now (again, to no effect, if the loop still gets to it).
  running = false;
  end_windows();
  close_queue();
  release_instance();
  if (handlers.session_end) handlers.session_end();
}

std::expected<int, std::string> WinShell::Impl::run(const AppConfig& app, const std::vector<std::string>& args) {
  loop_thread = std::this_thread::get_id();
  config = &app;
  if (auto registered = register_classes(); !registered) return std::unexpected(registered.error());
  auto first = take_instance(args);
  if (!first) return std::unexpected(first.error());
  if (!*first) {
    handed_over = true;
    return 0;
  }
  // Once the run has ended, however it ended, this program answers no
  // second start: one that comes while it stops (or shows why it failed)
  // is a first start of its own instead of a hand-over to nobody.
  auto result = run_first(app);
  release_instance();
  return result;
}

std::expected<int, std::string> WinShell::Impl::run_first(const AppConfig& app) {
  loop_window = CreateWindowExW(0, kLoopClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
  if (loop_window == nullptr)
    return std::unexpected("cannot create the shell's message window: " + system_text(GetLastError()));

  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  struct ComScope {
    HRESULT hr;
    ~ComScope() {
      if (SUCCEEDED(hr)) CoUninitialize();
    }
  } com_scope{com};

  factory = options.web_views ? options.web_views : make_webview2_factory();
  web_settings.user_data_folder = options.data_dir;
  web_settings.browser_arguments = app.browser_args;
  web_settings.app_origin = std::string(kOrigin.scheme) + "://" + std::string(kOrigin.host);
  web_settings.pages = handlers.pages;
  post_gate->impl = this;
  web_settings.post = [gate = post_gate](std::function<void()> fn) {
    std::lock_guard lock(gate->mutex);
    if (gate->impl != nullptr) gate->impl->post(std::move(fn));
  };
  web_settings.developer_tools = options.developer_tools;
  std::optional<std::expected<void, WebViewError>> environment;
  // However the run ends, every web view object goes while the apartment
  // still exists (this scope ends before com_scope's).
  struct ViewsScope {
    Impl& impl;
    ~ViewsScope() { impl.release_web_views(); }
  } views_scope{*this};
  factory->start(web_settings, [&environment](std::expected<void, WebViewError> r) { environment = std::move(r); });
  if (!pump_until([&] { return environment.has_value(); }, options.web_view_limit)) {
    // A runtime that never answers: the guard goes first, so that a start
    // after this one is a first start rather than a hand-over to this one.
    release_instance();
    return std::unexpected(std::string("the web views' environment did not answer"));
  }
  if (!*environment) {
    remedy = environment->error().remedy;
    return std::unexpected(environment->error().text);
  }
  mark("web-environment");

  running = true;
  for (const WindowSpec& spec : app.windows) {
    if (auto made = create_window(spec); !made) {
      end_windows();
      close_queue();
      running = false;
      return std::unexpected(made.error());
    }
  }
  if (held.any_held() && SetTimer(loop_window, kHeldTimer, static_cast<UINT>(options.held_pages_limit.count()), nullptr))
    held_timer = true;
  mark("windows-created");
  create_views();
  {
    std::lock_guard lock(queue_mutex);
    started = true;
    if (!queue.empty()) wake();
  }
  if (!failure) {
    if (handlers.setup) handlers.setup();
    mark("setup-done");
  }

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  running = false;
  release_web_views();
  if (failure) return std::unexpected(*failure);
  return exit_code;
}

// --- WinShell ----------------------------------------------------------------

WinShell::WinShell(Options options, ShellHandlers handlers)
    : impl_(std::make_unique<Impl>(*this, std::move(options), std::move(handlers))) {}

WinShell::~WinShell() = default;

std::expected<int, std::string> WinShell::run(const AppConfig& config, const std::vector<std::string>& args) {
  return impl_->run(config, args);
}

void WinShell::run_script(std::string_view label, std::string body,
                          std::function<void(std::expected<nlohmann::json, std::string>)> done) {
  post([this, label = std::string(label), body = std::move(body), done = std::move(done)]() mutable {
    Impl& impl = *impl_;
    auto it = impl.windows.find(label);
    if (it == impl.windows.end() || it->second->view == nullptr) {
      done(std::unexpected(no_window(label).message));
      return;
    }
    const uint64_t id = impl.next_script++;
    impl.scripts.emplace(id, std::move(done));
    // The result comes back as a page message that carries the shell's token.
    const std::string head = "{kind:'script',token:" + json(impl.script_token).dump() + ",id:" + std::to_string(id);
    const std::string script =
        "(async function(){\n" + body +
        "\n})().then((v)=>({ok:v===undefined?null:v}),(e)=>({error:String(e)})).then((r)=>{let t;"
        "try{t=JSON.stringify(" + head + ",result:r});}catch(e){t=JSON.stringify(" + head +
        ",result:{error:String(e)}});}window.chrome.webview.postMessage(t);});";
    it->second->view->execute_script(script, [](std::expected<std::string, std::string>) {});
  });
}

WebViewRemedy WinShell::failure_remedy() const { return impl_->remedy; }

std::vector<std::string> WinShell::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : impl_->windows)
    if (w->hwnd != nullptr) out.push_back(label);
  return out;
}

void* WinShell::native_window(std::string_view label) const {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second->hwnd;
}

WebViewHost* WinShell::web_view(std::string_view label) const {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second->view.get();
}

void WinShell::emit(std::string_view event, std::string_view payload_json) {
  if (!json::accept(payload_json)) return;
  auto send = [this, message = bridge_event_message(event, payload_json)] {
    if (impl_->ending) return;
    for (auto& [label, w] : impl_->windows)
      if (w->view != nullptr && is_app_origin(kOrigin, w->view->source())) w->view->post_message_json(message);
  };
  if (on_loop_thread())
    send();
  else
    post(send);
}

void WinShell::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  if (!json::accept(payload_json)) return;
  auto send = [this, message = bridge_event_message(event, payload_json), target = std::string(label)] {
    if (impl_->ending) return;
    auto it = impl_->windows.find(target);
    if (it == impl_->windows.end() || it->second->view == nullptr) return;
    if (is_app_origin(kOrigin, it->second->view->source())) it->second->view->post_message_json(message);
  };
  if (on_loop_thread())
    send();
  else
    post(send);
}

}  // namespace zorvik
