/*
 * Checks which verdict a heartbeat reply gives for a game key. The game's own entry wins if there
 * is one; without it scum takes the overall verdict, while another key is refused with the overall
 * reasons even if the reply as a whole allows.
 */
#include "app/play_access.h"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

// The overall reasons are set even when allowed is true, so the reasons of a result show its
// source: the entries used here carry either none or "mods".
HeartbeatResponse reply_with(bool allowed, std::map<std::string, GameAccess> games) {
  HeartbeatResponse reply;
  reply.allowed = allowed;
  reply.reasons = {"ban", "vpn"};
  reply.games = std::move(games);
  return reply;
}

TEST(GameAccess, VerdictByKeyTable) {
  const GameAccess isle_ok{.allowed = true, .reasons = {}};
  const GameAccess scum_no{.allowed = false, .reasons = {"mods"}};
  struct Case {
    const char* name;
    HeartbeatResponse reply;
    std::string key;
    GameAccess expected;
  };
  // Has to match the reasons reply_with puts in.
  const std::vector<std::string> overall{"ban", "vpn"};
  const Case cases[] = {
      {"scum without entry takes the overall verdict", reply_with(true, {}), "scum", {true, overall}},
      {"scum without entry, overall refused", reply_with(false, {}), "scum", {false, overall}},
      {"other key without entry is refused with overall reasons", reply_with(true, {}), "theisle", {false, overall}},
      {"entry wins for another game", reply_with(false, {{"theisle", isle_ok}}), "theisle", isle_ok},
      {"entry wins over overall allowed for scum", reply_with(true, {{"scum", scum_no}}), "scum", scum_no},
      {"keys compare exactly", reply_with(true, {{"theisle", isle_ok}}), "TheIsle", {false, overall}},
      {"entry of another game is not used", reply_with(true, {{"theisle", isle_ok}}), "scum", {true, overall}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(game_access(c.reply, c.key), c.expected);
  }
}

}  // namespace
}  // namespace zorvik
