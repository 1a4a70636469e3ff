// A script runner that records each run and answers scripted output.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/script_runner.h"

namespace zorvik::test {

class FakeScriptRunner final : public platform::ScriptRunner {
 public:
  struct Run {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::chrono::nanoseconds limit{};
  };

  std::optional<std::string> run_captured(const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments,
                                          std::chrono::nanoseconds limit) override {
    std::lock_guard lock(mutex);
    runs.push_back(Run{program, arguments, limit});
    return output;
  }

  std::size_t run_count() {
    std::lock_guard lock(mutex);
    return runs.size();
  }

  std::mutex mutex;
  // What every run answers (none: not started or over its limit).
  std::optional<std::string> output;
  std::vector<Run> runs;
};

}  // namespace zorvik::test
