// The fake community service: the paths of the launcher's service with sample
// data, on a real HTTP server. It runs as the program zorvik-fake-service
// (127.0.0.1:24780 unless told otherwise) for the development launcher and the
// end-to-end tests.
//
// Each area of the service is one file here that registers its routes with
// ZORVIK_FAKE_SERVICE_AREA(name) { ... }; the program is built from every file
// of the folder, so adding an area (mods, play, ...) touches no other file.
// Sample replies are JSON files under data/, read when a request comes.
// The program serves on the Server of server.h, which reads the connections
// itself (its port alone, a time for each request, bodies over the limit
// dropped whatever their framing).
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace zorvik::fake {

// The development service's port: below every system's range of outgoing
// ports (Linux 32768-60999, Windows 49152-65535), so that no connection any
// program opened, or closed less than a minute ago, holds it when the
// service starts. The `dev` preset and scripts/run name it too.
inline constexpr int kDevelopmentPort = 24780;

// The largest request body the service reads (a larger one gets 413 and the
// error body): far more than any of the launcher's bodies, which hold a few
// kilobytes.
inline constexpr size_t kMaxBodyBytes = size_t{1} << 20;

// The largest `next` a sessions file may hold: 2^53, the whole numbers every
// JSON reader keeps exactly, far from where counting on would overflow. It is
// the largest number a session or login gets too: the count goes round to 1
// after it, so that the file never holds a `next` its reading refuses.
inline constexpr uint64_t kMaxSessionNumber = uint64_t{1} << 53;

// What the areas share: the sample data and the sessions handed out.
class ServiceState {
 public:
  explicit ServiceState(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  // The sample reply data/<name>.json; null when the file is missing or not JSON.
  // A string "now", or "now" followed by steps such as "+2d", "-3h", "+30m"
  // or "+15s" ("now+1d6h"), anywhere in it becomes that moment as UTC text
  // (2026-12-17T18:00:00Z), so that times in the samples stay near today.
  nlohmann::json sample(const std::string& name) const;
  // The folder of the sample data (data/ unless told otherwise).
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // Keeps the sessions in `file` from now on: the ones it holds are taken in
  // (a missing file holds none) and every change is written back, to a
  // temporary file first and renamed over it. The file holds digests of the
  // tokens, never the tokens. Without it the sessions live in memory only.
  // A file that exists and cannot be read as sessions is damaged: it is moved
  // aside, beside it as <file>.damaged-<UTC time>, so that what it held is
  // kept, and the service starts without sessions; when it cannot be moved,
  // the sessions live in memory only and the file is left as it is. False,
  // with a reason and where the file went in `problem`, for a damaged file.
  bool keep_sessions_in(const std::filesystem::path& file, std::string* problem = nullptr);

  // A new session: its access token and refresh token.
  std::pair<std::string, std::string> issue_session();
  // The access token the request carries when it is a live one.
  std::optional<std::string> bearer_of(const httplib::Request& request) const;
  // Spends the refresh token and issues a new pair; false for a token that is
  // not live. Every token it is asked about is recorded.
  bool refresh(const std::string& refresh_token, std::pair<std::string, std::string>& renewed);
  void end_session(const std::string& access_token);

  // The refresh tokens that renewals sent, in order of arrival.
  std::vector<std::string> renewal_tokens() const;
  // Waits (at most `limit`) until `count` renewals have arrived and spent
  // their tokens.
  bool wait_renewals(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // While held, a renewal's reply waits (its token already spent, its new
  // pair issued) until the hold is released.
  void hold_renewals();
  void release_renewals();
  void wait_while_renewals_held() const;

  // Device-code logins: approved at the given poll of an attempt.
  int approve_at_poll = 2;
  struct LoginAttempt {
    std::string id;
    std::string poll_secret;  // random; every poll of the attempt must carry it
  };
  LoginAttempt start_login();
  // "pending", "approved" (once), "expired" for an unknown attempt, or
  // "refused" for a known one polled without its secret (not counted as a
  // poll: the attempt goes on for the launcher that holds the secret).
  std::string poll_login(const std::string& login_id, const std::string& poll_secret);

  std::string base_url;  // "http://127.0.0.1:<port>", for the addresses it hands out

  // The launcher release the update check offers (none: up to date), signed
  // with the development key; see update_routes.cpp.
  struct UpdateRelease {
    std::string version;
    std::string image;                // the full executable
    std::optional<std::string> patch;  // a delta patch file, offered beside it
    bool spoil_patch_digest = false;  // announce a wrong digest for the patch
    bool mandatory = false;
  };
  std::optional<UpdateRelease> update_release;

 private:
  // Writes the sessions to the sessions file, if there is one; under mutex_.
  void save_sessions_locked() const;
  // The number of the next session or login, counted on; under mutex_.
  int64_t take_number_locked();

  std::filesystem::path data_dir_;
  std::optional<std::filesystem::path> sessions_file_;
  mutable std::mutex mutex_;
  // Tokens are held by their SHA-256 digests.
  std::set<std::string> access_;
  std::map<std::string, std::string> refresh_;  // refresh token -> access token
  struct Login {
    std::string secret;
    int polls = 0;
  };
  std::map<std::string, Login> logins_;  // by loginId
  // The number of the next session or login.
  int64_t next_ = 1;
  std::vector<std::string> renewals_;
  bool renewals_held_ = false;
  mutable std::condition_variable changed_;
};

void reply_json(httplib::Response& response, const nlohmann::json& value, int status = 200);
// The error body the service sends: {"error": text}.
void reply_error(httplib::Response& response, int status, const std::string& text);
// The request's JSON body: null when there is none; the text of the 400 to
// answer when rec::parse_text refuses it (not JSON, nested deeper than
// rec::kMaxTextDepth).
std::expected<nlohmann::json, std::string> json_body(const httplib::Request& request);
// A route that answers a body that json_body refuses, or JSON but not an
// object, with 400 and the error body, and otherwise hands the parsed object
// (null when there is no body) to `handler`.
using BodyHandler = std::function<void(const httplib::Request&, httplib::Response&, const nlohmann::json& body)>;
httplib::Server::Handler json_route(BodyHandler handler);
// The member `key` of an object body; null when there is none or the body is
// not an object.
nlohmann::json field(const nlohmann::json& body, const char* key);
// The string member `key` of an object body; empty for anything else.
std::string text_field(const nlohmann::json& body, const char* key);
// The id of the newest entry of the notification samples; 0 for none.
int64_t newest_notification_id(const ServiceState& state);
// The UTC moment `seconds` from now as the service writes times.
std::string utc_text_from_now(int64_t seconds);
// Answers 401 and returns false unless the request carries a live session.
bool require_session(ServiceState& state, const httplib::Request& request, httplib::Response& response);

using AreaInstaller = void (*)(httplib::Server&, ServiceState&);
struct AreaRegistrar {
  AreaRegistrar(const char* name, AreaInstaller install);
};
// The areas registered in this program, by name.
const std::map<std::string, AreaInstaller>& areas();
// Every area's routes on `server`, and the answers of the service itself: a
// path no area serves gets 404, a body larger than kMaxBodyBytes 413, a route
// that fails 500, each with the error body.
void install_all(httplib::Server& server, ServiceState& state);

}  // namespace zorvik::fake

#define ZORVIK_FAKE_SERVICE_AREA(name)                                                        \
  static void install_##name(httplib::Server& server, ::zorvik::fake::ServiceState& state); \
  static const ::zorvik::fake::AreaRegistrar registrar_##name(#name, install_##name);        \
  static void install_##name([[maybe_unused]] httplib::Server& server,                       \
                             [[maybe_unused]] ::zorvik::fake::ServiceState& state)
