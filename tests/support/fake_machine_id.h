// A machine identifier with a scripted answer; counts its reads.
#pragma once

#include <atomic>

#include "platform/machine_id.h"

namespace zorvik::test {

// Gives a copy of `answer` at each read, the error Missing unless told otherwise. The count is
// mutable because reading is const, and atomic; `answer` has no lock, so set it between reads.
class FakeMachineId final : public platform::MachineId {
 public:
  explicit FakeMachineId(std::expected<std::string, platform::MachineIdError> answer =
                             std::unexpected(platform::MachineIdError::Missing))
      : answer(std::move(answer)) {}

  std::expected<std::string, platform::MachineIdError> read_machine_id() const override {
    ++reads;
    return answer;
  }

  std::expected<std::string, platform::MachineIdError> answer;
  mutable std::atomic<int> reads{0};
};

}  // namespace zorvik::test
