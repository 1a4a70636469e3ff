// The games a policy offers.
#pragma once

#include <vector>

#include "core/api/policy_records.h"

namespace zorvik {

// The policy's game list when it is not empty; otherwise one "scum" entry
// built from the policy's single game record (no connect address).
std::vector<GameEntry> policy_games(const Policy& policy);

}  // namespace zorvik
