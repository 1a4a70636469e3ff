// What the fake service answers the launcher is what the launcher reads: each
// sample reply of its data folder through the record that reads it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/api/heartbeat_records.h"
#include "core/api/policy_records.h"
#include "core/api/records.h"
#include "core/util/json_record.h"

namespace zorvik {
namespace {

std::string sample(const std::string& name) {
  std::ifstream in(std::string(ZORVIK_FAKE_SERVICE_DATA) + "/" + name + ".json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FakeServiceData, ReadsAsTheLaunchersRecords) {
  auto me = rec::read_text<Me>(sample("me"));
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(me->user.discordId, "412345678901234567");
  EXPECT_TRUE(me->status.allowed);

  auto policy = rec::read_text<Policy>(sample("policy"));
  ASSERT_TRUE(policy) << policy.error();
  ASSERT_EQ(policy->games.size(), 2u);
  EXPECT_EQ(policy->games[1].key, "theisle");
  EXPECT_EQ(policy->features, Features::all_on());

  auto heartbeat = rec::read_text<HeartbeatResponse>(sample("heartbeat"));
  ASSERT_TRUE(heartbeat) << heartbeat.error();
  EXPECT_TRUE(heartbeat->allowed);
  EXPECT_EQ(heartbeat->policyVersion, policy->version);
  // Both games of the policy have the account's status and a verdict that
  // lets the sample member play.
  for (const GameEntry& game : policy->games) {
    SCOPED_TRACE(game.key);
    EXPECT_TRUE(me->games.contains(game.key));
    ASSERT_TRUE(heartbeat->games.contains(game.key));
    EXPECT_TRUE(heartbeat->games.at(game.key).allowed);
    EXPECT_TRUE(game.connect.has_value());
  }

  for (const char* name : {"games", "server-status", "season", "features", "rules", "tips", "notifications",
                           "clan-map", "queue", "spawn-code", "phone", "radio", "voice", "mods"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(nlohmann::json::accept(sample(name)));
  }
  auto games = nlohmann::json::parse(sample("games"));
  EXPECT_EQ(games["games"][0]["key"], "scum");
}

}  // namespace
}  // namespace zorvik
