/*
 * Sends API calls, login requests and downloads through one HTTP client and keeps the session
 * tokens fresh. A call made through api_call_reply first passes ensure_fresh_session, then is
 * built, authorized and sent, and is sent once more after a forced renewal if the answer is 401
 * and a refresh token is held. Copies of a client share one Shared block with the tokens and the
 * renewal queue, so a renewal made through one copy serves the others. Renewals run one at a time
 * and may outlive the caller that asked for them. New token pairs and rejected renewals are
 * reported to the session hook, outside the token mutex.
 */
#include "core/api/client.h"

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <stop_token>

#include "zorvik/build_config.h"

namespace zorvik {

namespace {

// Lifetime assumed by set_login_tokens, which is handed a token pair without one. store_token_pair
// works from the announced expiresIn instead.
constexpr std::chrono::seconds kLoginLifetime{480};
// Subtracted from the announced lifetime, so a token counts as due a minute before it runs out and
// does not expire while a request is on its way.
constexpr std::chrono::seconds kExpiryMargin{60};
// Counted in characters, not bytes: 300 characters of UTF-8 can take up to 1200 bytes.
constexpr size_t kErrorBodyChars = 300;

// Process-wide, so two token states never get the same id, even when clients are made on different
// threads. The hook receives the id along with the token change.
std::atomic<uint64_t> next_token_state_id{1};

// A lock with one permit, handed out in the order it was asked for. A waiter
// whose stop is requested leaves the queue; its turn is skipped.
class RefreshLock {
 public:
  // False when `stop` ended the wait before the permit came.
  bool acquire(const std::stop_token& stop) {
    // Takes the next ticket and sleeps until serving_ reaches it. With tickets 0, 1 and 2 drawn
    // and 0 holding the permit, a stop for ticket 1 puts it into abandoned_; the release by 0
    // moves serving_ to 1, skip_abandoned moves it on to 2, and the third caller wakes. Without
    // the skip, the queue would stall at 1 for good.
    std::unique_lock lock(mutex_);
    uint64_t ticket = next_ticket_++;
    ++waiting_;
    // The predicate decides, not the stop: if the turn has come by the time the stop is noticed,
    // this is still true and the caller owns a permit it must release.
    const bool served = cv_.wait(lock, stop, [&] { return serving_ == ticket; });
    --waiting_;
    if (!served) {
      abandoned_.insert(ticket);
      skip_abandoned();
      lock.unlock();
      cv_.notify_all();
    }
    return served;
  }
  // Must be called exactly once for each successful acquire. A second call would advance serving_
  // past a ticket whose holder is still at work and let two renewals run together; HeldPermit
  // guards against that.
  void release() {
    {
      std::lock_guard lock(mutex_);
      ++serving_;
      skip_abandoned();
    }
    // Wakes all waiters because each one waits for its own ticket; waking a single one could pick
    // a thread whose turn has not come, and the right one would sleep on.
    cv_.notify_all();
  }
  // Counts only callers still queued. The holder of the permit has already been subtracted in
  // acquire.
  size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  void skip_abandoned() {
    while (abandoned_.erase(serving_) != 0) ++serving_;
  }

  mutable std::mutex mutex_;
  // The _any variant is needed for the wait overload that takes a stop token;
  // std::condition_variable has none.
  std::condition_variable_any cv_;
  uint64_t next_ticket_ = 0;
  // The ticket that may hold the permit now. It equals next_ticket_ when the lock is free, so the
  // next caller is served without waiting.
  uint64_t serving_ = 0;
  size_t waiting_ = 0;
  // Tickets given up before their turn. Each is erased when serving_ reaches it, so the set does
  // not grow with the age of the lock.
  std::set<uint64_t> abandoned_;
};

// The permit of one renewal, given back once: by release() where the renewal
// ends, or when the last holder lets go of it without running it.
class HeldPermit {
 public:
  HeldPermit(std::shared_ptr<void> owner, RefreshLock& lock) : owner_(std::move(owner)), lock_(lock) {}
  ~HeldPermit() { release(); }
  void release() {
    // The exchange lets only the first call through. The job releases explicitly, and the
    // destructor runs later on the same object; without the flag that would free the permit twice.
    if (!released_.exchange(true)) lock_.release();
  }
  HeldPermit(const HeldPermit&) = delete;
  HeldPermit& operator=(const HeldPermit&) = delete;

