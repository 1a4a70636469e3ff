// The five windows: their classes and styles from the window table, the
// window procedure (no frame, the resize edge of `main`, the size limits, the
// focus rules) and the window operations of the Shell interface.
#include <dwmapi.h>
#include <shellscalingapi.h>

#include <algorithm>

#include "app/shell/win/win_shell_impl.h"

namespace zorvik {

using namespace win_shell;

namespace {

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

}  // namespace

Placement win_shell::first_placement(const RECT& work, UINT dpi, const WindowSpec& spec, POINT at) {
  const int area_w = std::max(0, static_cast<int>(work.right - work.left));
  const int area_h = std::max(0, static_cast<int>(work.bottom - work.top));
  const int min_w = spec.min_size ? scaled(spec.min_size->first, dpi) : 1;
  const int min_h = spec.min_size ? scaled(spec.min_size->second, dpi) : 1;
  Placement p;
  p.width = std::max(std::min(scaled(spec.width, dpi), area_w), min_w);
  p.height = std::max(std::min(scaled(spec.height, dpi), area_h), min_h);
  // Inside the area; one larger than the area (its minimum size) starts at
  // the area's corner.
  p.x = std::max(std::min(static_cast<int>(at.x), static_cast<int>(work.right) - p.width), static_cast<int>(work.left));
  p.y = std::max(std::min(static_cast<int>(at.y), static_cast<int>(work.bottom) - p.height), static_cast<int>(work.top));
  return p;
}

bool WinShell::Impl::is_main(const WinWindow& w) const {
  return config != nullptr && !config->windows.empty() && w.spec.label == config->windows.front().label;
}

LRESULT CALLBACK WinShell::Impl::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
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

RECT WinShell::Impl::view_bounds(const WinWindow& w) const {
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

void WinShell::Impl::place_view(WinWindow& w) {
  if (!w.view) return;
  RECT r = view_bounds(w);
  w.view->set_bounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void WinShell::Impl::tell_view_visibility(WinWindow& w) {
  if (!w.view || w.hwnd == nullptr) return;
  const bool visible = IsWindowVisible(w.hwnd) && !IsIconic(w.hwnd);
  if (w.view_visible == visible) return;
  w.view_visible = visible;
  w.view->set_visible(visible);
}

void WinShell::Impl::event(const WinWindow& w, WindowEvent e) {
  if (!ending && handlers.window_event) handlers.window_event(w.spec.label, e);
}

LRESULT WinShell::Impl::on_window_message(WinWindow& w, UINT message, WPARAM wparam, LPARAM lparam) {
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
    case WM_WINDOWPOSCHANGED:
      // Sent after every change of a window's place, size or state, however
      // it came (the shell's show and hide, a minimize or restore by the
      // member or the page, the system's own, SetWindowPos from anywhere);
      // WM_SHOWWINDOW is not sent for all of them. DefWindowProc then sends
      // WM_SIZE and WM_MOVE.
      tell_view_visibility(w);
      break;
    case WM_MOVE:
      // Whoever moved it (the member, a page's drag, the back end placing
      // an overlay): the view's pop-ups follow the window.
      if (w.view) w.view->parent_moved();
      break;
    case WM_DPICHANGED: {
      auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CLOSE:
      // The member's close (Alt+F4, the system menu). A window that the
      // table keeps (the overlays) hides and stays, so its hotkey and the
      // back end can show it again; the others, `main` among them, go.
      event(w, WindowEvent{WindowEventKind::CloseRequested});
      if (w.hwnd == nullptr) return 0;
      if (w.spec.hide_on_close)
        ShowWindow(hwnd, SW_HIDE);
      else
        DestroyWindow(hwnd);
      return 0;
    case WM_QUERYENDSESSION:
      // The session may end: from now on nothing starts that must not be cut
      // off (an update's swap).
      session_ending = true;
      return TRUE;
    case WM_ENDSESSION:
      if (wparam == FALSE) {
        session_ending = false;  // called off
        return 0;
      }
      end_session();
      return 0;
    case WM_DESTROY: {
      w.destroyed = true;
      // A view still on its way is no longer awaited.
      if (views_waiting.erase(w.spec.label) > 0 && views_waiting.empty() && loop_window != nullptr)
        KillTimer(loop_window, kViewsTimer);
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

std::expected<void, std::string> WinShell::Impl::register_classes() {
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

std::expected<void, std::string> WinShell::Impl::create_window(const WindowSpec& spec) {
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
  // At the monitor's own scale, inside its work area.
  if (!spec.maximized) {
    RECT made{};
    GetWindowRect(hwnd, &made);
    const Placement now{made.left, made.top, made.right - made.left, made.bottom - made.top};
    const Placement fitted = first_placement(work_area_of(hwnd), dpi_of(hwnd), spec, POINT{made.left, made.top});
    if (fitted != now)
      SetWindowPos(hwnd, nullptr, fitted.x, fitted.y, fitted.width, fitted.height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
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
  // An overlay lets clicks through from the start: until its page has
  // loaded, nothing of it shows (the map's key may show it before then).
  apply_click_through(*raw);
  if (spec.visible) ShowWindow(hwnd, spec.focus && spec.focusable ? SW_SHOW : SW_SHOWNA);
  mark("window:" + spec.label);
  return {};
}

void WinShell::Impl::set_maximized(WinWindow& w, bool on) {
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
  return impl_->on_window<void>(label, [this, ignore](WinWindow& w) -> ShellResult<> {
    w.pass_clicks = ignore;
    impl_->apply_click_through(w);
    return {};
  });
}

void WinShell::Impl::apply_click_through(WinWindow& w) {
  if (w.hwnd == nullptr) return;
  // A layered, transparent window lets the mouse through to what lies under
  // it; fully opaque as a layer, it looks as before.
  const bool through = w.pass_clicks || (w.spec.transparent && (!w.page_drawn || w.unanswering));
  const bool now = (ex_style(w.hwnd) & WS_EX_TRANSPARENT) != 0;
  if (through == now) return;
  if (through) {
    set_ex_style(w.hwnd, WS_EX_LAYERED | WS_EX_TRANSPARENT, 0);
    SetLayeredWindowAttributes(w.hwnd, 0, 255, LWA_ALPHA);
  } else {
    set_ex_style(w.hwnd, 0, WS_EX_LAYERED | WS_EX_TRANSPARENT);
  }
}

void WinShell::Impl::page_answering(const std::string& label, bool answering) {
  auto it = windows.find(label);
  if (it == windows.end() || it->second->unanswering == !answering) return;
  it->second->unanswering = !answering;
  mark((answering ? "answering:" : "unanswering:") + label);
  apply_click_through(*it->second);
}

void WinShell::Impl::page_gone(WinWindow& w) {
  w.page_drawn = false;
  apply_click_through(w);
}

void WinShell::Impl::page_came(WinWindow& w) {
  w.page_drawn = true;
  if (handlers.page_loaded) handlers.page_loaded(w.spec.label);
  apply_click_through(w);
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

bool WinShell::page_ready(std::string_view label) {
  return impl_->on_window<bool>(label, [](WinWindow& w) -> ShellResult<bool> {
    return w.page_drawn && w.view != nullptr;
  }).value_or(false);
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
