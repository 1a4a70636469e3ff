// The access verdict of one game from the last heartbeat reply.
#pragma once

#include <string_view>

#include "core/api/heartbeat_records.h"

namespace zorvik {

// The reply's own entry for the key when it has one (keys compared exactly);
// otherwise the reply's overall `allowed` for "scum" and false for any other
// key, with the reply's overall reasons.
GameAccess game_access(const HeartbeatResponse& reply, std::string_view game_key);

}  // namespace zorvik
