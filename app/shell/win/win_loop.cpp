// The loop thread's message loop and the queue through which post() reaches
// it from any thread: a message-only window that drains the queue when it is
// woken, and answers the held pages' timer and a second start's message.
#include <algorithm>

#include "app/shell/win/win_shell_impl.h"

namespace zorvik {

using namespace win_shell;

void WinShell::Impl::post(std::function<void()> fn) { post_unless_closed(std::move(fn)); }

bool WinShell::Impl::post_unless_closed(std::function<void()> fn) {
  std::lock_guard lock(queue_mutex);
  if (queue_closed) return false;
  queue.push_back(std::move(fn));
  wake();
  return true;
}

void WinShell::Impl::wake() {
  if (!started || wake_posted || loop_window == nullptr) return;  // started is set after loop_window
  if (PostMessageW(loop_window, kDrainMessage, 0, 0)) wake_posted = true;
}

// One turn: what was queued when the turn began. What is posted meanwhile
// (work that posts more work included) waits for the next turn, and that
// turn is asked for only after the system's own waiting messages (input,
// painting, timers) when there are any, so that a stream of posts never
// holds them or the loop's end off.
void WinShell::Impl::drain() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(queue_mutex);
    // wake_posted stays set: nothing asks for another turn.
    if (quit_asked) return;
    work.swap(queue);
  }
  for (auto& fn : work) fn();
  std::lock_guard lock(queue_mutex);
  wake_posted = false;
  if (queue.empty()) return;
  if (quit_asked) {
    wake_posted = true;
    return;
  }
  if (HIWORD(GetQueueStatus(QS_INPUT | QS_PAINT | QS_TIMER | QS_HOTKEY)) != 0 &&
      SetTimer(loop_window, kDrainTimer, USER_TIMER_MINIMUM, nullptr) != 0) {
    wake_posted = true;
    return;
  }
  wake();
}

void WinShell::Impl::close_queue() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(queue_mutex);
    queue_closed = true;
    work.swap(queue);
  }
  for (auto& fn : work) fn();
}

LRESULT CALLBACK WinShell::Impl::loop_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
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
    if (message == WM_TIMER && wparam == kDrainTimer) {
      KillTimer(hwnd, kDrainTimer);
      impl->drain();
      return 0;
    }
    if (message == WM_TIMER && wparam == kHeldTimer) {
      impl->load_held_pages();
      return 0;
    }
    if (message == WM_TIMER && (wparam == kViewsTimer || wparam == kEnvironmentTimer)) {
      impl->on_web_view_timer(wparam);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool WinShell::Impl::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max<int64_t>(0, limit.count()));
  MSG msg;
  for (;;) {
    // What has come already is handled before the limit is looked at.
    while (!done() && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // For the loop that runs after this one.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return done();
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, INFINITE - 1)),
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

void WinShell::post(std::function<void()> fn) { impl_->post(std::move(fn)); }

bool WinShell::session_ending() const { return impl_->session_ending; }

bool WinShell::on_loop_thread() const { return std::this_thread::get_id() == impl_->loop_thread; }

void WinShell::exit(int code) {
  auto quit = [this, code] {
    impl_->exit_code = code;
    if (impl_->running) {
      impl_->quit_asked = true;
      PostQuitMessage(0);
    }
  };
  if (on_loop_thread())
    quit();
  else
    post(quit);
}

}  // namespace zorvik
