/*
 * Runs the launcher's update from the check request to the restart into the new image. A detached
 * loop runs one cycle per interval: fetch the update information, judge it against the stored
 * revision floor, wait for the game if the update allows it, obtain and verify an image, install
 * it, then restart at once or leave the restart pending. The pending flag on the app links the
 * loop to the restart task started later: while it is set no new cycle runs. The saved state
 * carries the version and hash of the installed image to the next start, where post_update_check
 * compares them with what is really running.
 */
#include "app/tasks/self_update.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "app/settings.h"
#include "app/shell/shell.h"
#include "core/update/directive.h"
#include "core/update/patch.h"
#include "core/update/records.h"
#include "core/update/state.h"
#include "core/update/verify.h"
#include "core/update/version.h"
#include "core/util/crypto.h"
#include "core/util/read_file.h"
#include "platform/processes.h"
#include "platform/restart.h"
#include "zorvik/build_config.h"

namespace zorvik {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUpdatePath = "/launcher/update";

// The span only points into the string, so the string must outlive it and stay unchanged.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

bool game_running(App& app) { return app.inner->lock()->game_running; }

std::string system_text(std::error_code ec) { return format_io_failure(IoFailure::system(ec)); }

// The check request: no bearer token, no device id.
std::expected<UpdateInfo, ApiError> fetch_update_info(const ApiClient& client, const std::string& channel) {
  const std::string path =
      std::string(kUpdatePath) + "?version=" + std::string(kRunningVersion) + "&channel=" + channel;
  HttpRequest request = build_api_request(client, "GET", path, std::nullopt);
  auto reply = send_api_request(client, request);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return read_json_reply<UpdateInfo>(*reply);
}

// The display text of an UpdateError that ends a cycle.
std::string failure_text(const UpdateError& error) {
  if (error.kind == UpdateErrorKind::InvalidImage) return std::string(kInvalidImageDetail);
  return format_update_error(error);
}

struct Image {
  std::string full;    // the full download
  ByteBuffer patched;  // or the patched image
  std::string route;   // "patch applied" or "full download"
  // The route text selects the buffer, so it must match the literal set in obtain_image exactly.
  // The span points into this object and is valid only while the object lives unmoved.
  std::span<const uint8_t> bytes() const { return route == "patch applied" ? patched.bytes() : bytes_of(full); }
};

// Checks twice: the hash of the downloaded patch before it is applied, then the finished image
// with the same verification as a full download. The caller must have made sure that latest,
// sha256 and signature are set, since they are dereferenced here unchecked.
std::expected<ByteBuffer, UpdateError> patched_image(const ApiClient& client, const UpdateInfo& info,
                                                      const PatchInfo& patch, const std::string& old,
                                                      const std::string& key, const std::stop_token& stop) {
  auto body = api_download(client, patch.url, patch.size);
  if (!body) return std::unexpected(UpdateError::api_error(std::move(body.error())));
  if (!digests_equal(sha256_hex(*body), patch.sha256)) return std::unexpected(UpdateError::hash_mismatch());
  // The patched image is the full image: it may not pass the full download's cap.
  auto image = apply_update_patch(bytes_of(old), bytes_of(*body), info.size.value_or(kFullDownloadCap), stop);
  if (!image) return std::unexpected(std::move(image.error()));
  if (auto ok = verify_update_image(image->bytes(), *info.latest, *info.sha256, *info.signature, key); !ok)
    return std::unexpected(std::move(ok.error()));
  return std::move(*image);
}

// Tries the patch first when one is offered. A failed patch download, a wrong patch hash or a
// patch that does not apply falls through to the full download, so a bad patch alone does not
// block the update.
std::expected<Image, UpdateError> obtain_image(const ApiClient& client, const UpdateInfo& info, const std::string& old,
                                               const std::string& key, const std::stop_token& stop) {
  if (info.patch) {
    auto patched = patched_image(client, info, *info.patch, old, key, stop);
    if (patched) return Image{{}, std::move(*patched), "patch applied"};
    // The program is ending: nothing more is fetched.
    if (stop.stop_requested()) return std::unexpected(std::move(patched.error()));
    const UpdateErrorKind kind = patched.error().kind;
    // A patched image that is not signed or not a launcher is not fetched again.
    if (kind == UpdateErrorKind::NotSigned || kind == UpdateErrorKind::InvalidImage)
      return std::unexpected(std::move(patched.error()));
  }
  auto body = api_download(client, *info.fullUrl, info.size.value_or(kFullDownloadCap));
  if (!body) return std::unexpected(UpdateError::api_error(std::move(body.error())));
  if (auto ok = verify_update_image(bytes_of(*body), *info.latest, *info.sha256, *info.signature, key); !ok)
    return std::unexpected(std::move(ok.error()));
  return Image{std::move(*body), {}, "full download"};
}

// Without a revision or a state path nothing changes. The state is the caller's own object, so the
// raised floor is still in it when the cycle saves the pending version later.
void raise_and_save(UpdateState& state, const std::optional<fs::path>& state_path, const std::string& channel,
                    std::optional<uint64_t> revision) {
  if (!revision || !state_path) return;
  raise_revision_floor(state, channel, *revision);
  (void)save_update_state(*state_path, state);  // a failed save is ignored
}

}  // namespace

