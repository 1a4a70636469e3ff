// A window shell without windows for tests: it records every window
// operation and event, keeps a visible flag per window, and runs what is
// posted to the event loop only when the test says so (run_posted()).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/shell/shell.h"

namespace zorvik::test {

// Recorded calls, window flags and posted work are guarded by `mutex_`, so tasks on other threads
// can call the shell while the test reads it. The mutex is not recursive: a method that holds it
// must not call another one that locks.
class FakeShell final : public Shell {
 public:
  explicit FakeShell(std::set<std::string> labels = {"main", "map", "phone", "notify", "islehud"})
      : labels_(std::move(labels)) {
    // The other windows get no entry; is_visible() reads a missing one as false, so they start
    // hidden.
    visible_["main"] = true;
  }

  // "hide map", "show phone", "emit state {…}", "emit_to notify notify {…}", ...
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The recorded calls that start with the prefix, in order.
  std::vector<std::string> calls_starting(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& c : calls_)
      if (c.starts_with(prefix)) found.push_back(c);
    return found;
  }
  // Waits (in real time, at most `limit`) until at least n recorded calls
  // start with the prefix (detached tasks call the shell); returns whether they do.
  bool wait_for_calls(std::string_view prefix, size_t n,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
    std::unique_lock lock(mutex_);
    // The wait releases the mutex, so record() can add calls meanwhile. The predicate recounts the
    // whole list each time, so calls made before the wait count too, and those dropped by
    // clear_calls() do not.
    return changed_.wait_for(lock, limit, [&] {
      size_t count = 0;
      for (const auto& c : calls_) count += c.starts_with(prefix) ? 1 : 0;
      return count >= n;
    });
  }
  // Runs what was posted so far, as the event loop would.
  size_t run_posted() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(mutex_);
      // The queue is taken under the lock but run without it, so a posted function can call the
      // shell, post() included. Work posted during the run waits for the next one: if the first of
      // two functions posts a third, this returns 2 and the third stays queued.
      work.swap(posted_);
    }
    for (auto& fn : work) fn();
    return work.size();
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // Later window operations on this label answer an error and are not recorded, as code would meet
  // with a closed window.
  void remove_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    labels_.erase(label);
  }

  void emit(std::string_view event, std::string_view payload_json) override {
    record("emit " + std::string(event) + " " + std::string(payload_json));
  }
  // The label is not checked against the known windows, so an event to a missing window is
  // recorded as well.
  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override {
    record("emit_to " + std::string(label) + " " + std::string(event) + " " + std::string(payload_json));
  }
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  // True on whichever thread asks, though posted work still runs only inside run_posted().
  bool on_loop_thread() const override { return true; }
  // What session_ending() answers (set by the test, read by any thread).
  std::atomic<bool> ending_session{false};
  bool session_ending() const override { return ending_session; }
  void exit(int code) override { record("exit " + std::to_string(code)); }
  bool has_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return labels_.contains(std::string(label));
  }
  // act() runs the lambda with `mutex_` held, which is why it writes `visible_` directly instead
  // of calling a method that locks.
  ShellResult<> show(std::string_view l) override { return act("show", l, [&] { visible_[std::string(l)] = true; }); }
  ShellResult<> hide(std::string_view l) override { return act("hide", l, [&] { visible_[std::string(l)] = false; }); }
  // Only recorded: is_focused() changes through set_focused(), not through this call.
  ShellResult<> set_focus(std::string_view l) override { return act("set_focus", l); }
  // The value comes before the label, as in "set_focusable true map", so a prefix can select one
  // value across all windows.
  ShellResult<> set_focusable(std::string_view l, bool v) override { return act(flag("set_focusable", v), l); }
  ShellResult<> set_ignore_cursor_events(std::string_view l, bool v) override {
    return act(flag("set_ignore_cursor_events", v), l);
  }
  ShellResult<> set_always_on_top(std::string_view l, bool v) override { return act(flag("set_always_on_top", v), l); }
  ShellResult<> set_size_logical(std::string_view l, double w, double h) override {
    // std::to_string writes a double with six decimals, so 320 by 200 on map is recorded as
    // "set_size_logical 320.000000x200.000000 map". Expected texts in tests need those zeros.
    return act("set_size_logical " + std::to_string(w) + "x" + std::to_string(h), l);
  }
  ShellResult<> set_size_physical(std::string_view l, uint32_t w, uint32_t h) override {
    return act("set_size_physical " + std::to_string(w) + "x" + std::to_string(h), l);
  }
  ShellResult<> set_position(std::string_view l, int32_t x, int32_t y) override {
    return act("set_position " + std::to_string(x) + "," + std::to_string(y), l);
  }
  // Maximizing and minimizing leave no state behind; is_maximized() and is_minimized() still
  // answer false for a known window afterwards.
  ShellResult<> maximize(std::string_view l) override { return act("maximize", l); }
  ShellResult<> unmaximize(std::string_view l) override { return act("unmaximize", l); }
  ShellResult<> toggle_maximize(std::string_view l) override { return act("toggle_maximize", l); }
  ShellResult<> minimize(std::string_view l) override { return act("minimize", l); }
  ShellResult<> close(std::string_view l) override { return act("close", l); }
  // The attention kind is left out of the record, so a test can't tell two kinds apart by the call
  // text.
  ShellResult<> request_user_attention(std::string_view l, AttentionKind) override {
    return act("request_user_attention", l);
  }
  ShellResult<> set_zoom(std::string_view l, double z) override { return act("set_zoom " + std::to_string(z), l); }
  ShellResult<bool> is_visible(std::string_view l) override {
    // has_window() takes and releases the mutex itself, so it has to run before the lock below. A
    // missing window is reported ahead of the scripted failure.
    if (!has_window(l)) return std::unexpected(ShellError{"window not found: " + std::string(l)});
    if (visible_fails) return std::unexpected(ShellError{"visibility unknown"});
    std::lock_guard lock(mutex_);
    return visible_[std::string(l)];
  }
  // Every window's page is ready unless the test says otherwise.
  bool page_ready(std::string_view l) override {
    if (!has_window(l)) return false;
    std::lock_guard lock(mutex_);
    // Only labels marked as not ready are stored, so a window nobody mentioned counts as ready.
    return !pages_not_ready_.contains(std::string(l));
  }
  void set_page_ready(const std::string& label, bool ready) {
    std::lock_guard lock(mutex_);
    if (ready)
      pages_not_ready_.erase(label);
    else
      pages_not_ready_.insert(label);
  }
  ShellResult<bool> is_minimized(std::string_view l) override { return query(l); }
  ShellResult<bool> is_maximized(std::string_view l) override { return query(l); }
  ShellResult<bool> is_focused(std::string_view l) override {
    if (!has_window(l)) return std::unexpected(ShellError{"window not found: " + std::string(l)});
    std::lock_guard lock(mutex_);
    return focused_[std::string(l)];
  }
  void set_focused(const std::string& label, bool focused) {
    std::lock_guard lock(mutex_);
    focused_[label] = focused;
  }
  ShellResult<std::optional<Monitor>> current_monitor(std::string_view l) override {
    if (!has_window(l)) return std::unexpected(ShellError{"window not found: " + std::string(l)});
    // Recorded before the scripted failure is looked at, so a failed question still shows up in
    // calls(). A question about a missing window does not.
    record("current_monitor " + std::string(l));
    if (current_monitor_fails) return std::unexpected(ShellError{"monitor unknown"});
    return monitor;
  }
  ShellResult<std::optional<Monitor>> primary_monitor(std::string_view l) override {
    if (!has_window(l)) return std::unexpected(ShellError{"window not found: " + std::string(l)});
    record("primary_monitor " + std::string(l));
    return primary ? *primary : monitor;
  }

  // Set before use. The window's monitor; the primary monitor when it
  // differs; failures of the monitor and visibility questions.
  std::optional<Monitor> monitor = Monitor{.width = 1920, .height = 1080};
  // Two levels tell three cases apart: unset means the same as `monitor`, set to an empty inner
  // value means there is no primary monitor, and set to a Monitor means that one.
  std::optional<std::optional<Monitor>> primary;
  bool current_monitor_fails = false;
  bool visible_fails = false;

 private:
  static std::string flag(const std::string& op, bool v) { return op + (v ? " true" : " false"); }
  void record(std::string call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    // Notified after the lock is released, so a woken wait_for_calls() can take the mutex at once.
    changed_.notify_all();
  }
  // Checks the window, records the call, then applies the effect, taking the lock separately for
  // each step. The record comes first, so seeing a call in the list does not yet mean its flag has
  // changed.
  ShellResult<> act(const std::string& op, std::string_view label, const std::function<void()>& effect = {}) {
    if (!has_window(label)) return std::unexpected(ShellError{"window not found: " + std::string(label)});
    record(op + " " + std::string(label));
    if (effect) {
      std::lock_guard lock(mutex_);
      effect();
    }
    return {};
  }
  ShellResult<bool> query(std::string_view label) {
    if (!has_window(label)) return std::unexpected(ShellError{"window not found: " + std::string(label)});
    return false;
  }

  // Mutable, like the condition variable, because const readers lock and wait on them.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::set<std::string> labels_;
  std::map<std::string, bool> visible_;
  std::map<std::string, bool> focused_;
  std::set<std::string> pages_not_ready_;
  std::vector<std::string> calls_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace zorvik::test
