// Scripted driver list.
#pragma once

#include "platform/drivers.h"

namespace zorvik::test {

// Answers `names` as it stands at each call and counts the calls; there is no locking.
class FakeDriverLister final : public platform::DriverLister {
 public:
  std::vector<std::string> list_loaded_drivers() override {
    ++calls;
    return names;
  }
  std::vector<std::string> names;
  int calls = 0;
};

}  // namespace zorvik::test
