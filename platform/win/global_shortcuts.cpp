// Global shortcuts on Windows: RegisterHotKey on a thread of the service's
// own, which runs its message loop; registrations are carried out on that
// thread (a hotkey belongs to the thread that registered it). Windows reports
// only presses (WM_HOTKEY); the release is seen by polling the key's state
// every 15 ms while it is held.
#include <windows.h>

#include <future>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "platform/global_shortcuts.h"
#include "win/win_text.h"

namespace zorvik::platform {
namespace {

// Thread message telling the loop to run the job whose address is in lParam.
constexpr UINT kRunJob = WM_APP + 1;
// Windows ignores this id for a timer without a window and picks its own, so the loop compares
// against the value SetTimer returned.
constexpr UINT_PTR kReleaseTimer = 1;

// Turns a Windows error code into text. System messages end in a line break, which is trimmed;
// with no message the result is "error" and the number.
std::string last_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) {
    std::wstring wide(buffer, n);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ')) wide.pop_back();
    text = win::to_utf8(wide).value_or("");
  }
  if (buffer != nullptr) LocalFree(buffer);
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

// Callers' requests become jobs run on the service's thread, where the loop also handles presses
// and release polling. The registrations, the held key and the timer therefore need no lock.
class WinShortcuts final : public GlobalShortcuts {
 public:
  explicit WinShortcuts(Handler handler) : handler_(std::move(handler)) {
    std::promise<DWORD> started;
    auto id = started.get_future();
    thread_ = std::thread([this, &started] {
      MSG msg;
      // Must come before the thread id is published: posting to a thread that has no message queue
      // fails.
      PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // creates the thread's queue
      started.set_value(GetCurrentThreadId());
      loop();
    });
    // Waits until the thread has its queue and id, so run() can post as soon as the constructor
    // returns.
    thread_id_ = id.get();
  }

  ~WinShortcuts() override {
    // WM_QUIT ends GetMessageW's loop, which then drops the remaining hotkeys on the thread that
    // owns them before the join completes.
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    if (thread_.joinable()) thread_.join();
  }

  std::expected<void, std::string> unregister_all() override {
    return run([this]() -> std::expected<void, std::string> {
      for (const auto& [id, s] : registered_) UnregisterHotKey(nullptr, native_id(s));
      registered_.clear();
      // Forgets a held key without reporting its release. A running timer is stopped by the next
      // poll_release, which finds nothing held.
      held_.reset();
      return {};
    });
  }

  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) override {
    // The shortcut is captured by value, so the job does not depend on the caller's reference.
    return run([this, shortcut]() -> std::expected<void, std::string> {
      if (registered_.contains(shortcut.id)) return std::unexpected(std::string("HotKey already registered"));
      // MOD_NOREPEAT keeps keyboard auto-repeat from sending further presses while the key stays
      // down.
      if (!RegisterHotKey(nullptr, native_id(shortcut), shortcut.modifiers | MOD_NOREPEAT,
                          shortcut.key_info().virtual_key))
        return std::unexpected(last_error_text(GetLastError()));
      registered_.emplace(shortcut.id, shortcut);
      return {};
    });
  }

  std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) override {
    return run([this, shortcut]() -> std::expected<void, std::string> {
      // An unknown shortcut counts as success. A known one leaves the map even if Windows then
      // refuses to unregister it.
      if (registered_.erase(shortcut.id) == 0) return {};
      if (held_ && held_->id == shortcut.id) held_.reset();
      if (!UnregisterHotKey(nullptr, native_id(shortcut))) return std::unexpected(last_error_text(GetLastError()));
      return {};
    });
  }

 private:
  // Hotkey ids of an application lie in 0x0000-0xBFFF; distinct shortcuts
  // get distinct ids within that range (modifiers 4 bits, key index 8 bits).
  static int native_id(const Shortcut& s) { return static_cast<int>(((s.modifiers & 0xF) << 8) | (s.key & 0xFF)); }

  using Job = std::function<std::expected<void, std::string>()>;

  // Runs a job on the service's thread and blocks until its result is there. A call from that
  // thread itself, such as from within the handler, runs directly, as waiting for its own loop
  // would never end.
  std::expected<void, std::string> run(Job job) {
    if (std::this_thread::get_id() == thread_.get_id()) return job();
    auto task = std::make_unique<std::packaged_task<std::expected<void, std::string>()>>(std::move(job));
    auto result = task->get_future();
    if (!PostThreadMessageW(thread_id_, kRunJob, 0, reinterpret_cast<LPARAM>(task.get())))
      return std::unexpected(last_error_text(GetLastError()));
    // Once posted, the task belongs to the loop, which deletes it after running it. If posting
    // fails, the unique_ptr still owns it and frees it.
    task.release();
    return result.get();
  }

  void loop() {
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == kRunJob) {
        std::unique_ptr<std::packaged_task<std::expected<void, std::string>()>> task(
            reinterpret_cast<std::packaged_task<std::expected<void, std::string>()>*>(msg.lParam));
        (*task)();
      } else if (msg.message == WM_HOTKEY) {
        on_hotkey(static_cast<int>(msg.wParam));
      } else if (msg.message == WM_TIMER && msg.hwnd == nullptr && msg.wParam == timer_) {
        poll_release();
      } else {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    // Runs here because UnregisterHotKey works only on the thread that registered the hotkey.
    for (const auto& [id, s] : registered_) UnregisterHotKey(nullptr, native_id(s));
  }

  // Reports a press and starts watching for the release. The handler runs on this thread, so a
  // slow one delays later presses, releases and jobs.
  void on_hotkey(int native) {
    for (const auto& [id, s] : registered_) {
      // Windows hands back the native id, so it is recomputed for each entry: modifiers 0x3 with
      // key 0x10 give 0x310.
      if (native_id(s) != native) continue;
      // One key is tracked at a time, so a second press first reports the earlier shortcut as
      // released, even if its key is still down.
      if (held_) release_held();
      held_ = Held{id, s.key_info().virtual_key};
      if (handler_) handler_(id, true);
      // A timer left running from an earlier press is reused.
      if (timer_ == 0) timer_ = SetTimer(nullptr, kReleaseTimer, 15, nullptr);
      return;
    }
  }

  void poll_release() {
    // The high bit means the key is down now. Only the main key is checked, so letting go of a
    // modifier alone does not count as a release.
    if (held_ && (GetAsyncKeyState(held_->vk) & 0x8000) != 0) return;
    if (held_) release_held();
    // Reached once nothing is held, so the timer runs only around a press.
    KillTimer(nullptr, timer_);
    timer_ = 0;
  }

  void release_held() {
    // The id is copied and the state cleared before the handler runs, so a handler that calls back
    // into the service finds no key held.
    const uint32_t id = held_->id;
    held_.reset();
    if (handler_) handler_(id, false);
  }

  struct Held {
    uint32_t id;
    uint16_t vk;
  };

  Handler handler_;
  std::thread thread_;
  DWORD thread_id_ = 0;
  std::map<uint32_t, Shortcut> registered_;  // only touched on the service's thread
  // The shortcut last reported as pressed and not yet released; empty when there is none.
  std::optional<Held> held_;
  // The id Windows gave the running timer, or 0 when none runs.
  UINT_PTR timer_ = 0;
};

}  // namespace

// The returned object must not be destroyed from within the handler: the destructor joins the
// thread the handler runs on.
std::unique_ptr<GlobalShortcuts> make_system_global_shortcuts(GlobalShortcuts::Handler handler) {
  return std::make_unique<WinShortcuts>(std::move(handler));
}

}  // namespace zorvik::platform
