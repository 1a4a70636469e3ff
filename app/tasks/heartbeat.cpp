#include "app/tasks/heartbeat.h"

#include <algorithm>
#include <future>

#include "app/features.h"
#include "app/notifications.h"
#include "app/snapshot.h"
#include "core/api/privacy.h"
#include "core/steam/steam.h"
#include "zorvik/build_config.h"

namespace zorvik {

namespace fs = std::filesystem;

uint64_t clamp_heartbeat_seconds(uint64_t seconds) {
  return std::clamp(seconds, kMinHeartbeatSeconds, kMaxHeartbeatSeconds);
}

std::string RoundError::text() const { return api ? format_api_error(*api) : std::string(kScanPanicked); }

Policy gate_policy_for_scan(const Policy& policy, uint32_t accepted_privacy_version) {
  Policy gated = policy;
  if (accepted_privacy_version < std::max(kMinPrivacyVersionForChecks, policy.privacyVersion)) {
    gated.isleReplayWatch.enabled = false;
    gated.isleIniCheck.enabled = false;
  }
  return gated;
}

namespace {

std::unexpected<RoundError> fail(ApiError e) { return std::unexpected(RoundError{std::move(e)}); }

std::optional<fs::path> find_game_folder(const HeartbeatSystem& system, const Policy& policy) {
  if (system.steam == nullptr) return std::nullopt;
  auto steam = find_steam_path(*system.steam);
  if (!steam) return std::nullopt;
  return find_in_steam_libraries(*steam, policy.game.installDirName);
}

uint64_t client_time_ms(Clock& clock) {
  const int64_t ms = clock.unix_ms();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

std::expected<uint64_t, RoundError> heartbeat_exchange(App& app, uint64_t session, const ApiClient& client,
                                                       const std::string& device_id, std::optional<ScanState>& slot,
                                                       const HeartbeatSystem& system) {
  // 1. The account.
  auto me = api_me(client);
  if (!me) return fail(std::move(me.error()));

  // 2-3. The accepted privacy version, and the policy the account names.
  uint32_t accepted = 0;
  std::optional<Policy> held;
  {
    auto inner = app.inner->lock();
    accepted = privacy_accepted_version(inner->privacy_accepted, me->user.discordId);
    if (inner->policy && inner->policy->version == me->policyVersion) held = *inner->policy;
  }
  Policy policy;
  if (held) {
    policy = std::move(*held);
  } else {
    auto fetched = api_call<Policy>(client, "GET", "/launcher/policy");
    if (!fetched) return fail(std::move(fetched.error()));
    policy = std::move(*fetched);
  }

  // 4-7. The game folder, and the scan on the blocking pool.
  const auto game_folder = find_game_folder(system, policy);
  ScanState state = slot ? std::move(*slot) : new_scan_state(system.scan);
  slot.reset();
  auto scan = app.runtime.run_blocking(
      [state = std::move(state), gated = gate_policy_for_scan(policy, accepted), game_folder, &system]() mutable {
        return run_policy_scan(std::move(state), std::move(gated), game_folder, system.scan);
      });
  ScanResult result;
  try {
    result = scan.get();
  } catch (...) {
    return std::unexpected(RoundError{std::nullopt});  // the state went with the task
  }
  slot = std::move(result.state);
  IntegrityReport& report = result.report;

  // 8. What the replay watch would need.
  const std::vector<fs::path> replay_files = slot->replay_files;
  const bool replay_changed = slot->replay_changed;

  // 9. What the launcher itself knows.
  uint64_t counter = 0;
  {
    auto inner = app.inner->lock();
    inner->game_running = report.gameRunning;
    inner->game_pids.clear();
    for (const auto& p : result.game_processes) inner->game_pids.push_back(p.pid);

    const LaunchTracker before = inner->launch_tracker;
    report.launchedByLauncher = match_launched_processes(inner->launch_tracker, result.game_processes,
                                                         unix_seconds_from_ms(app.clock.unix_ms()));
    if (inner->launch_tracker != before && inner->launch_file) {
      (void)save_launch_tracker(inner->launch_tracker, *inner->launch_file);
    }

    const GameStatus& status = inner->game_status;
    if (status.state == kGameReady) {
      report.gameBuild = status.build;
      report.gameFiles = status.files;
      report.filesGame = status.game;
    }

    std::vector<ReplayReader> pending = std::move(inner->replay_finds);
    inner->replay_finds.clear();
    merge_replay_readers(report.replayReaders, pending, kMaxReplayReaders);
    if (report.replayReaders.size() > kMaxReplayReaders) report.replayReaders.resize(kMaxReplayReaders);
    counter = inner->session_counter;
  }

  // 10. A changed replay file: watch it for a little while.
  if (replay_changed) {
    const auto& client_settings = policy.isleReplayWatch.client;
    start_replay_watch_task(app, counter, replay_files, client_settings.subPollSeconds, client_settings.subPollMax,
                            system.replay_watch());
  }

  // 11-12. The report goes out; the reply sets the next wait.
  HeartbeatRequest request;
  request.deviceId = device_id;
  request.launcherVersion = build::kVersion;
  request.privacyVersion = accepted;
  request.privacyAccount = me->user.discordId;
  request.clientTimeMs = client_time_ms(app.clock);
  request.report = std::move(report);
  auto reply = api_call<HeartbeatResponse>(client, "POST", "/launcher/heartbeat",
                                           JsonBody::from_text(serialize_heartbeat_request(request)));
  if (!reply) return fail(std::move(reply.error()));
  const uint64_t interval = clamp_heartbeat_seconds(reply->nextHeartbeatSeconds);

  // 13. Kept for the pages and Play, unless the session ended meanwhile: a
  // logout or a newer login must not get this session's account back.
  {
    auto inner = app.inner->lock();
    if (inner->session_counter == session) {
      inner->me = std::move(*me);
      inner->policy = std::move(policy);
      inner->last_heartbeat = std::move(*reply);
    }
  }
  return interval;
}

namespace {

// The service rejected the session for good. Only the session that the loop
// belongs to is logged out; a newer one is left alone. Returns whether it was
// still the current session.
bool reject_session(App& app, uint64_t session) {
  std::lock_guard credential(app.credential_mutex);
  {
    auto inner = app.inner->lock();
    if (inner->session_counter != session) return false;
    inner->client = with_session_token(inner->client, std::nullopt);
    inner->me.reset();
    inner->last_heartbeat.reset();
  }
  persist_session_token(app.credentials, std::nullopt);
  auto inner = app.inner->lock();
  emit_state(app, *inner);
  return true;
}

// Step 4 of a round: switches, snapshot, the round's end; the wake-up signal.
// A policy that carries no switches leaves those in force as they are.
// When the loop's session has ended meanwhile the round still completes with
// the snapshot and its end, so that a Play waiting for it goes on at once
// (and finds the session gone), but it applies nothing of the ended session;
// the answer is then none.
std::shared_ptr<Signal> finish_round(App& app, uint64_t session) {
  auto inner = app.inner->lock();
  if (inner->session_counter != session) {
    emit_state(app, *inner);
    inner->heartbeat_done->notify_all();
    return nullptr;
  }
  if (inner->policy && inner->policy->carries_features.given && inner->policy->features != inner->feature_switches) {
    inner->feature_switches = inner->policy->features;
    apply_features(app, inner->feature_switches);
  }
  // Newer notifications may be waiting; the fetch decides by itself.
  if (inner->last_heartbeat && inner->last_heartbeat->notifyLatest > 0 && inner->feature_switches.notifications)
    start_notify_fetch(app, inner->client, inner->selected_game, inner->last_heartbeat->notifyLatest);
  emit_state(app, *inner);
  inner->heartbeat_done->notify_all();
  return inner->heartbeat_now;
}

}  // namespace

void heartbeat_loop(App& app, uint64_t session, std::shared_ptr<const HeartbeatSystem> system, std::stop_token stop) {
  // The loop's own stop: the program's exit or the end of its session. It
  // ends the waits and the requests in flight of this loop alone.
  std::stop_source loop_stop;
  std::stop_token session_end;
  {
    auto inner = app.inner->lock();
    if (inner->session_counter != session) return;
    session_end = inner->session_end.get_token();
  }
  std::stop_callback on_exit(stop, [&loop_stop] { loop_stop.request_stop(); });
  std::stop_callback on_session_end(session_end, [&loop_stop] { loop_stop.request_stop(); });
  const std::stop_token ending = loop_stop.get_token();

  std::optional<ScanState> slot = new_scan_state(system->scan);
  while (!ending.stop_requested()) {
    ApiClient client;
    std::string device_id;
    {
      auto inner = app.inner->lock();
      if (inner->session_counter != session) return;
      client = with_stop_token(inner->client, ending);
      device_id = inner->device_id;
    }

    uint64_t interval = 0;
    auto outcome = heartbeat_exchange(app, session, client, device_id, slot, *system);
    if (stop.stop_requested()) return;  // the program is ending
    if (outcome) {
      interval = *outcome;
    } else if (outcome.error().api && outcome.error().api->kind == ApiErrorKind::Unauthorized) {
      if (!reject_session(app, session)) finish_round(app, session);  // a newer session is not ours to end
      return;
    } else if (ending.stop_requested()) {
      finish_round(app, session);  // the session ended: the round was cut short
      return;
    } else {
      app.events.emit("heartbeat-error", nlohmann::json(outcome.error().text()).dump());
      interval = kRetryHeartbeatSeconds;
      if (!slot) slot = new_scan_state(system->scan);
    }

    auto next = finish_round(app, session);
    if (!next) return;  // the session ended during the round
    // A wake-up of this session, its end or the exit cut the wait short.
    next->wait_for(app.clock, std::chrono::seconds(interval), ending);
  }
}

void install_heartbeat(App& app, HeartbeatSystem system) {
  auto shared = std::make_shared<const HeartbeatSystem>(std::move(system));
  app.start_heartbeat = [shared](App& a, uint64_t session) {
    a.runtime.spawn_detached([&a, shared, session](std::stop_token stop) { heartbeat_loop(a, session, shared, stop); });
  };
}

}  // namespace zorvik
