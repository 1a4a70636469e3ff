// The replay watch: after a scan saw a watched replay file change, a short
// task asks again every few seconds who holds the files open, and as soon as
// it finds someone it keeps the rows for the next heartbeat and wakes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "app/state.h"
#include "core/scan/replays.h"

namespace zorvik {

// What a watch needs of the system; the pointers outlive every watch.
struct ReplayWatchSystem {
  ReplayPollSystem poll;
  uint32_t own_pid = 0;
};

// Starts one watch unless `sub_poll_max` is 0, there are no paths, or a watch
// is running already (one process-wide flag).
void start_replay_watch_task(App& app, uint64_t session, std::vector<std::filesystem::path> paths,
                             uint64_t sub_poll_seconds, uint32_t sub_poll_max, ReplayWatchSystem system);

// At most `sub_poll_max` polls, each after max(2, sub_poll_seconds) seconds;
// ends at the first find, at the last poll, or when the session ended, the
// game stopped or another game was selected.
void replay_watch_task(App& app, uint64_t session, std::vector<std::filesystem::path> paths,
                       uint64_t sub_poll_seconds, uint32_t sub_poll_max, const ReplayWatchSystem& system,
                       std::stop_token stop);

// Whether a watch runs now.
bool replay_watch_running();

}  // namespace zorvik
