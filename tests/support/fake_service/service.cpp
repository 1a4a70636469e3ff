#include "tests/support/fake_service/fake_service.h"

#include <fstream>
#include <sstream>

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

void install_all(httplib::Server& server, ServiceState& state) {
  for (const auto& [name, install] : registry()) install(server, state);
}

json ServiceState::sample(const std::string& name) const {
  std::ifstream in(data_dir_ / (name + ".json"), std::ios::binary);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  json value = json::parse(text.str(), nullptr, false);
  return value.is_discarded() ? json(nullptr) : value;
}

std::pair<std::string, std::string> ServiceState::issue_session() {
  std::lock_guard lock(mutex_);
  const int n = next_++;
  std::string access = "fake-access-" + std::to_string(n);
  std::string refresh = std::string(build::kRefreshPrefix) + "fake-refresh-" + std::to_string(n);
  access_.insert(access);
  refresh_[refresh] = access;
  return {access, refresh};
}

std::optional<std::string> ServiceState::bearer_of(const httplib::Request& request) const {
  const std::string header = request.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (header.rfind(prefix, 0) != 0) return std::nullopt;
  std::string token = header.substr(prefix.size());
  std::lock_guard lock(mutex_);
  if (!access_.contains(token)) return std::nullopt;
  return token;
}

bool ServiceState::refresh(const std::string& refresh_token, std::pair<std::string, std::string>& renewed) {
  bool live = false;
  {
    std::lock_guard lock(mutex_);
    auto it = refresh_.find(refresh_token);
    live = it != refresh_.end();
    if (live) {
      access_.erase(it->second);
      refresh_.erase(it);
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
  access_.erase(access_token);
  std::erase_if(refresh_, [&](const auto& entry) { return entry.second == access_token; });
}

std::string ServiceState::start_login() {
  std::lock_guard lock(mutex_);
  std::string id = "login-" + std::to_string(next_++);
  logins_[id] = 0;
  return id;
}

std::string ServiceState::poll_login(const std::string& login_id) {
  std::lock_guard lock(mutex_);
  auto it = logins_.find(login_id);
  if (it == logins_.end()) return "expired";
  if (++it->second < approve_at_poll) return "pending";
  logins_.erase(it);
  return "approved";
}

void reply_json(httplib::Response& response, const json& value, int status) {
  response.status = status;
  response.set_content(value.dump(), "application/json");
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