SelfUpdateSystem system_self_update() {
  SelfUpdateSystem system;
  system.release_key = build::kReleaseKeyBase64;
  system.executable = platform::current_executable_path();
  system.restart = [](const fs::path& exe) { return platform::restart_executable(exe); };
#ifndef _WIN32
  system.installs = false;
#endif
  return system;
}

// A missing version or detail is sent as JSON null, so the keys are present in every status.
// Invalid UTF-8, possible in system error texts, is replaced while dumping, where the default
// handler would throw.
void emit_update_status(App& app, std::string_view state, const std::optional<std::string>& version,
                        const std::optional<std::string>& detail) {
  nlohmann::ordered_json payload;
  payload["state"] = state;
  payload["version"] = version ? nlohmann::ordered_json(*version) : nlohmann::ordered_json(nullptr);
  payload["detail"] = detail ? nlohmann::ordered_json(*detail) : nlohmann::ordered_json(nullptr);
  std::string text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // Kept before it is sent: a page that loads meanwhile reads this one.
  *app.update_status.lock() = text;
  app.events.emit("update-status", text);
}

void exit_application(App& app, int code) {
  if (Shell* shell = window_shell(app)) shell->exit(code);
}

namespace {

// Once the user's session is ending (log-off, shut-down) no swap starts: the
// system may end the process in the middle of it.
bool session_ending(App& app) {
  Shell* shell = window_shell(app);
  return shell != nullptr && shell->session_ending();
}

}  // namespace

// An empty error code means that no failure was reported. It is also returned when the restart
// function or the executable path is missing, and then nothing is started.
std::error_code restart_application(const SelfUpdateSystem& system) {
  if (system.restart && system.executable) return system.restart(*system.executable);
  return {};
}

// The saved pending entry is cleared only if the previous image was really put back; otherwise it
// stays for the check at the next start. Clearing the pending flag in both cases lets the update
// loop run cycles again. The result is the error text for the failed status.
std::string undo_failed_restart(App& app, const fs::path& exe, std::error_code error) {
  if (undo_update_install(exe)) {
    // The staged version is gone: the next start finds nothing pending.
    if (const auto state_path = update_state_path(app.folders)) {
      UpdateState state = load_update_state(*state_path);
      if (state.pending || state.pendingSha256) {
        state.pending.reset();
        state.pendingSha256.reset();
        (void)save_update_state(*state_path, state);  // a failed save is ignored
      }
    }
  }
  app.pending_restart = false;
  return system_text(error);
}

