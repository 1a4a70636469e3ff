// The client of the community service: its session tokens, the authorised
// call with its pre-flight renewal and single resend after a 401, the reply
// rules, downloads and the device-code login requests.
//
// An ApiClient is a cheap value: copies share the HTTP client, the token
// state, the refresh lock and the session hook, and copy the base address and
// device identifier. `with_session_token` and `set_login_tokens` give the copy
// a token state and refresh lock of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/api/http.h"
#include "core/api/records.h"
#include "core/util/clock.h"
#include "core/util/json_record.h"

namespace zorvik {

// ---- Errors -------------------------------------------------------------------

enum class ApiErrorKind { Network, Unauthorized, LoginExpired, Server, Io, TooLarge };

struct ApiError {
  ApiErrorKind kind = ApiErrorKind::Network;
  std::string message;  // Network: the HTTP client's description; Io: the system's
  uint16_t status = 0;  // Server
  std::string body;     // Server: at most 300 characters of the reply body
  uint64_t limit = 0;   // TooLarge

  static ApiError network(std::string message);
  static ApiError unauthorized();
  static ApiError login_expired();
  static ApiError server(uint16_t status, std::string body);
  static ApiError io(std::string message);
  static ApiError too_large(uint64_t limit);
  bool operator==(const ApiError&) const = default;
};

// "network error: …", "not logged in", "login expired, please try again",
// "server error <status>: <body>", "file error: …",
// "download is larger than announced (<limit> bytes max)".
std::string format_api_error(const ApiError& error);
// Debug form naming the variant: Network("…"), Unauthorized, LoginExpired,
// Server { status: 500, body: "…" }, Io("…"), TooLarge(123).
std::string debug_api_error(const ApiError& error);

// ---- Tokens -------------------------------------------------------------------

struct TokenState {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<TimePoint> expires_at;  // by the client's clock
  bool upgrade_tried = false;
};

// What the session hook is told: the new refresh token after a renewal or an
// upgrade, nothing when the service rejected the session; and which token
// state it belongs to (ApiClient::token_state_id), so that the application can
// drop changes of a session that logout or a newer login has replaced.
struct SessionTokenChange {
  std::optional<std::string> refresh_token;
  uint64_t token_state_id = 0;
};
using SessionHook = std::function<void(const SessionTokenChange&)>;

// Where a renewal that has been sent runs to its end: the spawner starts the
// job on a thread of its own and hands it the one stop that may still cut it
// short (the program's exit). See api_refresh.
using RenewalJob = std::function<void(std::stop_token)>;
using RenewalSpawner = std::function<void(RenewalJob)>;

// A request body as compact JSON text. From a generic JSON value the keys
// come in sorted order; a record's text (rec::write_text) keeps its own order.
struct JsonBody {
  std::string text;
  JsonBody(const nlohmann::json& value);  // NOLINT: implicit on purpose
  static JsonBody from_text(std::string text);

 private:
  JsonBody() = default;
};

class ApiClient {
 public:
  const std::string& base_url() const { return base_url_; }
  const std::optional<std::string>& device_id() const { return device_id_; }
  // The HTTP client (user agent and 20-second limit), for requests that the
  // caller builds itself (update check, login requests).
  const std::shared_ptr<HttpClient>& http() const { return http_; }
  Clock& clock() const { return *clock_; }
  // Requests sent through this client end at once when this is requested
  // (the program's exit); a client without one is never stopped.
  const std::stop_token& stop_token() const { return stop_; }

  // Identity of the token state this client shares; a new one for every
  // with_session_token / set_login_tokens, never reused within a run.
  uint64_t token_state_id() const;
  // A copy of the token state, read under the token lock.
  TokenState token_state() const;
  // Tasks waiting for the refresh lock at this moment.
  size_t refresh_waiters() const;

  struct Shared;  // token state, its lock and the refresh lock

