// A process table whose refreshes take the scripted list.
#pragma once

#include <vector>

#include "platform/processes.h"

namespace zorvik::test {

class FakeProcessTable final : public platform::ProcessTable {
 public:
  explicit FakeProcessTable(std::vector<platform::ProcessEntry> next = {}) : next(std::move(next)) {}

  void refresh() override {
    ++refreshes;
    table_ = next;
  }
  const std::vector<platform::ProcessEntry>& processes() const override { return table_; }

  // What the next refresh finds.
  std::vector<platform::ProcessEntry> next;
  int refreshes = 0;

 private:
  std::vector<platform::ProcessEntry> table_;
};

}  // namespace zorvik::test
