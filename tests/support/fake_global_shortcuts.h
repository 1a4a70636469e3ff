// A global-shortcut service for tests: keeps the registered identifiers,
// records every call, and fails the registrations and releases it is told to.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/global_shortcuts.h"

namespace zorvik::test {

class FakeGlobalShortcuts final : public platform::GlobalShortcuts {
 public:
  // The identifier of a shortcut text (which must parse).
  static uint32_t id_of(std::string_view text) { return platform::parse_shortcut(text).value().id; }

  std::expected<void, std::string> unregister_all() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("unregister_all");
    if (!unregister_all_error.empty()) return std::unexpected(unregister_all_error);
    registered_.clear();
    return {};
  }
  std::expected<void, std::string> register_shortcut(const platform::Shortcut& s) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("register " + std::to_string(s.id));
    if (auto it = refuse.find(s.id); it != refuse.end()) return std::unexpected(it->second);
    if (!registered_.insert(s.id).second) return std::unexpected(std::string("HotKey already registered"));
    return {};
  }
  std::expected<void, std::string> unregister_shortcut(const platform::Shortcut& s) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("unregister " + std::to_string(s.id));
    registered_.erase(s.id);
    return {};
  }

  std::set<uint32_t> registered() const {
    std::lock_guard lock(mutex_);
    return registered_;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  // Set before use: registrations of these identifiers fail with the text.
  std::map<uint32_t, std::string> refuse;
  std::string unregister_all_error;

 private:
  mutable std::mutex mutex_;
  std::set<uint32_t> registered_;
  std::vector<std::string> calls_;
};

}  // namespace zorvik::test
