/*
 * Scans at fixed intervals for processes that hold the given replay files open, and stops at the
 * first find, at the last poll or when the session, the game or the selection has changed. The
 * start call claims a process-wide flag and spawns the loop as a detached task, and a guard object
 * in the loop gives the flag back on every return. The lock on the inner state is held before and
 * after a scan but not during it, so a slow scan does not block its other users.
 */
#include "app/tasks/replay_watch.h"

#include <algorithm>
#include <atomic>
#include <stop_token>

namespace zorvik {

namespace {

std::atomic<bool> g_watch_running{false};

struct RunningFlag {
  ~RunningFlag() { g_watch_running.store(false, std::memory_order_release); }
};

}  // namespace

bool replay_watch_running() { return g_watch_running.load(std::memory_order_acquire); }

void start_replay_watch_task(App& app, uint64_t session, std::vector<std::filesystem::path> paths,
                             uint64_t sub_poll_seconds, uint32_t sub_poll_max, ReplayWatchSystem system) {
  if (sub_poll_max == 0 || paths.empty()) return;
  // The exchange tests and claims the flag in one step, so of two simultaneous callers just one
  // starts a watch. It stands after the argument check because a return there would otherwise
  // leave the flag set with no task to clear it.
  if (g_watch_running.exchange(true, std::memory_order_acq_rel)) return;
  app.runtime.spawn_detached([&app, session, paths = std::move(paths), sub_poll_seconds, sub_poll_max,
                              system](std::stop_token stop) {
    replay_watch_task(app, session, paths, sub_poll_seconds, sub_poll_max, system, stop);
  });
}

void replay_watch_task(App& app, uint64_t session, std::vector<std::filesystem::path> paths,
                       uint64_t sub_poll_seconds, uint32_t sub_poll_max, const ReplayWatchSystem& system,
                       std::stop_token stop) {
  RunningFlag clear_at_end;
  // The service's number of seconds is held at the longest wait: beyond it the
  // deadline would overflow and the polls would follow each other at once.
  const Duration interval = wait_seconds(std::max<uint64_t>(sub_poll_seconds, 2));
  // Nothing but the program's exit cuts a sleep short.
  Signal exit_signal;
  // If stop was requested before this line, the callback runs inside its constructor, so the first
  // wait still sees the raised signal.
  std::stop_callback on_exit(stop, [&] { exit_signal.raise(); });
  for (uint32_t poll = 0; poll < sub_poll_max; ++poll) {
    if (exit_signal.wait_for(app.clock, interval) || stop.stop_requested()) return;
    std::vector<uint32_t> excluded{system.own_pid};
    {
      auto inner = app.inner->lock();
      if (inner->session_counter != session || !inner->game_running || inner->selected_game != "theisle") return;
      excluded.insert(excluded.end(), inner->game_pids.begin(), inner->game_pids.end());
    }
    std::vector<ReplayReader> rows;
    try {
      rows = app.runtime.run_blocking([&] { return scan_replay_readers(paths, excluded, system.poll); }).get();
    } catch (...) {
      rows.clear();  // a failed poll finds nobody
    }
    if (rows.empty()) continue;
    auto inner = app.inner->lock();
    merge_replay_readers(inner->replay_finds, rows, kMaxReplayReaders);
    // The rows are merged first and under the same lock, so the heartbeat that this wakes finds
    // them.
    inner->heartbeat_now->raise();
    return;
  }
}

}  // namespace zorvik