void post_update_check(App& app, const fs::path& exe) {
  const auto state_path = update_state_path(app.folders);
  if (!state_path) {
    remove_update_leftovers(exe);
    return;
  }
  UpdateState state = load_update_state(*state_path);
  bool hash_confirmed = true;
  // The file is hashed only when the pending version is the running one. A file that cannot be
  // read then counts as not confirmed, while for any other pending version the flag stays true and
  // the version comparison decides.
  if (state.pending && state.pendingSha256 && *state.pending == kRunningVersion) {
    auto digest = hash_file_sha256(exe);
    hash_confirmed = digest && digests_equal(*digest, *state.pendingSha256);
  }
  auto [confirmed, outcome] = confirm_pending_update(std::move(state), kRunningVersion, hash_confirmed);
  (void)save_update_state(*state_path, confirmed);
  // For every other outcome the leftover files stay on disk.
  if (outcome == PendingOutcome::Confirmed || outcome == PendingOutcome::NothingPending) remove_update_leftovers(exe);
}

// An empty result means that the cycle ended without a restart and without an error left to
// report; the caller sends a returned error as a failed status. Cases that know the version send
// their own status here and return empty, because the caller's status carries no version.
UpdateCycleEnd run_update_cycle(App& app, const SelfUpdateSystem& system, const std::stop_token& stop) {
  // The client is copied under a lock that ends with this statement, so the requests below run
  // without holding the inner state.
  const ApiClient client = app.inner->lock()->client;
  const std::string channel = load_update_channel(app.settings_file());
  auto fetched = fetch_update_info(client, channel);
  if (!fetched) return {format_api_error(fetched.error())};
  const UpdateInfo info = std::move(*fetched);
  const std::optional<std::string> latest = info.latest;

  const auto state_path = update_state_path(app.folders);
  UpdateState state = state_path ? load_update_state(*state_path) : UpdateState{};
  const auto decision =
      check_update_directive(info, channel, kRunningVersion, revision_floor(state, channel), system.release_key);
  switch (decision.kind) {
    case DecisionKind::StayCurrent:
      // The floor rises only for the two accepted decisions. A bad signature or a mismatch leaves
      // it alone, so a rejected reply cannot influence later checks.
      raise_and_save(state, state_path, channel, decision.revision);
      emit_update_status(app, "current", std::nullopt, std::nullopt);
      return {};
    case DecisionKind::BadSignature:
      emit_update_status(app, "failed", latest, std::string(kBadDirectiveDetail));
      return {};
    case DecisionKind::Mismatch:
      emit_update_status(app, "failed", decision.target, std::string(kMismatchDetail));
      return {};
    case DecisionKind::Install: raise_and_save(state, state_path, channel, decision.revision); break;
  }

  // Wait for the game unless the update is mandatory; the reply stays in use.
  while (!info.mandatory && game_running(app)) {
    emit_update_status(app, "waiting", latest, std::string(kWaitingDetail));
    if (!sleep_unless_stopped(app.clock, kUpdateGameRecheck, stop)) return {};
  }

  // The patch size is announced when there is a patch, even if the full download is used in the
  // end. Integer division rounds down: 2560000 bytes show as 2500 KB, and 1000 bytes or an unknown
  // size as 0 KB.
  const uint64_t announced = info.patch ? info.patch->size : info.size.value_or(0);
  emit_update_status(app, "downloading", latest, std::to_string(announced / 1024) + " KB");

  if (!system.executable) return {system_text(std::make_error_code(std::errc::no_such_file_or_directory))};
  const fs::path exe = *system.executable;
  // The running image, read whole as the patch's base (bounded like any
  // whole-file read; the launcher's image is far smaller).
  constexpr std::size_t kOwnImageBytes = std::size_t{1} << 30;
  auto old = read_file_bytes(exe, kOwnImageBytes);
  if (!old) return {system_text(old.error())};

  // obtain_image and patched_image dereference these four optionals without a test, so this check
  // has to come before the call.
  if (!info.latest || !info.sha256 || !info.signature || !info.fullUrl)
    return {format_update_error(UpdateError::patch("incomplete update info"))};

  auto image = obtain_image(client, info, *old, system.release_key, stop);
  // Tested before the image's error, so that a download cut off by the program's exit is not
  // reported as a failed update.
  if (stop.stop_requested()) return {};
  if (!image) return {failure_text(image.error())};

  // On systems without installation the cycle still downloads and verifies the image, and ends
  // here with a status text instead of a swap.
  if (!system.installs) return {std::string(kNotInstalledDetail)};
  if (stop.stop_requested() || session_ending(app)) return {};
  if (auto installed = install_update_image(exe, image->bytes()); !installed)
    return {format_io_failure(installed.error())};
  if (state_path) {
    // Recorded only after the swap succeeded, so the next start does not look for a version that
    // was never installed.
    state.pending = info.latest;
    state.pendingSha256 = info.sha256;
    (void)save_update_state(*state_path, state);  // a failed save is ignored
  }

  Shell* shell = window_shell(app);
  if (shell == nullptr || !shell->has_window("main")) {
    exit_application(app, 0);
    return {};
  }
  // A failed window query matches neither wanted value. If is_minimized fails, for example,
  // restart_now is false and the restart is left pending rather than done on a guess.
  auto answer = [](const ShellResult<bool>& r, bool wanted) { return r.has_value() && *r == wanted; };
  const bool restart_now = answer(shell->is_visible("main"), true) && answer(shell->is_minimized("main"), false) &&
                           answer(shell->is_focused("main"), true);
  if (restart_now) {
    emit_update_status(app, "restarting", latest, image->route);
    if (!sleep_unless_stopped(app.clock, kRestartPause, stop) || session_ending(app)) return {};
    if (const std::error_code failed = restart_application(system)) return {undo_failed_restart(app, exe, failed)};
    return {std::nullopt, true};
  }
  // Set before the status goes out, so whoever reacts to "ready" already finds the restart
  // pending.
  app.pending_restart = true;
  emit_update_status(app, "ready", latest, image->route);
  return {};
}

