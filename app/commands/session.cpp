/*
 * Signs the user in and out, records the privacy consent, links Steam and answers the page's
 * questions about state. Requests go out on a copy of the client with the state lock released, and
 * results are stored under the lock again. Two detached tasks wait for what the user does in the
 * browser: one polls for the login's approval, the other for the Steam id. begin_session marks
 * each login and logout, which lets the Steam watcher drop an answer from an earlier session.
 * Where the credential mutex and the state lock are held together, the credential mutex is taken
 * first.
 */
#include "app/commands/session.h"

#include <algorithm>

#include "app/command_error.h"
#include "app/commands/links.h"
#include "app/settings.h"
#include "app/snapshot.h"
#include "core/api/privacy.h"

namespace zorvik {

namespace {

constexpr std::chrono::seconds kSteamWatchPause{3};
constexpr uint64_t kMinPollSeconds = 2;
// Waits longer than this are treated as lying far in the future.
constexpr uint64_t kLongestWait = 366ull * 24 * 3600;

// Event payloads are JSON text, so a plain string has to be quoted and escaped before it is
// emitted.
std::string json_text(std::string_view s) {
  std::string out;
  rec::write_string(out, s);
  return out;
}

// A command's answer from record text; the dispatcher carries JSON values.
CommandResult answer_text(const std::string& text) {
  // With exceptions turned off, malformed text gives a discarded value, which the next line turns
  // into an error answer.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string("could not write the answer"));
  return value;
}

ApiClient copy_client(App& app) {
  auto inner = app.inner->lock();
  return inner->client;
}

void login_failed(App& app, std::string_view text) { app.events.emit("login-failed", json_text(text)); }

// Needs reply.token to be set, which login_poll_task checks before calling.
void approve_login(App& app, const SharedInner& shared, const PollResponse& reply) {
  uint64_t session = 0;
  {
    // The credential entry and the client change together, so that a late
    // renewal of the replaced session cannot slip in between.
    std::lock_guard credential(app.credential_mutex);
    // The refresh token is the one kept when the service sent one; otherwise the session token is.
    persist_session_token(app.credentials, reply.refreshToken ? reply.refreshToken : reply.token);
    auto inner = shared->lock();
    inner->client = set_login_tokens(inner->client, *reply.token, reply.refreshToken);
    session = begin_session(*inner);
    // The mod lists may be served to signed-in members only: synchronise now.
    inner->mods_sync_now->raise();
  }
  app.events.emit("login-complete", "null");
  // Runs after both locks are released, with the session number that was read under them.
  if (app.start_heartbeat) app.start_heartbeat(app, session);
}

}  // namespace

// ---- Snapshot and base address --------------------------------------------------

CommandResult get_state(App& app, const Call&) {
  StatusSnapshot snapshot;
  {
    auto inner = app.inner->lock();
    // Only the snapshot is built under the lock; writing it as JSON waits until the lock is
    // released.
    snapshot = build_status_snapshot(*inner);
  }
  return answer_text(serialize_status_snapshot(snapshot));
}

CommandResult api_base(App& app, const Call&) {
  std::string base;
  {
    auto inner = app.inner->lock();
    base = inner->client.base_url();
  }
  return nlohmann::json(base);
}

// ---- Logout ---------------------------------------------------------------------

CommandResult logout(App& app, const Call&) {
  // Signs out locally first and keeps the old client, because the logout request must still carry
  // the old token. The request's result is ignored, so logging out also works without a
  // connection.
  ApiClient old_session = [&] {
    auto inner = app.inner->lock();
    ApiClient kept = inner->client;
    inner->client = with_session_token(inner->client, std::nullopt);
    inner->me.reset();
    inner->last_heartbeat.reset();
    begin_session(*inner);
    return kept;
  }();
  (void)api_call(old_session, "POST", "/launcher/logout", JsonBody(nlohmann::json::object()));
  {
    std::lock_guard credential(app.credential_mutex);
    persist_session_token(app.credentials, std::nullopt);
  }
  {
    auto inner = app.inner->lock();
    emit_state(app, *inner);
  }
  return nlohmann::json(nullptr);
}

// ---- Device-code login ----------------------------------------------------------

CommandResult start_login(App& app, const Call&) {
  ApiClient polling;
  std::string device_id;
  {
    auto inner = app.inner->lock();
    // The polls go out without a session token, even if someone is signed in.
    polling = with_session_token(inner->client, std::nullopt);
    device_id = inner->device_id;
  }

  auto attempt = api_auth_start(polling);
  if (!attempt) return std::unexpected(format_api_error(attempt.error()));
  // If the page cannot be opened, no poll task is started.
  if (auto opened = open_server_link(app, attempt->verifyUrl); !opened) return std::unexpected(opened.error());

  LoginAttempt owned{attempt->loginId, attempt->pollSecret, attempt->expiresIn, attempt->interval};
  SharedInner shared = app.inner;
  // The task outlives this call, so it owns copies of everything but the App, which must outlive
  // it.
  app.runtime.spawn_detached([&app, shared, owned, polling, device_id](std::stop_token stop) {
    login_poll_task(app, shared, owned, polling, device_id, stop);
  });
  return answer_text(serialize_login_start(*attempt));
}

void login_poll_task(App& app, SharedInner inner, LoginAttempt attempt, ApiClient polling, std::string device_id,
                     std::stop_token stop) {
  // Saturating, so a huge expires_in gives a far deadline instead of wrapping into the past.
  const TimePoint deadline = add_seconds_saturating(app.clock.now(), attempt.expires_in);
  // An interval of 0 becomes 2 seconds, 5 stays 5, and anything above 31,622,400 (366 days) is cut
  // to that, which keeps the conversion to signed seconds in range.
  const uint64_t pause = std::min(std::max(attempt.interval, kMinPollSeconds), kLongestWait);
  while (true) {
    if (!sleep_unless_stopped(app.clock, std::chrono::seconds(pause), stop)) return;
    auto reply = api_auth_poll(polling, attempt.login_id, attempt.poll_secret, device_id);
    // One failed poll ends the attempt; there is no retry.
    if (!reply) {
      login_failed(app, reply.error().kind == ApiErrorKind::LoginExpired ? std::string(kLoginExpiredText)
                                                                         : format_api_error(reply.error()));
      return;
    }
    // "approved" without a token counts as still pending.
    if (reply->status == "approved" && reply->token) {
      approve_login(app, inner, *reply);
      return;
    }
    // Tested after the poll, so an approval that arrives late still counts. With expires_in 5 and
    // interval 2, and instant replies, polls run at 2, 4 and 6 seconds, and the last one ends the
    // attempt.
    if (app.clock.now() >= deadline) {
      login_failed(app, kLoginExpiredText);
      return;
    }
  }
}

// ---- Privacy consent ------------------------------------------------------------

CommandResult accept_privacy(App& app, const Call& call) {
  auto version = take_arg<uint32_t>(call, "version");
  if (!version) return std::unexpected(version.error());
  auto account = take_arg<std::string>(call, "account");
  if (!account) return std::unexpected(account.error());

  // Held to the end, so the account cannot change between the comparison and the save.
  auto inner = app.inner->lock();
  if (!inner->me) return std::unexpected(std::string(kAccountNotLoaded));
  // The consent belongs to the account whose notice the page showed, which may no longer be the
  // one signed in.
  if (inner->me->user.discordId != *account) return std::unexpected(std::string(kAccountChanged));
  const auto file = app.settings_file();
  nlohmann::json accepted = set_privacy_accepted(load_privacy_accepted(file), *account, *version);
  save_settings(file, "privacyAccepted", accepted);
  inner->privacy_accepted = std::move(accepted);
  inner->heartbeat_now->raise();
  return nlohmann::json(nullptr);
}

// ---- Steam link and access code -------------------------------------------------

CommandResult link_steam(App& app, const Call&) {
  ApiClient client = copy_client(app);
  auto reply = api_call(client, "POST", "/launcher/steam/link", JsonBody(nlohmann::json::object()));
  if (!reply) return std::unexpected(command_error_text(reply.error()));
  // The type is tested before the key is read, since the reply may be any JSON value.
  if (!reply->is_object() || !reply->contains("url") || !(*reply)["url"].is_string())
    return std::unexpected(std::string(kNoLinkReturned));
  if (auto opened = open_server_link(app, (*reply)["url"].get<std::string>()); !opened)
    return std::unexpected(opened.error());
  start_steam_link_watcher(app, app.inner);
  return nlohmann::json(nullptr);
}

void start_steam_link_watcher(App& app, SharedInner inner) {
  app.runtime.spawn_detached([&app, inner](std::stop_token stop) { steam_link_watcher(app, inner, stop); });
}

void steam_link_watcher(App& app, SharedInner shared, std::stop_token stop) {
  const uint64_t session = shared->lock()->session_counter;
  // 200 rounds of 3 seconds give about ten minutes, plus the time the requests take.
  for (uint32_t round = 0; round < kSteamWatchRounds; ++round) {
    if (!sleep_unless_stopped(app.clock, kSteamWatchPause, stop)) return;
    ApiClient client;
    {
      auto inner = shared->lock();
      if (inner->session_counter != session) return;
      // The id is already stored, so there is nothing left to announce.
      if (inner->me && inner->me->user.steamId) return;
      client = inner->client;
    }
    auto me = api_me(client);
    // A failed request only uses up a round.
    if (!me || !me->user.steamId) continue;
    auto inner = shared->lock();
    // A logout or a login while the request was out: the account belongs to
    // a session that is gone.
    if (inner->session_counter != session) return;
    // Copied before the account is moved away, because the event below still needs it.
    std::string steam_id = *me->user.steamId;
    inner->me = std::move(*me);
    inner->heartbeat_now->raise();
    emit_state(app, *inner);
    app.events.emit("steam-linked", json_text(steam_id));
    return;
  }
}

CommandResult access_code(App& app, const Call& call) {
  auto code = take_arg<std::string>(call, "code");
  if (!code) return std::unexpected(code.error());
  ApiClient client = copy_client(app);
  // Only the first 40 characters of the code are sent.
  nlohmann::json body = {{"code", first_chars(*code, 40)}, {"game", "theisle"}};
  auto reply = api_call(client, "POST", "/launcher/access/code", JsonBody(body));
  if (!reply) return std::unexpected(command_error_text(reply.error()));
  return std::move(*reply);
}

void register_session_commands(CommandTable& table) {
  table.add("get_state", CommandKind::Task, get_state);
  table.add("api_base", CommandKind::Task, api_base);
  table.add("logout", CommandKind::Task, logout);
  table.add("start_login", CommandKind::Task, start_login);
  table.add("accept_privacy", CommandKind::Task, accept_privacy);
  table.add("link_steam", CommandKind::Task, link_steam);
  table.add("access_code", CommandKind::Task, access_code);
}

}  // namespace zorvik