 private:
  friend struct ApiClientAccess;
  std::string base_url_;
  std::optional<std::string> device_id_;
  std::shared_ptr<HttpClient> http_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<const SessionHook> session_hook_;
  std::shared_ptr<const RenewalSpawner> renewal_spawner_;
  Clock* clock_ = nullptr;
  std::stop_token stop_;
};

// The user agent and the per-request limit the client is built with.
inline constexpr std::chrono::seconds kApiTimeout{20};
inline constexpr std::chrono::seconds kDownloadTimeout{600};

// Base address with every trailing "/" removed; no device id, no tokens, no
// hook. Fails with Network when the HTTP client cannot be built.
std::expected<ApiClient, ApiError> new_api_client(std::string_view base_url, Clock& clock = system_clock());
ApiClient with_session_hook(ApiClient client, SessionHook hook);
// Renewals of the client and of its copies run through `spawn` (kept by
// with_session_token, like the hook). Without one a renewal runs on the
// caller's thread and ends with the caller's stop.
ApiClient with_renewal_spawner(ApiClient client, RenewalSpawner spawn);
// A new token state seeded from the saved token (refresh token by its
// prefix, else access token) and a new refresh lock.
ApiClient with_session_token(ApiClient client, const std::optional<std::string>& saved);
ApiClient with_device_id(ApiClient client, std::string device_id);
// A copy whose requests (and those of its copies) end when `stop` is requested.
ApiClient with_stop_token(ApiClient client, std::stop_token stop);
// A new token state with the login's tokens; expiry 480 s ahead when a
// refresh token came, none otherwise. The hook is not called.
ApiClient set_login_tokens(ApiClient client, std::string access_token, std::optional<std::string> refresh_token);
// Stores a renewal's tokens (expiry now + expiresIn - 60 s, at least now) and
// then tells the hook the new refresh token.
void store_token_pair(const ApiClient& client, const TokenPair& pair);
bool is_logged_in(const ApiClient& client);
// Whether a saved token is a refresh token: it starts with the build's prefix.
bool is_refresh_token(std::string_view saved);

// now + seconds, held below the clock's largest instant.
TimePoint add_seconds_saturating(TimePoint now, uint64_t seconds);

// ---- Requests -----------------------------------------------------------------

// base_url followed directly by the path.
std::string api_url(const ApiClient& client, std::string_view path);
// POST for "POST", DELETE for "DELETE", GET for every other text; the body
// with Content-Type application/json when given; redirects only within the
// service's origin. No authorisation headers yet.
HttpRequest build_api_request(const ApiClient& client, std::string_view method, std::string_view path,
                              const std::optional<JsonBody>& body);
// Adds "Authorization: Bearer <access>" and X-Device-Id (when a device id is
// set) while an access token is held; neither without one.
void authorize_request(const ApiClient& client, HttpRequest& request);
// Sends through the client's HTTP client; a transport failure is Network.
std::expected<HttpResponse, ApiError> send_api_request(const ApiClient& client, const HttpRequest& request);

// Text of a body: invalid UTF-8 replaced by U+FFFD (one per maximal invalid
// sequence).
std::string to_utf8_lossy(std::string_view bytes);
// The first n Unicode scalar values of UTF-8 text (all of it when shorter).
std::string first_chars(std::string_view utf8, size_t n);

// The Server error of a reply outside 200-299 and not 401.
ApiError server_error_of(const HttpResponse& response);

// Reply rules: 401 Unauthorized; 2xx the whole body read as T (a JSON value or
// a record), unreadable -> Network; other statuses Server with the first 300
// characters of the body.
template <class T>
std::expected<T, ApiError> read_json_reply(const HttpResponse& response) {
  if (response.status == 401) return std::unexpected(ApiError::unauthorized());
  if (response.status >= 200 && response.status <= 299) {
    auto value = rec::read_text<T>(response.body);
    if (!value) return std::unexpected(ApiError::network("error decoding response body"));
    return std::move(*value);
  }
  return std::unexpected(server_error_of(response));
}

// Pre-flight of every authorised call: renews an expired session, or tries
// the session upgrade once per token state.
std::expected<void, ApiError> ensure_fresh_session(const ApiClient& client);
// One renewal at a time across all copies; skipped when another task renewed
// while this one waited, or (without force) when the token is still fresh.
//
// The service spends the refresh token it is sent and answers a new pair, so
// a renewal that has been sent is never dropped halfway: it runs to its end
// through the client's renewal spawner, stores the pair (telling the hook) or
// ends the rejected session, and gives back the permit then. The caller's stop
// ends only the caller's waits (for the permit, for the renewal), at once,
// with the stopped transfer's Network error; the renewal itself ends early
// only by the spawner's stop.
std::expected<void, ApiError> api_refresh(const ApiClient& client, bool force);

// The authorised call up to the reply that is read: pre-flight, send, and on
// a 401 with a refresh token one forced renewal and one resend. A path that
// does not start with "/" is refused with Network before anything is sent.
std::expected<HttpResponse, ApiError> api_call_reply(const ApiClient& client, std::string_view method,
                                                     std::string_view path, const std::optional<JsonBody>& body);

template <class T = nlohmann::json>
std::expected<T, ApiError> api_call(const ApiClient& client, std::string_view method, std::string_view path,
                                    const std::optional<JsonBody>& body = std::nullopt) {
  auto reply = api_call_reply(client, method, path, body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return read_json_reply<T>(*reply);
}

// GET "/launcher/me" read as Me.
std::expected<Me, ApiError> api_me(const ApiClient& client);
// POST "/launcher/play" with the play command's body.
std::expected<nlohmann::json, ApiError> play_request(const ApiClient& client, const nlohmann::json& body);

// ---- Downloads ----------------------------------------------------------------

// A location whose first four bytes are "http" is used unchanged; any other
// is appended to the base address.
std::string download_address(const ApiClient& client, std::string_view location);

struct DownloadSink {
  // Called once, after the status and the announced length passed, before any
  // piece of the body (also for an empty body). May be left empty.
  std::function<std::expected<void, ApiError>(std::optional<uint64_t> announced_length)> on_start;
  // Called for each piece; the running total never exceeds the limit.
  std::function<std::expected<void, ApiError>(std::string_view piece)> on_piece;
};

// GET without pre-flight and without authorisation headers, redirects
// followed (at most 10, http and https), with `timeout` in place of the
// client's limit. A status outside 200-299 is Server with an empty body; an
// announced length above `limit`, or a body that grows above it, TooLarge;
// a sink's error is returned as it is; a transport failure Network.
std::expected<void, ApiError> api_download_to(const ApiClient& client, std::string_view location, uint64_t limit,
                                              std::chrono::milliseconds timeout, const DownloadSink& sink);
// The whole body in memory, with a limit of 600 s.
std::expected<std::string, ApiError> api_download(const ApiClient& client, std::string_view location,
                                                  uint64_t limit);

// ---- Device-code login requests (no token, no pre-flight, no resend) --------

std::expected<LoginStart, ApiError> api_auth_start(const ApiClient& client);
// 404 and 410 give LoginExpired; everything else by the reply rules.
std::expected<PollResponse, ApiError> api_auth_poll(const ApiClient& client, std::string_view login_id,
                                                    std::string_view poll_secret, std::string_view device_id);

}  // namespace zorvik
