// A restart manager with scripted answers: it can refuse the session or the
// registration, answer "more data" a given number of times before it answers,
// or fail the list; it records what it was asked.
#pragma once

#include <vector>

#include "platform/file_lockers.h"

namespace zorvik::test {

class FakeRestartManager final : public platform::RestartManager {
 public:
  bool refuse_session = false;
  bool refuse_register = false;
  // How many list calls answer "more data" before the answer below.
  int more_data_times = 0;
  // The count reported as needed with each "more data".
  size_t reported_needed = 0;
  bool fail_list = false;
  std::vector<platform::RmProcessRecord> holders;

  // What it was asked.
  int sessions_started = 0;
  int sessions_ended = 0;
  std::vector<std::filesystem::path> registered;
  int register_calls = 0;
  std::vector<size_t> capacities;

  std::unique_ptr<platform::RmSession> start_session() override;

 private:
  class Session;
};

class FakeRestartManager::Session final : public platform::RmSession {
 public:
  explicit Session(FakeRestartManager& m) : m_(m) {}
  ~Session() override { ++m_.sessions_ended; }

  bool register_files(const std::vector<std::filesystem::path>& files) override {
    ++m_.register_calls;
    m_.registered.insert(m_.registered.end(), files.begin(), files.end());
    return !m_.refuse_register;
  }

  platform::RmListStatus get_list(size_t capacity, std::vector<platform::RmProcessRecord>& records,
                                  size_t& needed) override {
    m_.capacities.push_back(capacity);
    if (m_.more_data_times > 0) {
      --m_.more_data_times;
      needed = m_.reported_needed;
      return platform::RmListStatus::MoreData;
    }
    if (m_.fail_list) return platform::RmListStatus::Failed;
    if (m_.holders.size() > capacity) {
      needed = m_.holders.size();
      return platform::RmListStatus::MoreData;
    }
    records = m_.holders;
    return platform::RmListStatus::Success;
  }

 private:
  FakeRestartManager& m_;
};

inline std::unique_ptr<platform::RmSession> FakeRestartManager::start_session() {
  if (refuse_session) return nullptr;
  ++sessions_started;
  return std::make_unique<Session>(*this);
}

// A record as the restart manager stores it: the name in a 256-unit field.
inline platform::RmProcessRecord rm_record(uint32_t pid, std::u16string name) {
  name.resize(256, u'\0');
  return platform::RmProcessRecord{pid, std::move(name)};
}

}  // namespace zorvik::test
