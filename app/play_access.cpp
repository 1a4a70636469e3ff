/*
 * Picks one game's verdict out of a heartbeat reply; a per-game entry overrides the overall one.
 */
#include "app/play_access.h"

namespace zorvik {

GameAccess game_access(const HeartbeatResponse& reply, std::string_view game_key) {
  if (auto it = reply.games.find(std::string(game_key)); it != reply.games.end()) return it->second;
  return GameAccess{.allowed = game_key == "scum" && reply.allowed, .reasons = reply.reasons};
}

}  // namespace zorvik
