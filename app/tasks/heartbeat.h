// The heartbeat: one loop per signed-in session, each round reading the
// account and (when its version changed) the policy, scanning the machine on
// the blocking pool, sending the report and keeping the service's reply.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/state.h"
#include "app/tasks/replay_watch.h"
#include "core/api/client.h"
#include "core/scan/machine_scan.h"
#include "platform/steam_registry.h"

namespace zorvik {

// What the heartbeat reads of the machine; the pointers outlive the App.
struct HeartbeatSystem {
  ScanSystem scan;
  const platform::SteamRegistry* steam = nullptr;  // none: the scan gets no game folder

  ReplayWatchSystem replay_watch() const { return {scan.replay_poll_system(), scan.own_pid}; }
};

// The wait after a round: the reply's seconds held between 10 and 300.
inline constexpr uint64_t kMinHeartbeatSeconds = 10;
inline constexpr uint64_t kMaxHeartbeatSeconds = 300;
// The wait after a failed round.
inline constexpr uint64_t kRetryHeartbeatSeconds = 15;
// The privacy notice version below which the replay and settings-file checks
// never run, whatever the policy says.
inline constexpr uint32_t kMinPrivacyVersionForChecks = 6;

inline constexpr std::string_view kScanPanicked = "scan task panicked";

uint64_t clamp_heartbeat_seconds(uint64_t seconds);

// Why a round failed: a service error, or the scan itself failed.
struct RoundError {
  std::optional<ApiError> api;  // none: the scan task failed
  std::string text() const;     // the heartbeat-error text
};

// Sets app.start_heartbeat: each call starts heartbeat_loop for that session
// number as a detached task. The setup hook (session 0, with a saved token)
// and a completed login (the raised session counter) call it.
void install_heartbeat(App& app, HeartbeatSystem system);

// Rounds until the session counter no longer matches at the start of a round
// or the service rejects the session for good.
void heartbeat_loop(App& app, uint64_t session, std::shared_ptr<const HeartbeatSystem> system, std::stop_token stop);

// One round; the seconds to wait next (10 to 300) or why it failed. `slot`
// holds the loop's scan state between rounds (empty: a fresh one is made).
std::expected<uint64_t, RoundError> heartbeat_exchange(App& app, uint64_t session, const ApiClient& client,
                                                       const std::string& device_id, std::optional<ScanState>& slot,
                                                       const HeartbeatSystem& system);

// The policy copy the scan gets: the replay watch and the settings-file check
// switched off while the accepted privacy version is below the larger of 6
// and the policy's own.
Policy gate_policy_for_scan(const Policy& policy, uint32_t accepted_privacy_version);

}  // namespace zorvik