void self_update_task(App& app, const SelfUpdateSystem& system, std::stop_token stop) {
  if (!sleep_unless_stopped(app.clock, kUpdateFirstDelay, stop)) return;
  while (!stop.stop_requested()) {
    // With a restart pending the new image is already in place, so the loop only sleeps until the
    // restart happens or a failed one clears the flag.
    if (!app.pending_restart) {
      UpdateCycleEnd end = run_update_cycle(app, system, stop);
      if (end.restarted) return;
      if (end.error) emit_update_status(app, "failed", std::nullopt, end.error);
    }
    if (!sleep_unless_stopped(app.clock, kUpdateInterval, stop)) return;
  }
}

// Returning early because of the game, a stop or an ending session leaves the pending flag set, so
// a later call can still do the restart. The flag is taken only after the pause, directly before
// the restart.
void apply_pending_restart(App& app, const SelfUpdateSystem& system, std::stop_token stop) {
  if (game_running(app)) return;
  emit_update_status(app, "restarting", std::nullopt, std::nullopt);
  if (!sleep_unless_stopped(app.clock, kPendingRestartPause, stop) || session_ending(app)) return;
  // One task of those the focus gains started restarts: the one that takes
  // the pending restart (a failed one has put the previous image back).
  if (!app.pending_restart.exchange(false)) return;
  if (const std::error_code failed = restart_application(system); failed && system.executable)
    emit_update_status(app, "failed", std::nullopt, undo_failed_restart(app, *system.executable, failed));
}

// The system is held by a shared pointer because the loop and each restart task outlive this call
// and read the same object. The restart hook is set before the loop is spawned, so it exists
// before any cycle can leave a restart pending. The app is captured by reference and must outlive
// these tasks.
void start_self_update(App& app, SelfUpdateSystem system) {
  auto shared = std::make_shared<const SelfUpdateSystem>(std::move(system));
  app.start_pending_restart = [shared](App& a) {
    a.runtime.spawn_detached([&a, shared](std::stop_token stop) { apply_pending_restart(a, *shared, stop); });
  };
  app.runtime.spawn_detached([&app, shared](std::stop_token stop) { self_update_task(app, *shared, stop); });
}

}  // namespace zorvik
