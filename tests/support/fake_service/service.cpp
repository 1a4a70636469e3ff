#include "tests/support/fake_service/fake_service.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "core/util/crypto.h"
#include "core/util/json_record.h"
#include "core/util/synced_write.h"
#include "zorvik/build_config.h"

namespace zorvik::fake {

using nlohmann::json;

namespace {
std::map<std::string, AreaInstaller>& registry() {
  static std::map<std::string, AreaInstaller> areas;
  return areas;
}
}  // namespace

AreaRegistrar::AreaRegistrar(const char* name, AreaInstaller install) { registry().emplace(name, install); }
const std::map<std::string, AreaInstaller>& areas() { return registry(); }

namespace {

bool has_json_body(const httplib::Request& request) {
  return request.body.find_first_not_of(" \t\r\n") != std::string::npos;
}

}  // namespace

void install_all(httplib::Server& server, ServiceState& state) {
  // An error status without a body of its own (no route for the path, a
  // body too large, a route that threw) gets the error body.
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    const int status = res.status;
    reply_error(res, status,
                status == 404   ? "not found"
                : status == 405 ? "method not allowed"
                : status == 413 ? "request body too large"
                : status == 414 ? "request address too long"
                : status < 500  ? "bad request"
                                : "internal error");
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_payload_max_length(kMaxBodyBytes);
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    reply_error(res, 500, "internal error");
  });
  for (const auto& [name, install] : registry()) install(server, state);
}

httplib::Server::Handler json_route(BodyHandler handler) {
  return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    const std::expected<json, std::string> body = json_body(req);
    if (!body) return reply_error(res, 400, body.error());
    if (has_json_body(req) && !body->is_object()) return reply_error(res, 400, "the JSON body must be an object");
    handler(req, res, *body);
  };
}

std::expected<json, std::string> json_body(const httplib::Request& request) {
  if (!has_json_body(request)) return nullptr;
  // The launcher's own reader, which refuses a text nested deeper than
  // rec::kMaxTextDepth before it builds the levels past it: copying a value,
  // comparing it or writing it out goes down one call a level, so a deeper
  // one could overrun the stack.
  std::expected<json, std::string> body = rec::parse_text(request.body);
  if (!body) return std::unexpected("invalid JSON body: " + body.error());
  return body;
}

json field(const json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it != body.end() ? *it : json(nullptr);
}