 private:
  std::shared_ptr<void> owner_;  // keeps the lock alive
  // Refers into the object held by owner_, so it must not be used after owner_ is gone. The
  // destructor body runs before the members are destroyed, which keeps the release there valid.
  RefreshLock& lock_;
  std::atomic<bool> released_{false};
};

// The result of a renewal, for whoever still waits for it.
struct RenewalOutcome {
  // Guards result. The job and the waiting caller each hold the outcome through a shared_ptr, so
  // the job can still write here after the caller has left.
  std::mutex mutex;
  std::condition_variable_any cv;
  // Empty until the renewal has ended; the inner expected then says whether it succeeded. The
  // outer optional is what the caller waits on.
  std::optional<std::expected<void, ApiError>> result;
};

// A stop is reported with the Network kind, so only the text tells it apart from a failed
// transfer.
ApiError stopped_error() { return ApiError::network(std::string(kTransferStoppedText)); }

}  // namespace

// The part of a client that its copies have in common. A change of session does not clear it but
// swaps in a new one through renew_state, so work still running for the old session cannot write
// into the new one.
struct ApiClient::Shared {
  const uint64_t id = next_token_state_id.fetch_add(1);
  mutable std::mutex mutex;  // guards `tokens` only; never held while calling out
  TokenState tokens;
  RefreshLock refresh_lock;
};

// Gives the free functions in this namespace access to the client's private members. The setters
// change the client they are given, and the with_ functions call them on their own by-value copy.
struct ApiClientAccess {
  static ApiClient::Shared& shared(const ApiClient& c) { return *c.shared_; }
  static std::shared_ptr<ApiClient::Shared> shared_handle(const ApiClient& c) { return c.shared_; }
  // Null both when no spawner was set and when an empty function was stored, so callers need a
  // single check before calling through it.
  static const RenewalSpawner* spawner(const ApiClient& c) {
    return c.renewal_spawner_ && *c.renewal_spawner_ ? c.renewal_spawner_.get() : nullptr;
  }
  static void set_spawner(ApiClient& c, RenewalSpawner spawn) {
    c.renewal_spawner_ = std::make_shared<const RenewalSpawner>(std::move(spawn));
  }
  static void renew_state(ApiClient& c) { c.shared_ = std::make_shared<ApiClient::Shared>(); }
  static void set_hook(ApiClient& c, SessionHook hook) {
    c.session_hook_ = std::make_shared<const SessionHook>(std::move(hook));
  }
  // Must be called without holding the token mutex: a hook that asks the client for its state
  // would lock it again and deadlock. An empty refresh_token tells the hook that there is none to
  // keep.
  static void call_hook(const ApiClient& c, std::optional<std::string> refresh_token) {
    if (c.session_hook_ && *c.session_hook_) (*c.session_hook_)(SessionTokenChange{std::move(refresh_token), c.shared_->id});
  }
  static ApiClient make(std::string base, std::shared_ptr<HttpClient> http, Clock& clock) {
    ApiClient c;
    c.base_url_ = std::move(base);
    c.http_ = std::move(http);
    c.shared_ = std::make_shared<ApiClient::Shared>();
    c.clock_ = &clock;
    return c;
  }
  static void set_device(ApiClient& c, std::string id) { c.device_id_ = std::move(id); }
  static void set_stop(ApiClient& c, std::stop_token stop) { c.stop_ = std::move(stop); }
};

// ---- Errors -------------------------------------------------------------------

ApiError ApiError::network(std::string message) {
  // Each of these factories sets the kind and just the fields that belong to it; the others keep
  // their defaults. The two formatters below rely on this and read no field foreign to the kind.
  ApiError e;
  e.kind = ApiErrorKind::Network;
  e.message = std::move(message);
  return e;
}
ApiError ApiError::unauthorized() {
  ApiError e;
  e.kind = ApiErrorKind::Unauthorized;
  return e;
}
ApiError ApiError::login_expired() {
  ApiError e;
  e.kind = ApiErrorKind::LoginExpired;
  return e;
}
ApiError ApiError::server(uint16_t status, std::string body) {
  ApiError e;
  e.kind = ApiErrorKind::Server;
  e.status = status;
  e.body = std::move(body);
  return e;
}
ApiError ApiError::io(std::string message) {
  ApiError e;
  e.kind = ApiErrorKind::Io;
  e.message = std::move(message);
  return e;
}
ApiError ApiError::too_large(uint64_t limit) {
  ApiError e;
  e.kind = ApiErrorKind::TooLarge;
  e.limit = limit;
  return e;
}

std::string format_api_error(const ApiError& error) {
  switch (error.kind) {
    case ApiErrorKind::Network:
      return "network error: " + error.message;
    case ApiErrorKind::Unauthorized:
      return "not logged in";
    case ApiErrorKind::LoginExpired:
      return "login expired, please try again";
    case ApiErrorKind::Server:
      return "server error " + std::to_string(error.status) + ": " + error.body;
    case ApiErrorKind::Io:
      return "file error: " + error.message;
    case ApiErrorKind::TooLarge:
      return "download is larger than announced (" + std::to_string(error.limit) + " bytes max)";
  }
  // Reached only for a value outside the listed kinds. The switch has no default, so a compiler
  // can warn when a new kind is not handled.
  return {};
}

// Names the kind and its fields for logs and tests, where format_api_error gives a sentence. A
// limit of 1024 gives TooLarge(1024) here.
std::string debug_api_error(const ApiError& error) {
  auto quoted = [](const std::string& s) {
    std::string out;
    rec::write_string(out, s);
    return out;
  };
  switch (error.kind) {
    case ApiErrorKind::Network:
      return "Network(" + quoted(error.message) + ")";
    case ApiErrorKind::Unauthorized:
      return "Unauthorized";
    case ApiErrorKind::LoginExpired:
      return "LoginExpired";
    case ApiErrorKind::Server:
      return "Server { status: " + std::to_string(error.status) + ", body: " + quoted(error.body) + " }";
    case ApiErrorKind::Io:
      return "Io(" + quoted(error.message) + ")";
    case ApiErrorKind::TooLarge:
      return "TooLarge(" + std::to_string(error.limit) + ")";
  }
  return {};
}

// ---- Text ---------------------------------------------------------------------

std::string to_utf8_lossy(std::string_view s) {
  // U+FFFD, the replacement character, in UTF-8.
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(char(c));
      ++i;
      continue;
    }
    size_t need = 0;
    // Limits for the second byte only; later bytes may be anything from 80 to BF. The narrower
    // limits below reject overlong forms (after E0 and F0), surrogates (after ED) and code points
    // above U+10FFFF (after F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // Stray continuation bytes, C0 and C1, and F5 and above can start no character, so each
      // gives a replacement of its own.
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    size_t got = 0;
    while (got < need && j < n) {
      unsigned char d = static_cast<unsigned char>(s[j]);
      unsigned char l = got == 0 ? lo : 0x80;
      unsigned char h = got == 0 ? hi : 0xBF;
      // The offending byte is not consumed, since it may begin a valid character. E2 82 41 gives
      // one replacement for E2 82, and then the letter A is read normally.
      if (d < l || d > h) break;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(s.substr(i, j - i));
    } else {
      out += kReplacement;  // the maximal invalid prefix counts once
    }
    i = j;
  }
  return out;
}

