#include "app/shell/win/win_shell.h"

#include <windows.h>
#include <dwmapi.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "app/shell/bridge_protocol.h"
#include "app/shell/held_pages.h"
#include "app/shell/page_policy.h"
#include "core/util/json_record.h"
#include "platform/unicode.h"

namespace zorvik {

using nlohmann::json;

namespace {

// The page table's origin in the web views: a host the WebView2 host answers
// itself (it never reaches the network).
constexpr AppOrigin kOrigin{"https", "app.localhost"};

constexpr wchar_t kWindowClass[] = L"zorvik-window";
constexpr wchar_t kOverlayClass[] = L"zorvik-overlay";
constexpr wchar_t kLoopClass[] = L"zorvik-loop";
constexpr wchar_t kInstanceClass[] = L"zorvik-instance";

constexpr UINT kDrainMessage = WM_APP + 1;
constexpr UINT_PTR kHeldTimer = 1;
// WM_COPYDATA of a second start: dwData, and the most the text may hold.
constexpr ULONG_PTR kHandOverTag = 0x7a72766b;  // "zrvk"
constexpr DWORD kHandOverLimit = 1 << 20;

// The edge of `main` that resizes it, in logical pixels.
constexpr int kResizeBorder = 5;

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

int scaled(double logical, UINT dpi) { return static_cast<int>(std::lround(logical * dpi / 96.0)); }

UINT dpi_of(HWND hwnd) {
  UINT dpi = hwnd ? GetDpiForWindow(hwnd) : 0;
  return dpi == 0 ? 96 : dpi;
}

LONG_PTR ex_style(HWND hwnd) { return GetWindowLongPtrW(hwnd, GWL_EXSTYLE); }
void set_ex_style(HWND hwnd, LONG_PTR add, LONG_PTR remove) {
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE, (ex_style(hwnd) | add) & ~remove);
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
}

RECT work_area_of(HWND hwnd) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
  if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) return info.rcWork;
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return area;
}

Monitor monitor_info(HMONITOR monitor) {
  Monitor out;
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return out;
  out.name = narrow(info.szDevice);
  out.x = info.rcMonitor.left;
  out.y = info.rcMonitor.top;
  out.width = static_cast<uint32_t>(info.rcMonitor.right - info.rcMonitor.left);
  out.height = static_cast<uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top);
  out.work_area = {info.rcWork.left, info.rcWork.top, static_cast<uint32_t>(info.rcWork.right - info.rcWork.left),
                   static_cast<uint32_t>(info.rcWork.bottom - info.rcWork.top)};
  UINT dpi_x = 96, dpi_y = 96;
  if (GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y) != S_OK || dpi_x == 0) dpi_x = 96;
  out.scale_factor = dpi_x / 96.0;
  return out;
}

// The message a second start sends: its arguments and working folder.
std::string hand_over_text(const std::vector<std::string>& args) {
  json message = json::object();
  message["args"] = args;
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring cwd(n, L'\0');
  n = GetCurrentDirectoryW(n, cwd.data());
  cwd.resize(n);
  message["cwd"] = narrow(cwd);
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The folder of a process's program file, lower case; empty when unknown.
std::wstring folder_of(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return {};
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  const bool ok = QueryFullProcessImageNameW(process, 0, path.data(), &size) != FALSE;
  CloseHandle(process);
  if (!ok) return {};
  path.resize(size);
  CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// A message of the page that carries the id the bridge gives every call
// (`{"id":N,...}`, the id written first): N, or none.
std::optional<uint64_t> message_id(std::string_view text) {
  constexpr std::string_view head = "{\"id\":";
  if (!text.starts_with(head)) return std::nullopt;
  uint64_t id = 0;
  std::size_t i = head.size(), digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 15; ++i, ++digits) id = id * 10 + (text[i] - '0');
  if (digits == 0 || i >= text.size() || (text[i] != ',' && text[i] != '}')) return std::nullopt;
  return id;
}

}  // namespace

struct WinWindow {
  WinShell::Impl* impl = nullptr;
  WindowSpec spec;
  HWND hwnd = nullptr;
  std::unique_ptr<WebViewHost> view;
  bool focusable = true;
  bool load_pending = false;  // navigate to the page once the view exists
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
  std::map<std::string, std::unique_ptr<WinWindow>, std::less<>> windows;
  HeldPages held;
  bool held_timer = false;
  std::string script_token;
  uint64_t next_script = 1;
  std::map<uint64_t, std::function<void(std::expected<json, std::string>)>> scripts;

  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  bool wake_posted = false;
  bool queue_closed = false;