std::string text_field(const json& body, const char* key) {
  if (!body.is_object()) return "";
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

int64_t newest_notification_id(const ServiceState& state) {
  int64_t newest = 0;
  const json all = state.sample("notifications");
  if (all.is_object() && all.contains("notifications") && all["notifications"].is_array())
    for (const json& entry : all["notifications"])
      if (entry.is_object() && entry.contains("id") && entry["id"].is_number_integer())
        newest = std::max(newest, entry["id"].get<int64_t>());
  return newest;
}

// "YYYY-MM-DDTHH:MM:SSZ" of a Unix time by the civil-from-days algorithm, so
// that neither the machine's time zone nor a C library's UTC call is involved.
std::string iso_time(std::time_t time) {
  long days = static_cast<long>(time / 86400);
  long seconds = static_cast<long>(time % 86400);
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  days += 719468;
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const long y = static_cast<long>(yoe) + era * 400 + (m <= 2);
  char text[64];
  std::snprintf(text, sizeof text, "%04ld-%02u-%02uT%02ld:%02ld:%02ldZ", y, m, d, seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

std::string utc_text_from_now(int64_t seconds) {
  return iso_time(std::time(nullptr) + static_cast<std::time_t>(seconds));
}

namespace {

// "now", "now+2d", "now-1d6h": the offset in seconds; none for other text.
// Each sign applies to the steps after it up to the next sign.
std::optional<int64_t> relative_time(const std::string& text) {
  if (!text.starts_with("now") || text.size() > 64) return std::nullopt;
  int64_t seconds = 0;
  int64_t sign = 0;  // none yet: a step needs a sign before it
  size_t i = 3;
  while (i < text.size()) {
    if (text[i] == '+' || text[i] == '-') {
      sign = text[i] == '-' ? -1 : 1;
      ++i;
    }
    size_t digits = 0;
    int64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 6) {
      n = n * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    if (sign == 0 || digits == 0 || i >= text.size()) return std::nullopt;
    const char unit = text[i++];
    const int64_t scale = unit == 'd' ? 86400 : unit == 'h' ? 3600 : unit == 'm' ? 60 : unit == 's' ? 1 : 0;
    if (scale == 0) return std::nullopt;
    seconds += sign * n * scale;
  }
  return seconds;
}

void fill_times(json& value) {
  if (value.is_string()) {
    if (auto offset = relative_time(value.get_ref<const std::string&>())) value = utc_text_from_now(*offset);
  } else if (value.is_structured()) {
    for (auto& item : value) fill_times(item);
  }
}

std::string digest(const std::string& token) { return sha256_hex(token); }

// 16 hex digits from the system's random source.
std::string random_hex() {
  std::random_device source;
  std::uniform_int_distribution<uint64_t> any;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(any(source)));
  return text;
}

}  // namespace

json ServiceState::sample(const std::string& name) const {
  std::ifstream in(data_dir_ / (name + ".json"), std::ios::binary);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  json value = json::parse(text.str(), nullptr, false);
  if (value.is_discarded()) return nullptr;
  fill_times(value);
  return value;
}

namespace {

// Where a damaged sessions file is moved: beside it, named by the UTC time
// (without colons, which Windows refuses in names), a first free name. The
// error of the first name that cannot be looked up (too long a name, a
// folder that may not be searched): a longer name would meet it again.
std::expected<std::filesystem::path, std::error_code> damaged_name(const std::filesystem::path& file) {
  std::string stamp = iso_time(std::time(nullptr));
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  std::filesystem::path aside = file;
  aside += ".damaged-" + stamp;
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(aside, ec); ++n) {
    aside = file;
    aside += ".damaged-" + stamp + "-" + std::to_string(n);
  }
  if (ec) return std::unexpected(ec);
  return aside;
}

// The sessions of a file's text; nullopt when it is not a sessions file.
struct KeptSessions {
  std::set<std::string> access;
  std::map<std::string, std::string> refresh;
  int64_t next = 1;
};
std::optional<KeptSessions> read_sessions(const std::string& text) {
  const json kept = json::parse(text, nullptr, false);
  if (!kept.is_object() || !kept.contains("next") || !kept.contains("access") || !kept["access"].is_array() ||
      !kept.contains("refresh") || !kept["refresh"].is_object())
    return std::nullopt;
  // The next number is a whole number that JSON holds exactly and that
  // leaves room to count on; anything else (negative, a fraction, text, one
  // too large) is damage.
  const json& next = kept["next"];
  if (!next.is_number_unsigned() || next.get<uint64_t>() > kMaxSessionNumber) return std::nullopt;
  KeptSessions out;
  out.next = static_cast<int64_t>(next.get<uint64_t>());
  for (const json& a : kept["access"]) {
    if (!a.is_string()) return std::nullopt;
    out.access.insert(a.get<std::string>());
  }
  for (const auto& [r, a] : kept["refresh"].items()) {
    if (!a.is_string()) return std::nullopt;
    out.refresh[r] = a.get<std::string>();
  }
  return out;
}

}  // namespace

bool ServiceState::keep_sessions_in(const std::filesystem::path& file, std::string* problem) {
  std::lock_guard lock(mutex_);
  sessions_file_ = file;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) return true;  // nothing kept yet
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  std::optional<KeptSessions> kept;
  if (in) kept = read_sessions(text.str());
  if (kept) {
    access_ = std::move(kept->access);
    refresh_ = std::move(kept->refresh);
    next_ = std::max(next_, kept->next);
    return true;
  }
  std::string why = file.string() + (in ? ": not a sessions file" : ": cannot be read");
  const std::expected<std::filesystem::path, std::error_code> aside = damaged_name(file);
  if (aside) std::filesystem::rename(file, *aside, ec);
  if (!aside || ec) {
    // Left where it is, and never written over: the sessions live in memory.
    sessions_file_.reset();
    why += "; it could not be moved aside (" + (aside ? ec : aside.error()).message() +
           "), so this run keeps its sessions in memory only";
  } else {
    why += "; it was moved aside as " + aside->string();
  }
  if (problem) *problem = why;
  return false;
}

