// A link opener that records what it was asked to open and answers the
// scripted failure, if any. Safe to use from several threads.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/link_opener.h"

namespace zorvik::test {

class FakeLinkOpener final : public platform::LinkOpener {
 public:
  std::expected<void, std::string> open_link(std::string_view target) override {
    std::lock_guard lock(mutex_);
    targets_.emplace_back(target);
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

  // Every later open fails with `text` (nullopt: succeeds again). A failed
  // open is recorded too.
  void fail_with(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::optional<std::string> failure_;
};

}  // namespace zorvik::test
