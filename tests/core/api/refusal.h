#pragma once

#include <string>

namespace zorvik::test {

// A record text that its parser must refuse, and the error it must give.
struct Refusal {
  std::string input;
  std::string error;
};

}  // namespace zorvik::test