void ServiceState::save_sessions_locked() const {
  if (!sessions_file_) return;
  json kept = {{"next", next_}, {"access", access_}, {"refresh", refresh_}};
  const std::string text = kept.dump(2) + "\n";
  std::error_code ec;
  if (sessions_file_->has_parent_path()) std::filesystem::create_directories(sessions_file_->parent_path(), ec);
  // Owner-only, written whole and synced before it replaces the old file, so
  // that a stop in between leaves the old sessions or the new, never half.
  // The new file is named by a digest of the file's name, in its folder:
  // the name and a suffix would not fit where the name is near the longest a
  // folder takes.
  const std::filesystem::path staged =
      sessions_file_->parent_path() / (".sessions-" + sha256_hex(sessions_file_->filename().string()).substr(0, 16));
  std::expected<void, std::error_code> written = replace_file_synced(staged, text, 0600);
  if (written) written = rename_durably(staged, *sessions_file_);
  if (!written) std::filesystem::remove(staged, ec);
  if (!written)
    std::fprintf(stderr, "zorvik-fake-service: cannot write %s: %s\n", sessions_file_->string().c_str(),
                 written.error().message().c_str());
}

int64_t ServiceState::take_number_locked() {
  const int64_t n = next_;
  next_ = n >= static_cast<int64_t>(kMaxSessionNumber) ? 1 : n + 1;
  return n;
}

std::pair<std::string, std::string> ServiceState::issue_session() {
  std::lock_guard lock(mutex_);
  const int64_t n = take_number_locked();
  const std::string tail = std::to_string(n) + "-" + random_hex();
  std::string access = "fake-access-" + tail;
  std::string refresh = std::string(build::kRefreshPrefix) + "fake-refresh-" + tail;
  access_.insert(digest(access));
  refresh_[digest(refresh)] = digest(access);
  save_sessions_locked();
  return {access, refresh};
}

std::optional<std::string> ServiceState::bearer_of(const httplib::Request& request) const {
  const std::string header = request.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (header.rfind(prefix, 0) != 0) return std::nullopt;
  std::string token = header.substr(prefix.size());
  std::lock_guard lock(mutex_);
  if (!access_.contains(digest(token))) return std::nullopt;
  return token;
}

bool ServiceState::refresh(const std::string& refresh_token, std::pair<std::string, std::string>& renewed) {
  bool live = false;
  {
    std::lock_guard lock(mutex_);
    auto it = refresh_.find(digest(refresh_token));
    live = it != refresh_.end();
    if (live) {
      access_.erase(it->second);
      refresh_.erase(it);
      save_sessions_locked();
    }
  }
  if (live) renewed = issue_session();
  {
    std::lock_guard lock(mutex_);
    renewals_.push_back(refresh_token);
  }
  changed_.notify_all();
  return live;
}

std::vector<std::string> ServiceState::renewal_tokens() const {
  std::lock_guard lock(mutex_);
  return renewals_;
}

bool ServiceState::wait_renewals(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return renewals_.size() >= count; });
}

void ServiceState::hold_renewals() {
  std::lock_guard lock(mutex_);
  renewals_held_ = true;
}

void ServiceState::release_renewals() {
  {
    std::lock_guard lock(mutex_);
    renewals_held_ = false;
  }
  changed_.notify_all();
}

void ServiceState::wait_while_renewals_held() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !renewals_held_; });
}

void ServiceState::end_session(const std::string& access_token) {
  std::lock_guard lock(mutex_);
  const std::string d = digest(access_token);
  access_.erase(d);
  std::erase_if(refresh_, [&](const auto& entry) { return entry.second == d; });
  save_sessions_locked();
}

ServiceState::LoginAttempt ServiceState::start_login() {
  std::lock_guard lock(mutex_);
  LoginAttempt attempt{"login-" + std::to_string(take_number_locked()), random_hex() + random_hex()};
  logins_[attempt.id] = Login{attempt.poll_secret, 0};
  return attempt;
}

std::string ServiceState::poll_login(const std::string& login_id, const std::string& poll_secret) {
  std::lock_guard lock(mutex_);
  auto it = logins_.find(login_id);
  if (it == logins_.end()) return "expired";
  if (poll_secret != it->second.secret) return "refused";
  if (++it->second.polls < approve_at_poll) return "pending";
  logins_.erase(it);
  return "approved";
}

void reply_json(httplib::Response& response, const json& value, int status) {
  response.status = status;
  // Texts the service quotes back (a parse error names the bytes it met)
  // need not be UTF-8: written with the replacement character.
  response.set_content(value.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void reply_error(httplib::Response& response, int status, const std::string& text) {
  reply_json(response, json{{"error", text}}, status);
}

bool require_session(ServiceState& state, const httplib::Request& request, httplib::Response& response) {
  if (state.bearer_of(request)) return true;
  reply_error(response, 401, "unauthorized");
  return false;
}

}  // namespace zorvik::fake
