/*
 * Turns a policy into the list of games on offer; its caller gets its own copies, so editing them
 * leaves the policy untouched.
 */
#include "core/api/policy_games.h"

namespace zorvik {

std::vector<GameEntry> policy_games(const Policy& policy) {
  if (!policy.games.empty()) return policy.games;
  GameEntry entry;
  entry.key = "scum";
  entry.name = policy.game.name;
  entry.steamAppId = policy.game.steamAppId;
  entry.processName = policy.game.processName;
  entry.installDirName = policy.game.installDirName;
  return {entry};
}

}  // namespace zorvik