// Expects valid UTF-8, which server_error_of ensures by running to_utf8_lossy first. Each round
// takes a lead byte and the continuation bytes after it, so a character is never cut: two
// characters of "aéb" are 3 bytes. Shorter text comes back whole.
std::string first_chars(std::string_view utf8, size_t count) {
  size_t i = 0, seen = 0;
  while (i < utf8.size() && seen < count) {
    ++i;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
    ++seen;
  }
  return std::string(utf8.substr(0, i));
}

// ---- Construction and tokens --------------------------------------------------

uint64_t ApiClient::token_state_id() const { return shared_->id; }

// Returns a copy taken under the lock. Another thread may renew the tokens right after, so treat
// it as a snapshot.
TokenState ApiClient::token_state() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->tokens;
}

size_t ApiClient::refresh_waiters() const { return shared_->refresh_lock.waiting(); }

JsonBody::JsonBody(const nlohmann::json& value) { rec::write_json(text, value); }

// Takes text that is already serialized and sends it as it stands; it is not parsed or checked.
JsonBody JsonBody::from_text(std::string text) {
  JsonBody b;
  b.text = std::move(text);
  return b;
}

// Trailing slashes are cut from the base because request paths start with one, and api_url joins
// the two without adding or removing any. The clock is kept by address and must outlive the client
// and its copies.
std::expected<ApiClient, ApiError> new_api_client(std::string_view base_url, Clock& clock) {
  HttpClientOptions options;
  options.user_agent = build::kUserAgent;
  options.timeout = kApiTimeout;
  auto http = HttpClient::create(std::move(options));
  if (!http) return std::unexpected(ApiError::network(http.error().message));
  // Byte-wise trimming of "/" never splits a multi-byte character: no byte of
  // one equals the ASCII slash.
  std::string base(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return ApiClientAccess::make(std::move(base), std::move(*http), clock);
}

ApiClient with_session_hook(ApiClient client, SessionHook hook) {
  ApiClientAccess::set_hook(client, std::move(hook));
  return client;
}

ApiClient with_renewal_spawner(ApiClient client, RenewalSpawner spawn) {
  ApiClientAccess::set_spawner(client, std::move(spawn));
  return client;
}

static_assert(std::string_view(build::kRefreshPrefix).size() == 3,
              "ZORVIK_REFRESH_PREFIX must be three ASCII characters");

// A saved session is one plain string, and this prefix is the only sign of which kind of token it
// holds. Everything without it is treated as an access token.
bool is_refresh_token(std::string_view saved) { return saved.starts_with(build::kRefreshPrefix); }

// Starts a new token state, so clients copied earlier keep their old session. A saved refresh
// token leaves the access token empty, which makes ensure_fresh_session renew before the first
// call. A saved access token has no expiry and leads to one upgrade attempt instead.
ApiClient with_session_token(ApiClient client, const std::optional<std::string>& saved) {
  ApiClientAccess::renew_state(client);
  auto& shared = ApiClientAccess::shared(client);
  std::lock_guard lock(shared.mutex);
  if (saved) {
    if (is_refresh_token(*saved))
      shared.tokens.refresh_token = *saved;
    else
      shared.tokens.access_token = *saved;
  }
  return client;
}

ApiClient with_device_id(ApiClient client, std::string device_id) {
  ApiClientAccess::set_device(client, std::move(device_id));
  return client;
}

// Affects this copy only, while the tokens stay shared. The renewal job uses this to run under its
// own stop token and still store the new pair for everyone.
ApiClient with_stop_token(ApiClient client, std::stop_token stop) {
  ApiClientAccess::set_stop(client, std::move(stop));
  return client;
}

ApiClient set_login_tokens(ApiClient client, std::string access_token, std::optional<std::string> refresh_token) {
  client = with_session_token(std::move(client), std::nullopt);
  auto& shared = ApiClientAccess::shared(client);
  std::lock_guard lock(shared.mutex);
  shared.tokens.access_token = std::move(access_token);
  // Has to come before the move on the next line, which empties the parameter. Without a refresh
  // token no expiry is set, as nothing could be renewed when it passed.
  if (refresh_token) shared.tokens.expires_at = client.clock().now() + kLoginLifetime;
  shared.tokens.refresh_token = std::move(refresh_token);
  return client;
}

TimePoint add_seconds_saturating(TimePoint now, uint64_t seconds) {
  using std::chrono::duration_cast;
  // Keep a year of headroom so that later arithmetic on the instant stays safe.
  const auto headroom = std::chrono::hours(24 * 366);
  // Seconds that can still be added to now with the headroom left over. Zero or less means now is
  // already too close to the end of the clock's range, and it is returned unchanged.
  const auto room = duration_cast<std::chrono::seconds>(TimePoint::max() - now - headroom);
  if (room.count() <= 0) return now;
  // Compared as unsigned before the cast below, so a huge value such as 2^64 - 1 is capped here
  // rather than turning negative.
  if (seconds >= static_cast<uint64_t>(room.count())) return now + room;
  return now + std::chrono::seconds(static_cast<int64_t>(seconds));
}

// Replaces both tokens and the expiry in one locked step, so no reader sees a new token with an
// old expiry.
void store_token_pair(const ApiClient& client, const TokenPair& pair) {
  auto& shared = ApiClientAccess::shared(client);
  {
    std::lock_guard lock(shared.mutex);
    const auto now = client.clock().now();
    shared.tokens.access_token = pair.token;
    shared.tokens.refresh_token = pair.refreshToken;
    // Tested before subtracting, because the unsigned difference would wrap. With a margin of 60,
    // expiresIn 3600 gives now + 3540, while 30 gives now, which makes the token due on the next
    // call.
    shared.tokens.expires_at = pair.expiresIn < uint64_t(kExpiryMargin.count())
                                   ? now
                                   : add_seconds_saturating(now, pair.expiresIn - uint64_t(kExpiryMargin.count()));
  }
  // The lock is already released here, since the hook may call back into the client.
  ApiClientAccess::call_hook(client, pair.refreshToken);
}

// Looks only at whether a token is present. An expired one still counts, and the server is not
// asked.
bool is_logged_in(const ApiClient& client) {
  auto& shared = ApiClientAccess::shared(client);
  std::lock_guard lock(shared.mutex);
  return shared.tokens.access_token.has_value() || shared.tokens.refresh_token.has_value();
}

// ---- Requests -----------------------------------------------------------------

std::string api_url(const ApiClient& client, std::string_view path) { return client.base_url() + std::string(path); }

HttpRequest build_api_request(const ApiClient& client, std::string_view method, std::string_view path,
                              const std::optional<JsonBody>& body) {
  HttpRequest request;
  // Any method other than POST and DELETE is sent as GET, so a new verb has to be added here
  // first.
  request.method = method == "POST" ? "POST" : method == "DELETE" ? "DELETE" : "GET";
  request.url = api_url(client, path);
  // These requests may carry the bearer token or a refresh token, so redirects are limited to the
  // same origin.
  request.redirects = Redirects::SameOrigin;
  if (body) {
    request.body = body->text;
    request.headers.emplace_back("Content-Type", "application/json");
  }
  return request;
}

// Adds nothing at all without an access token; the device id is sent only next to one. The token
// is copied out so that the lock is not held while the headers are built.
void authorize_request(const ApiClient& client, HttpRequest& request) {
  std::optional<std::string> access;
  {
    auto& shared = ApiClientAccess::shared(client);
    std::lock_guard lock(shared.mutex);
    access = shared.tokens.access_token;
  }
  if (!access) return;
  request.headers.emplace_back("Authorization", "Bearer " + *access);
  if (client.device_id()) request.headers.emplace_back("X-Device-Id", *client.device_id());
}

std::expected<HttpResponse, ApiError> send_api_request(const ApiClient& client, const HttpRequest& request) {
  std::expected<HttpResponse, HttpError> reply;
  // A stop token set on the request itself takes precedence. Otherwise the client's is put on a
  // copy, as the caller's request is const.
  if (!request.stop.stop_possible() && client.stop_token().stop_possible()) {
    HttpRequest stoppable = request;
    stoppable.stop = client.stop_token();
    reply = client.http()->send(stoppable);
  } else {
    reply = client.http()->send(request);
  }
  if (!reply) return std::unexpected(ApiError::network(reply.error().message));
  return std::move(*reply);
}

ApiError server_error_of(const HttpResponse& response) {
  return ApiError::server(response.status, first_chars(to_utf8_lossy(response.body), kErrorBodyChars));
}

// ---- Renewal ------------------------------------------------------------------

namespace {

// Sends the renewal and acts on its answer: a new pair is stored (the hook is
// told), a rejection ends the session (the hook is told nothing), any other
// failure leaves the tokens as they were.
std::expected<void, ApiError> renew(const ApiClient& client, const std::string& refresh) {
  auto& shared = ApiClientAccess::shared(client);
  nlohmann::json body = nlohmann::json::object();
  body["deviceId"] = client.device_id() ? nlohmann::json(*client.device_id()) : nlohmann::json(nullptr);
  body["refreshToken"] = refresh;
  // Sent without authorize_request: the refresh token in the body is the credential, and the
  // access token may be missing or expired.
  HttpRequest request = build_api_request(client, "POST", "/launcher/auth/refresh", JsonBody(body));
  auto reply = send_api_request(client, request);
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto pair = read_json_reply<TokenPair>(*reply);
  if (pair) {
    store_token_pair(client, *pair);
    return {};
  }
  // Only a rejection clears the tokens. After a network failure or another server error the
  // refresh token may still be good, and dropping it would force a new login.
  if (pair.error().kind == ApiErrorKind::Unauthorized) {
    {
      std::lock_guard lock(shared.mutex);
      shared.tokens = TokenState{};
    }
    ApiClientAccess::call_hook(client, std::nullopt);
  }
  return std::unexpected(std::move(pair.error()));
}

}  // namespace

// Renews the session unless another caller has just done so. Two calls that both see token A queue
// here; the first stores B, and the second then finds B instead of A and returns without sending.
// This also holds with force, which overrides the expiry check but not this comparison.
std::expected<void, ApiError> api_refresh(const ApiClient& client, bool force) {
  auto& shared = ApiClientAccess::shared(client);
  std::optional<std::string> seen;
  {
    std::lock_guard lock(shared.mutex);
    // Must be read before queueing. Read after the wait, it would always match, and each queued
    // caller would send a renewal of its own.
    seen = shared.tokens.access_token;
  }
  if (!shared.refresh_lock.acquire(client.stop_token())) return std::unexpected(stopped_error());
  // Wrapped right after acquire, so every early return below gives the permit back through the
  // destructor.
  auto permit = std::make_shared<HeldPermit>(ApiClientAccess::shared_handle(client), shared.refresh_lock);

  std::optional<std::string> refresh;
  {
    std::lock_guard lock(shared.mutex);
    const auto& t = shared.tokens;
    bool unchanged = t.access_token == seen;
    bool due = !t.access_token || force || !t.expires_at || client.clock().now() >= *t.expires_at;
    if (!unchanged || !due) return {};
    // Read under the permit, not before the wait, because a renewal that finished meanwhile may
    // have replaced the refresh token.
    refresh = t.refresh_token;
  }
  if (!refresh) return std::unexpected(ApiError::unauthorized());
  if (client.stop_token().stop_requested()) return std::unexpected(stopped_error());  // nothing sent yet

  // From here the renewal is the job's: it keeps the permit until it ends,
  // whether or not this caller still waits for it.
  auto outcome = std::make_shared<RenewalOutcome>();
  // Captures copies and shared pointers only, since it may run on another thread after this
  // function has returned. The client copy points at the same token state.
  RenewalJob job = [client, refresh = std::move(*refresh), permit, outcome](std::stop_token stop) {
    auto result = renew(with_stop_token(client, std::move(stop)), refresh);
    // Released before the result is published and after the tokens are stored, so the next in the
    // queue finds the new token when it compares.
    permit->release();
    {
      std::lock_guard lock(outcome->mutex);
      outcome->result = std::move(result);
    }
    outcome->cv.notify_all();
  };
  // Drops this function's own share, leaving the permit to the job and its copies.
  permit.reset();
  bool started = false;
  if (const RenewalSpawner* spawn = ApiClientAccess::spawner(client)) {
    try {
      (*spawn)(job);
      started = true;
    } catch (...) {  // no thread to be had: the caller runs it after all
    }
  }
  // Runs on the calling thread when there is no spawner or it threw. The outcome is then already
  // set, and the wait below returns at once.
  if (!started) job(client.stop_token());

  std::unique_lock lock(outcome->mutex);
  // A stop ends only this caller's wait. A spawned job goes on and still stores its tokens, so a
  // refresh token the server has already replaced is not lost.
  outcome->cv.wait(lock, client.stop_token(), [&] { return outcome->result.has_value(); });
  if (!outcome->result) return std::unexpected(stopped_error());
  return std::move(*outcome->result);
}

// Run before each call to avoid a predictable 401. With a refresh token it renews when the access
// token is missing, has no known expiry or is due. With only an access token it tries once to
// trade it for a pair. With neither it does nothing.
std::expected<void, ApiError> ensure_fresh_session(const ApiClient& client) {
  auto& shared = ApiClientAccess::shared(client);
  bool renew = false;
  bool upgrade = false;
  {
    // Deciding on the upgrade and marking it tried is one step, so calls that
    // start together in an access-only session send one upgrade between them.
    std::lock_guard lock(shared.mutex);
    auto& t = shared.tokens;
    if (t.refresh_token) {
      renew = !t.access_token || !t.expires_at || client.clock().now() >= *t.expires_at;
    } else if (t.access_token && !t.upgrade_tried) {
      upgrade = true;
      t.upgrade_tried = true;
    }
  }
  if (renew) return api_refresh(client, false);
  if (upgrade) {
    HttpRequest request =
        build_api_request(client, "POST", "/launcher/auth/upgrade", JsonBody(nlohmann::json::object()));
    authorize_request(client, request);
    auto reply = send_api_request(client, request);
    if (reply) {
      auto pair = read_json_reply<TokenPair>(*reply);
      // A failed upgrade is ignored on purpose: the old access token is still in place, and the
      // call goes ahead with it.
      if (pair) store_token_pair(client, *pair);
    }
  }
  return {};
}

// ---- Calls --------------------------------------------------------------------

std::expected<HttpResponse, ApiError> api_call_reply(const ApiClient& client, std::string_view method,
                                                     std::string_view path, const std::optional<JsonBody>& body) {
  // The path is joined to the base address by plain concatenation; anything
  // but an absolute path could move the request (and its token) elsewhere.
  if (!path.starts_with("/")) return std::unexpected(ApiError::network("invalid request path: must start with \"/\""));
  // Ends the call before anything is sent if a needed renewal failed.
  if (auto fresh = ensure_fresh_session(client); !fresh) return std::unexpected(std::move(fresh.error()));

  // Builds the request anew each time, so the second attempt carries the token the renewal has
  // just stored.
  auto send = [&]() {
    HttpRequest request = build_api_request(client, method, path, body);
    authorize_request(client, request);
    return send_api_request(client, request);
  };
  auto reply = send();
  if (!reply) return reply;
  if (reply->status == 401) {
    bool has_refresh = false;
    {
      auto& shared = ApiClientAccess::shared(client);
      std::lock_guard lock(shared.mutex);
      has_refresh = shared.tokens.refresh_token.has_value();
    }
    if (has_refresh) {
      // Forced, because the server refused a token that may not look expired by the local clock.
      // There is one retry only: a second 401 is returned to the caller as the reply.
      if (auto renewed = api_refresh(client, true); !renewed) return std::unexpected(std::move(renewed.error()));
      reply = send();
    }
  }
  return reply;
}

std::expected<Me, ApiError> api_me(const ApiClient& client) {
  return api_call<Me>(client, "GET", "/launcher/me");
}

std::expected<nlohmann::json, ApiError> play_request(const ApiClient& client, const nlohmann::json& body) {
  return api_call<nlohmann::json>(client, "POST", "/launcher/play", JsonBody(body));
}

// ---- Downloads ----------------------------------------------------------------

std::string download_address(const ApiClient& client, std::string_view location) {
  if (location.size() > 3 && location.substr(0, 4) == "http") return std::string(location);
  return api_url(client, location);
}

// Streams a body to the sink and enforces the limit twice, on the announced length and on the
// bytes that arrive. Pieces already passed to the sink are not taken back on failure, so the
// caller must discard a partial result.
std::expected<void, ApiError> api_download_to(const ApiClient& client, std::string_view location, uint64_t limit,
                                              std::chrono::milliseconds timeout, const DownloadSink& sink) {
  HttpRequest request;
  request.method = "GET";
  request.url = download_address(client, location);
  request.timeout = timeout;
  // Redirects may lead to another host here; no token or device header is added to this request.
  request.redirects = Redirects::Follow;
  request.stop = client.stop_token();

  // Set by the callbacks just before they return false to end the transfer, to keep the real
  // reason.
  std::optional<ApiError> failure;
  uint64_t received = 0;
  auto on_head = [&](uint16_t status, const HttpHeaders& headers) {
    if (status < 200 || status > 299) {
      failure = ApiError::server(status, "");
      return false;
    }
    std::optional<uint64_t> announced;
    if (auto text = find_header(headers, "content-length")) {
      uint64_t n = 0;
      auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
      // The whole header must be a number. Text such as "12abc" counts as no announcement, and the
      // limit is then checked on the pieces alone.
      if (ec == std::errc() && end == text->data() + text->size()) announced = n;
    }
    if (announced && *announced > limit) {
      failure = ApiError::too_large(limit);
      return false;
    }
    if (sink.on_start) {
      if (auto ok = sink.on_start(announced); !ok) {
        failure = std::move(ok.error());
        return false;
      }
    }
    return true;
  };
  auto on_chunk = [&](std::string_view piece) {
    // Written as a subtraction because a sum could overflow; received never exceeds limit, so it
    // cannot wrap. With limit 10 and 8 received, a piece of 2 passes and one of 3 fails before it
    // reaches the sink.
    if (piece.size() > limit - received) {
      failure = ApiError::too_large(limit);
      return false;
    }
    if (sink.on_piece) {
      if (auto ok = sink.on_piece(piece); !ok) {
        failure = std::move(ok.error());
        return false;
      }
    }
    received += piece.size();
    return true;
  };
  auto status = client.http()->stream(request, on_head, on_chunk);
  // Checked before the transfer status, so that a refusal by a callback is reported with its own
  // error and not as a network failure.
  if (failure) return std::unexpected(std::move(*failure));
  if (!status) return std::unexpected(ApiError::network(status.error().message));
  return {};
}

// Keeps the whole body in memory, at most limit bytes, and returns nothing of it on failure.
std::expected<std::string, ApiError> api_download(const ApiClient& client, std::string_view location,
                                                  uint64_t limit) {
  std::string bytes;
  DownloadSink sink;
  sink.on_piece = [&](std::string_view piece) -> std::expected<void, ApiError> {
    bytes.append(piece);
    return {};
  };
  auto done = api_download_to(client, location, limit, kDownloadTimeout, sink);
  if (!done) return std::unexpected(std::move(done.error()));
  return bytes;
}

// ---- Device-code login --------------------------------------------------------

std::expected<LoginStart, ApiError> api_auth_start(const ApiClient& client) {
  // Sent without a token or a session check, since a login starts when there may be no session
  // yet.
  HttpRequest request = build_api_request(client, "POST", "/launcher/auth/start", JsonBody(nlohmann::json::object()));
  auto reply = send_api_request(client, request);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return read_json_reply<LoginStart>(*reply);
}

// Asks once and returns the answer; repeating the poll is up to the caller. Tokens in the answer
// are not stored in the client here.
std::expected<PollResponse, ApiError> api_auth_poll(const ApiClient& client, std::string_view login_id,
                                                    std::string_view poll_secret, std::string_view device_id) {
  nlohmann::json body = nlohmann::json::object();
  body["deviceId"] = std::string(device_id);
  body["launcherVersion"] = build::kVersion;
  body["loginId"] = std::string(login_id);
  body["pollSecret"] = std::string(poll_secret);
  body["refresh"] = true;
  HttpRequest request = build_api_request(client, "POST", "/launcher/auth/poll", JsonBody(body));
  auto reply = send_api_request(client, request);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // In this call both statuses mean that the login can no longer be completed, so they are turned
  // into LoginExpired before the general reply handling sees them.
  if (reply->status == 404 || reply->status == 410) return std::unexpected(ApiError::login_expired());
  return read_json_reply<PollResponse>(*reply);
}

}  // namespace zorvik