  Impl(WinShell& s, Options o, ShellHandlers h) : self(s), options(std::move(o)), handlers(std::move(h)) {
    std::random_device random;
    for (int i = 0; i < 4; ++i) script_token += std::to_string(random());
  }

  void mark(const std::string& text) {
    if (options.mark) options.mark(text);
  }

  // --- the single-instance guard -------------------------------------------

  std::wstring guard_name() const { return L"Local\\" + wide(options.application_id) + L".instance"; }

  // Takes the session's instance name; false when another instance holds it
  // and took `args` over.
  std::expected<bool, std::string> take_instance(const std::vector<std::string>& args) {
    const std::wstring name = guard_name();
    const std::wstring window_name = wide(options.application_id);
    const std::string text = hand_over_text(args);
    // The sender's own window, by which the first instance knows it.
    HWND sender = CreateWindowExW(0, kLoopClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    const ULONGLONG deadline = GetTickCount64() + 30000;
    for (;;) {
      HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
      if (mutex == nullptr) {
        const DWORD error = GetLastError();
        if (sender) DestroyWindow(sender);
        return std::unexpected("cannot take the single-instance name: " + system_text(error));
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS) {
        std::lock_guard lock(guard_mutex);
        instance_mutex = mutex;
        if (sender) DestroyWindow(sender);
        return true;
      }
      // Another instance runs (or is starting, or ending): hand over to its
      // window once it answers.
      HWND first = FindWindowExW(HWND_MESSAGE, nullptr, kInstanceClass, window_name.c_str());
      if (first != nullptr) {
        DWORD pid = 0;
        GetWindowThreadProcessId(first, &pid);
        AllowSetForegroundWindow(pid);  // so that it may give `main` the focus
        COPYDATASTRUCT data{kHandOverTag, static_cast<DWORD>(text.size()), const_cast<char*>(text.data())};
        DWORD_PTR answer = 0;
        if (SendMessageTimeoutW(first, WM_COPYDATA, reinterpret_cast<WPARAM>(sender), reinterpret_cast<LPARAM>(&data),
                                SMTO_ABORTIFHUNG, 10000, &answer) != 0 &&
            answer == TRUE) {
          CloseHandle(mutex);
          if (sender) DestroyWindow(sender);
          return false;
        }
      }
      CloseHandle(mutex);
      if (GetTickCount64() > deadline) {
        if (sender) DestroyWindow(sender);
        return std::unexpected(std::string("another instance of the launcher holds the single-instance name but does not answer"));
      }
      // The other instance is between taking the name and opening its window,
      // or between giving them up: look again shortly.
      Sleep(20);
    }
  }

  void release_instance() {
    released = true;
    std::lock_guard lock(guard_mutex);
    if (instance_mutex != nullptr) CloseHandle(instance_mutex);
    instance_mutex = nullptr;
  }

  // A second start's message: accepted only from a window of a program in
  // this program's folder (after an update's swap the running program's file
  // has another name than the one started), in this session, with a
  // well-formed text.
  LRESULT on_copy_data(HWND sender, const COPYDATASTRUCT* data) {
    if (released || ending || data == nullptr || data->dwData != kHandOverTag || data->cbData > kHandOverLimit ||
        (data->cbData > 0 && data->lpData == nullptr))
      return FALSE;
    DWORD pid = 0;
    if (sender == nullptr || !IsWindow(sender) || GetWindowThreadProcessId(sender, &pid) == 0 || pid == 0) return FALSE;
    DWORD session = 0, own_session = 0;
    if (!ProcessIdToSessionId(pid, &session) || !ProcessIdToSessionId(GetCurrentProcessId(), &own_session) ||
        session != own_session)
      return FALSE;
    const std::wstring theirs = folder_of(pid);
    if (theirs.empty() || theirs != folder_of(GetCurrentProcessId())) return FALSE;
    std::string text(static_cast<const char*>(data->lpData), data->cbData);
    auto parsed = rec::parse_text(text);
    if (!parsed || !parsed->is_object()) return FALSE;
    auto args = parsed->find("args");
    auto cwd = parsed->find("cwd");
    if (args == parsed->end() || !args->is_array() || cwd == parsed->end() || !cwd->is_string()) return FALSE;
    std::vector<std::string> list;
    for (const auto& a : *args) {
      if (!a.is_string()) return FALSE;
      list.push_back(a.get<std::string>());
    }
    // The handler runs from the loop, not inside the sender's call.
    self.post([this, list = std::move(list), folder = cwd->get<std::string>()]() mutable {
      if (!ending && handlers.second_instance) handlers.second_instance(std::move(list), std::move(folder));
    });
    return TRUE;
  }

  // --- the queue -------------------------------------------------------------

  void post(std::function<void()> fn) {
    std::lock_guard lock(queue_mutex);
    if (queue_closed) return;
    queue.push_back(std::move(fn));
    wake();
  }
  // With queue_mutex held.
  void wake() {
    if (wake_posted || loop_window == nullptr || !started) return;
    if (PostMessageW(loop_window, kDrainMessage, 0, 0)) wake_posted = true;
  }
  void drain() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(queue_mutex);
      work.swap(queue);
      wake_posted = false;
    }
    for (auto& fn : work) fn();
  }
  void close_queue() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(queue_mutex);
      queue_closed = true;
      work.swap(queue);
    }
    for (auto& fn : work) fn();
  }

  // --- windows ---------------------------------------------------------------

  static LRESULT CALLBACK loop_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    if (impl != nullptr) {
      if (message == kDrainMessage) {
        impl->drain();
        return 0;
      }
      if (message == WM_TIMER && wparam == kHeldTimer) {
        impl->load_held_pages();
        return 0;
      }
      if (message == WM_COPYDATA && hwnd == impl->instance_window)
        return impl->on_copy_data(reinterpret_cast<HWND>(wparam), reinterpret_cast<const COPYDATASTRUCT*>(lparam));
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      auto* w = static_cast<WinWindow*>(create->lpCreateParams);
      w->hwnd = hwnd;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
      return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    auto* w = reinterpret_cast<WinWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (w == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
    return w->impl->on_window_message(*w, message, wparam, lparam);
  }

  // The part of the client area the view fills: `main` keeps a thin edge that
  // resizes it while it is not maximized.
  RECT view_bounds(const WinWindow& w) const {
    RECT client{};
    GetClientRect(w.hwnd, &client);
    if (w.spec.resizable && !IsZoomed(w.hwnd)) {
      const int edge = scaled(kResizeBorder, dpi_of(w.hwnd));
      InflateRect(&client, -edge, -edge);
      if (client.right < client.left) client.right = client.left;
      if (client.bottom < client.top) client.bottom = client.top;
    }
    return client;
  }
  void place_view(WinWindow& w) {
    if (!w.view) return;
    RECT r = view_bounds(w);
    w.view->set_bounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
  }

  void event(const WinWindow& w, WindowEvent e) {
    if (!ending && handlers.window_event) handlers.window_event(w.spec.label, e);
  }

  LRESULT on_window_message(WinWindow& w, UINT message, WPARAM wparam, LPARAM lparam) {
    HWND hwnd = w.hwnd;
    switch (message) {
      case WM_NCCALCSIZE:
        // No frame and no title bar: the client area is the whole window
        // (maximized too: WM_GETMINMAXINFO keeps it to the work area).
        if (wparam == TRUE) return 0;
        break;
      case WM_NCHITTEST: {
        if (!w.spec.resizable || IsZoomed(hwnd)) return HTCLIENT;
        POINT p{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
        RECT r{};
        GetWindowRect(hwnd, &r);
        const int edge = scaled(kResizeBorder, dpi_of(hwnd));
        const bool left = p.x < r.left + edge, right = p.x >= r.right - edge;
        const bool top = p.y < r.top + edge, bottom = p.y >= r.bottom - edge;
        if (top && left) return HTTOPLEFT;
        if (top && right) return HTTOPRIGHT;
        if (bottom && left) return HTBOTTOMLEFT;
        if (bottom && right) return HTBOTTOMRIGHT;
        if (left) return HTLEFT;
        if (right) return HTRIGHT;
        if (top) return HTTOP;
        if (bottom) return HTBOTTOM;
        return HTCLIENT;
      }
      case WM_NCACTIVATE:
        // Nothing of a frame to draw as active or inactive.
        return TRUE;
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        const UINT dpi = dpi_of(hwnd);
        if (w.spec.min_size) {
          info->ptMinTrackSize.x = scaled(w.spec.min_size->first, dpi);
          info->ptMinTrackSize.y = scaled(w.spec.min_size->second, dpi);
        }
        // Maximized, a window covers the work area of its monitor (not the
        // taskbar), relative to the monitor's corner.
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi)) {
          info->ptMaxPosition.x = mi.rcWork.left - mi.rcMonitor.left;
          info->ptMaxPosition.y = mi.rcWork.top - mi.rcMonitor.top;
          info->ptMaxSize.x = mi.rcWork.right - mi.rcWork.left;
          info->ptMaxSize.y = mi.rcWork.bottom - mi.rcWork.top;
        }
        return 0;
      }
      case WM_MOUSEACTIVATE:
        // A window that never takes the focus is not activated by a click.
        if (!w.focusable) return MA_NOACTIVATE;
        break;
      case WM_ACTIVATE: {
        const bool in = LOWORD(wparam) != WA_INACTIVE;
        if (in) {
          FLASHWINFO stop{sizeof stop, hwnd, FLASHW_STOP, 0, 0};
          FlashWindowEx(&stop);
          if (w.view) w.view->focus();
        }
        event(w, WindowEvent{WindowEventKind::Focused, in});
        break;
      }
      case WM_SIZE:
        place_view(w);
        break;
      case WM_DPICHANGED: {
        auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_CLOSE:
        event(w, WindowEvent{WindowEventKind::CloseRequested});
        DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY: {
        w.destroyed = true;
        // The view ends after the message that closed the window (a page may
        // close its own window from one of the view's own events).
        if (w.view) {
          std::shared_ptr<WebViewHost> view(std::move(w.view));
          if (ending)
            view->close();
          else
            self.post([view] { view->close(); });
        }
        // Keep the record until the shell ends, so that callbacks holding the
        // pointer stay valid.
        w.hwnd = nullptr;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        event(w, WindowEvent{WindowEventKind::Destroyed});
        return 0;
      }
      default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  std::expected<void, std::string> register_classes() {
    icon_big = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                             GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR | LR_SHARED));
    icon_small = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                               LR_DEFAULTCOLOR | LR_SHARED));
    struct ClassSpec {
      const wchar_t* name;
      WNDPROC proc;
      HBRUSH brush;
    };
    // The overlays paint black where no page draws: with the window's
    // blur-behind region empty, black pixels are fully transparent. `main`
    // paints its resize edge in the pages' own near-black.
    const ClassSpec classes[] = {
        {kWindowClass, window_proc, CreateSolidBrush(RGB(0x04, 0x03, 0x03))},
        {kOverlayClass, window_proc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))},
        {kLoopClass, loop_proc, nullptr},
        {kInstanceClass, loop_proc, nullptr},
    };
    for (const ClassSpec& c : classes) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      if (GetClassInfoExW(instance, c.name, &wc)) continue;  // a second shell in this process
      wc.style = (c.proc == window_proc) ? (CS_HREDRAW | CS_VREDRAW) : 0;
      wc.lpfnWndProc = c.proc;
      wc.hInstance = instance;
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.hbrBackground = c.brush;
      wc.lpszClassName = c.name;
      if (c.proc == window_proc) {
        wc.hIcon = icon_big;
        wc.hIconSm = icon_small;
      }
      if (!RegisterClassExW(&wc)) return std::unexpected("cannot register a window class: " + system_text(GetLastError()));
    }
    return {};
  }

  std::expected<void, std::string> create_window(const WindowSpec& spec) {
    auto w = std::make_unique<WinWindow>();
    w->impl = this;
    w->spec = spec;
    w->focusable = spec.focusable;
    DWORD style = WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    // `main` keeps what a framed window has (resize edges, the system's
    // minimize/maximize animation, the shadow DWM draws around a captioned
    // window) with its frame and title bar taken away; the overlays are plain
    // pop-ups the member cannot resize.
    if (spec.resizable)
      style |= WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    else
      style |= WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    if (spec.maximized) style |= WS_MAXIMIZE;
    DWORD ex = 0;
    if (spec.skip_taskbar) ex |= WS_EX_TOOLWINDOW;
    else ex |= WS_EX_APPWINDOW;
    if (spec.always_on_top) ex |= WS_EX_TOPMOST;
    if (!spec.focusable) ex |= WS_EX_NOACTIVATE;
    const UINT dpi = GetDpiForSystem();
    const std::wstring title = wide(spec.title);
    WinWindow* raw = w.get();
    HWND hwnd = CreateWindowExW(ex, spec.transparent ? kOverlayClass : kWindowClass, title.c_str(), style,
                                CW_USEDEFAULT, CW_USEDEFAULT, scaled(spec.width, dpi), scaled(spec.height, dpi),
                                nullptr, nullptr, instance, raw);
    if (hwnd == nullptr) return std::unexpected("cannot create the window " + spec.label + ": " + system_text(GetLastError()));
    // At the monitor's own scale when it differs from the system's.
    if (const UINT own = dpi_of(hwnd); own != dpi && !spec.maximized)
      SetWindowPos(hwnd, nullptr, 0, 0, scaled(spec.width, own), scaled(spec.height, own),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (icon_big) SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_big));
    if (icon_small) SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_small));
    if (spec.shadow) {
      MARGINS margins{1, 1, 1, 1};
      DwmExtendFrameIntoClientArea(hwnd, &margins);
    }
    if (spec.transparent) {
      // Per-pixel alpha: DWM composes the window with what lies under it.
      HRGN none = CreateRectRgn(0, 0, -1, -1);
      DWM_BLURBEHIND blur{};
      blur.dwFlags = DWM_BB_ENABLE | DWM_BB_BLURREGION;
      blur.fEnable = TRUE;
      blur.hRgnBlur = none;
      DwmEnableBlurBehindWindow(hwnd, &blur);
      DeleteObject(none);
    }
    // Recompute the client area now that the frame is gone.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    GetWindowRect(hwnd, &raw->normal);
    if (spec.maximized) {
      WINDOWPLACEMENT placement{};
      placement.length = sizeof placement;
      if (GetWindowPlacement(hwnd, &placement)) raw->normal = placement.rcNormalPosition;
    }
    raw->load_pending = held.load_now(spec);
    windows.emplace(spec.label, std::move(w));
    if (spec.visible) ShowWindow(hwnd, spec.focus && spec.focusable ? SW_SHOW : SW_SHOWNA);
    mark("window:" + spec.label);
    return {};
  }

  // --- web views -------------------------------------------------------------

  void answer_page(WinWindow& w, uint64_t id, const std::string& reply) {
    if (w.view == nullptr || ending) return;
    w.view->post_message_json("{\"kind\":\"answer\",\"id\":" + std::to_string(id) + ",\"reply\":" + reply + "}");
  }

  void on_page_message(WinWindow& w, const std::string& text, const std::string& source) {
    if (ending || w.view == nullptr) return;
    const auto id = message_id(text);
    // Only pages of the application's own origin reach the back end.
    if (!is_app_origin(kOrigin, source)) {
      if (id) answer_page(w, *id, bridge_reply_error("not allowed"));
      return;
    }
    json message = parse_page_message(text);
    if (message.is_object() && message.value("kind", "") == "script") {
      on_script_result(message);
      return;
    }
    if (!id) return;  // nothing to answer it by
    const std::string label = w.spec.label;
    const uint64_t call = *id;
    PageMessageContext context{
        .shell = self,
        .handlers = handlers,
        .label = label,
        .answer =
            [this, label, call](const std::string& reply) {
              auto it = windows.find(label);
              if (it != windows.end()) answer_page(*it->second, call, reply);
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

  void on_script_result(const json& message) {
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

  WebViewEvents events_for(const std::string& label) {
    WebViewEvents e;
    e.message = [this, label](const std::string& text, const std::string& source) {
      auto it = windows.find(label);
      if (it != windows.end()) on_page_message(*it->second, text, source);
    };
    e.navigation_starting = [this](const std::string& uri) {
      const NavigationDecision decided = decide_navigation(kOrigin, uri, false);
      if (decided.open && handlers.open_link) handlers.open_link(uri);
      return decided.allow;
    };
    e.new_window_requested = [this](const std::string& uri) {
      const NavigationDecision decided = decide_navigation(kOrigin, uri, true);
      if (decided.open && handlers.open_link) handlers.open_link(uri);
    };
    e.navigation_completed = [this, label](bool) {
      if (ending) return;
      mark("loaded:" + label);
      if (options.page_loaded) options.page_loaded(label);
      // Also after a failed load, so the held pages never wait on a first
      // page that cannot load.
      if (held.is_first(label)) load_held_pages();
    };
    e.permission_requested = [](const std::string& uri, PagePermission kind) {
      return page_permission_allowed(is_app_origin(kOrigin, uri), kind);
    };
    return e;
  }

  void create_views() {
    for (const WindowSpec& spec : config->windows) {
      auto it = windows.find(spec.label);
      if (it == windows.end() || it->second->hwnd == nullptr) continue;
      const std::string label = spec.label;
      factory->create_view(it->second->hwnd, events_for(label),
                           [this, label](std::expected<std::unique_ptr<WebViewHost>, std::string> made) {
                             auto found = windows.find(label);
                             if (!made) {
                               mark("view-failed:" + label + " " + made.error());
                               return;
                             }
                             if (ending || found == windows.end() || found->second->hwnd == nullptr) {
                               (*made)->close();
                               return;
                             }
                             attach_view(*found->second, std::move(*made));
                           });
    }
  }

  void attach_view(WinWindow& w, std::unique_ptr<WebViewHost> view) {
    w.view = std::move(view);
    w.view->add_script_at_document_start(bridge_source_for(w.spec.label));
    w.view->set_transparent(w.spec.transparent);
    place_view(w);
    w.view->set_visible(true);
    if (w.load_pending) {
      w.load_pending = false;
      w.view->navigate(page_uri(kOrigin, w.spec));
    }
  }

  void load_held_pages() {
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

  // --- the run ---------------------------------------------------------------

  // Pumps messages until `done` holds (the web views' environment answers
  // through the loop's messages).
  void pump_until(const std::function<bool()>& done) {
    MSG msg;
    while (!done()) {
      if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  void end_windows() {
    ending = true;
    if (held_timer && loop_window) KillTimer(loop_window, kHeldTimer);
    held_timer = false;
    for (auto& [label, w] : windows)
      if (w->hwnd != nullptr) DestroyWindow(w->hwnd);
    for (auto& [id, done] : scripts) done(std::unexpected(std::string("the window shell has ended")));
    scripts.clear();
  }

  std::expected<int, std::string> run(const AppConfig& app, const std::vector<std::string>& args) {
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
    if (instance_window != nullptr) DestroyWindow(instance_window);
    instance_window = nullptr;
    return result;
  }

  std::expected<int, std::string> run_first(const AppConfig& app) {
    const std::wstring window_name = wide(options.application_id);
    instance_window = CreateWindowExW(0, kInstanceClass, window_name.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      instance, this);
    loop_window = CreateWindowExW(0, kLoopClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
    if (instance_window == nullptr || loop_window == nullptr)
      return std::unexpected("cannot create the shell's message window: " + system_text(GetLastError()));

    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    struct ComScope {
      HRESULT hr;
      ~ComScope() {
        if (SUCCEEDED(hr)) CoUninitialize();
      }
    } com_scope{com};

    factory = options.web_views ? options.web_views : make_webview2_factory();
    WebViewSettings settings;
    settings.user_data_folder = options.data_dir;
    settings.browser_arguments = app.browser_args;
    settings.app_origin = std::string(kOrigin.scheme) + "://" + std::string(kOrigin.host);
    settings.pages = handlers.pages;
    settings.post = [this](std::function<void()> fn) { post(std::move(fn)); };
    settings.developer_tools = options.developer_tools;
    std::optional<std::expected<void, std::string>> environment;
    factory->start(settings, [&environment](std::expected<void, std::string> r) { environment = std::move(r); });
    pump_until([&] { return environment.has_value(); });
    if (!environment) return std::unexpected(std::string("the web views' environment did not answer"));
    if (!*environment) return std::unexpected(environment->error());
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
    if (handlers.setup) handlers.setup();
    mark("setup-done");

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    running = false;
    end_windows();
    close_queue();
    return exit_code;
  }

  ~Impl() {
    ending = true;
    end_windows();
    close_queue();
    if (instance_window) DestroyWindow(instance_window);
    if (loop_window) DestroyWindow(loop_window);
    release_instance();
  }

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

  // Whether showing the window activates it.
  static bool activates(const WinWindow& w) { return w.spec.focus && w.focusable; }

  // Maximize or restore; a hidden window or one that is not activated keeps
  // its state without being shown or activated.
  void set_maximized(WinWindow& w, bool on) {
    HWND hwnd = w.hwnd;
    if (IsWindowVisible(hwnd) && activates(w)) {
      ShowWindow(hwnd, on ? SW_MAXIMIZE : SW_RESTORE);
      return;
    }
    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    if (on == ((style & WS_MAXIMIZE) != 0)) return;
    const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_FRAMECHANGED;
    if (on) {
      GetWindowRect(hwnd, &w.normal);
      const RECT area = work_area_of(hwnd);
      SetWindowLongPtrW(hwnd, GWL_STYLE, style | WS_MAXIMIZE);
      SetWindowPos(hwnd, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top, flags);
    } else {
      SetWindowLongPtrW(hwnd, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_MAXIMIZE));
      SetWindowPos(hwnd, nullptr, w.normal.left, w.normal.top, w.normal.right - w.normal.left,
                   w.normal.bottom - w.normal.top, flags);
    }
    place_view(w);
  }
};

WinShell::WinShell(Options options, ShellHandlers handlers)
    : impl_(std::make_unique<Impl>(*this, std::move(options), std::move(handlers))) {}

WinShell::~WinShell() = default;

std::expected<int, std::string> WinShell::run(const AppConfig& config, const std::vector<std::string>& args) {
  return impl_->run(config, args);
}

bool WinShell::handed_over() const { return impl_->handed_over; }

void WinShell::release_single_instance() { impl_->release_instance(); }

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

void WinShell::post(std::function<void()> fn) { impl_->post(std::move(fn)); }

bool WinShell::on_loop_thread() const { return std::this_thread::get_id() == impl_->loop_thread; }

void WinShell::exit(int code) {
  auto quit = [this, code] {
    impl_->exit_code = code;
    if (impl_->running) PostQuitMessage(0);
  };
  if (on_loop_thread())
    quit();
  else
    post(quit);
}

bool WinShell::has_window(std::string_view label) {
  return impl_->on_window<bool>(label, [](WinWindow&) -> ShellResult<bool> { return true; }).value_or(false);
}

ShellResult<> WinShell::show(std::string_view label) {
  return impl_->on_window<void>(label, [](WinWindow& w) -> ShellResult<> {
    ShowWindow(w.hwnd, Impl::activates(w) ? SW_SHOW : SW_SHOWNA);
    return {};
  });
}

ShellResult<> WinShell::hide(std::string_view label) {
  return impl_->on_window<void>(label, [](WinWindow& w) -> ShellResult<> {
    ShowWindow(w.hwnd, SW_HIDE);
    return {};
  });
}

ShellResult<> WinShell::set_focus(std::string_view label) {
  return impl_->on_window<void>(label, [](WinWindow& w) -> ShellResult<> {
    if (!IsWindowVisible(w.hwnd)) return {};
    BringWindowToTop(w.hwnd);
    if (!SetForegroundWindow(w.hwnd)) return std::unexpected(ShellError{"the window could not take the focus"});
    return {};
  });
}

ShellResult<> WinShell::set_focusable(std::string_view label, bool focusable) {
  return impl_->on_window<void>(label, [focusable](WinWindow& w) -> ShellResult<> {
    w.focusable = focusable;
    if (focusable)
      set_ex_style(w.hwnd, 0, WS_EX_NOACTIVATE);
    else
      set_ex_style(w.hwnd, WS_EX_NOACTIVATE, 0);
    return {};
  });
}

ShellResult<> WinShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
  return impl_->on_window<void>(label, [ignore](WinWindow& w) -> ShellResult<> {
    // A layered, transparent window lets the mouse through to what lies under
    // it; fully opaque as a layer, it looks as before.
    if (ignore) {
      set_ex_style(w.hwnd, WS_EX_LAYERED | WS_EX_TRANSPARENT, 0);
      SetLayeredWindowAttributes(w.hwnd, 0, 255, LWA_ALPHA);
    } else {
      set_ex_style(w.hwnd, 0, WS_EX_LAYERED | WS_EX_TRANSPARENT);
    }
    return {};
  });
}

ShellResult<> WinShell::set_always_on_top(std::string_view label, bool on_top) {
  return impl_->on_window<void>(label, [on_top](WinWindow& w) -> ShellResult<> {
    SetWindowPos(w.hwnd, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return {};
  });
}

ShellResult<> WinShell::set_size_logical(std::string_view label, double width, double height) {
  return impl_->on_window<void>(label, [width, height](WinWindow& w) -> ShellResult<> {
    const UINT dpi = dpi_of(w.hwnd);
    const int wi = std::max(1, scaled(std::max(1.0, width), dpi));
    const int hi = std::max(1, scaled(std::max(1.0, height), dpi));
    SetWindowPos(w.hwnd, nullptr, 0, 0, wi, hi, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    return {};
  });
}

ShellResult<> WinShell::set_size_physical(std::string_view label, uint32_t width, uint32_t height) {
  return impl_->on_window<void>(label, [width, height](WinWindow& w) -> ShellResult<> {
    const int wi = static_cast<int>(std::clamp<uint32_t>(width, 1, 1u << 20));
    const int hi = static_cast<int>(std::clamp<uint32_t>(height, 1, 1u << 20));
    SetWindowPos(w.hwnd, nullptr, 0, 0, wi, hi, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    return {};
  });
}

ShellResult<> WinShell::set_position(std::string_view label, int32_t x, int32_t y) {
  return impl_->on_window<void>(label, [x, y](WinWindow& w) -> ShellResult<> {
    SetWindowPos(w.hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    return {};
  });
}

ShellResult<> WinShell::maximize(std::string_view label) {
  return impl_->on_window<void>(label, [this](WinWindow& w) -> ShellResult<> {
    impl_->set_maximized(w, true);
    return {};
  });
}

ShellResult<> WinShell::unmaximize(std::string_view label) {
  return impl_->on_window<void>(label, [this](WinWindow& w) -> ShellResult<> {
    impl_->set_maximized(w, false);
    return {};
  });
}

ShellResult<> WinShell::toggle_maximize(std::string_view label) {
  return impl_->on_window<void>(label, [this](WinWindow& w) -> ShellResult<> {
    impl_->set_maximized(w, !IsZoomed(w.hwnd));
    return {};
  });
}

ShellResult<> WinShell::minimize(std::string_view label) {
  return impl_->on_window<void>(label, [](WinWindow& w) -> ShellResult<> {
    if (IsWindowVisible(w.hwnd)) ShowWindow(w.hwnd, SW_MINIMIZE);
    return {};
  });
}

ShellResult<> WinShell::close(std::string_view label) {
  return impl_->on_window<void>(label, [this](WinWindow& w) -> ShellResult<> {
    // Like the member closing it: the close request, then the window goes
    // (also when it is hidden).
    impl_->event(w, WindowEvent{WindowEventKind::CloseRequested});
    if (w.hwnd != nullptr) DestroyWindow(w.hwnd);
    return {};
  });
}

ShellResult<> WinShell::request_user_attention(std::string_view label, AttentionKind kind) {
  return impl_->on_window<void>(label, [kind](WinWindow& w) -> ShellResult<> {
    if (GetForegroundWindow() == w.hwnd) return {};
    FLASHWINFO flash{sizeof flash, w.hwnd,
                     static_cast<DWORD>((kind == AttentionKind::Critical ? FLASHW_ALL : FLASHW_TRAY) | FLASHW_TIMERNOFG),
                     0, 0};
    FlashWindowEx(&flash);
    return {};
  });
}

ShellResult<> WinShell::set_zoom(std::string_view label, double zoom) {
  return impl_->on_window<void>(label, [zoom](WinWindow& w) -> ShellResult<> {
    if (!(zoom > 0) || !std::isfinite(zoom)) return std::unexpected(ShellError{"invalid zoom factor"});
    if (w.view) w.view->set_zoom(zoom);
    return {};
  });
}

ShellResult<bool> WinShell::is_visible(std::string_view label) {
  return impl_->on_window<bool>(label, [](WinWindow& w) -> ShellResult<bool> { return IsWindowVisible(w.hwnd) != 0; });
}

ShellResult<bool> WinShell::is_minimized(std::string_view label) {
  return impl_->on_window<bool>(label, [](WinWindow& w) -> ShellResult<bool> { return IsIconic(w.hwnd) != 0; });
}

ShellResult<bool> WinShell::is_maximized(std::string_view label) {
  return impl_->on_window<bool>(label, [](WinWindow& w) -> ShellResult<bool> { return IsZoomed(w.hwnd) != 0; });
}

ShellResult<bool> WinShell::is_focused(std::string_view label) {
  return impl_->on_window<bool>(label,
                                [](WinWindow& w) -> ShellResult<bool> { return GetForegroundWindow() == w.hwnd; });
}

ShellResult<std::optional<Monitor>> WinShell::current_monitor(std::string_view label) {
  return impl_->on_window<std::optional<Monitor>>(label, [](WinWindow& w) -> ShellResult<std::optional<Monitor>> {
    HMONITOR monitor = MonitorFromWindow(w.hwnd, MONITOR_DEFAULTTONULL);
    if (monitor == nullptr) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_info(monitor));
  });
}

ShellResult<std::optional<Monitor>> WinShell::primary_monitor(std::string_view label) {
  return impl_->on_window<std::optional<Monitor>>(label, [](WinWindow&) -> ShellResult<std::optional<Monitor>> {
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (monitor == nullptr) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_info(monitor));
  });
}

}  // namespace zorvik
