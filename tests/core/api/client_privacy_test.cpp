// Accepted privacy versions per account, and the games a policy offers.
#include <gtest/gtest.h>

#include <string>

#include "core/api/policy_games.h"
#include "core/api/privacy.h"

namespace zorvik {
namespace {

using nlohmann::json;

// Checks two JSON helpers and the game list made from a policy by plain calls, with no server or
// client. The first table pins reading: the key must match exactly, anything but a whole number of
// zero or more reads as 0, and 5000000000 is capped at 4294967295. The second pins writing, and
// the last test the choice between a policy's list and its single game.
TEST(PrivacyAcceptedTest, VersionForAnAccount) {
  struct Case {
    const char* value;
    const char* account;
    uint32_t want;
  };
  const Case cases[] = {
      {R"({"123":7})", "123", 7},
      {R"({"123":7})", "456", 0},
      {R"({"123":"7"})", "123", 0},
      {R"({"123":-1})", "123", 0},
      {R"({"123":2.5})", "123", 0},
      {R"({"123":5000000000})", "123", 4294967295u},
      {R"({"123":null})", "123", 0},
      {R"([7])", "123", 0},
      {"null", "123", 0},
      {R"({"ABC":3})", "abc", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(privacy_accepted_version(json::parse(c.value), c.account), c.want) << c.value;
}

// The larger of the stored and the given version wins: 7 with 5 stays 7, 7 with 9 becomes 9. A
// stored value that cannot be read counts as 0, and a root that is not an object is replaced by
// one.
TEST(PrivacyAcceptedTest, SetNeverLowersAndKeepsOtherAccounts) {
  struct Case {
    const char* before;
    uint32_t version;
    const char* after;
  };
  const Case cases[] = {
      {R"({"123":7})", 5, R"({"123":7})"},
      {R"({"123":7})", 9, R"({"123":9})"},
      {R"({"123":"x","9":1})", 2, R"({"123":2,"9":1})"},
      {R"({"123":-4})", 2, R"({"123":2})"},
      {R"({"123":1.5})", 2, R"({"123":2})"},
      {R"({"123":99999999999})", 1, R"({"123":4294967295})"},
      {"null", 0, R"({"123":0})"},
      {R"([1,2])", 3, R"({"123":3})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(set_privacy_accepted(json::parse(c.before), "123", c.version), json::parse(c.after)) << c.before;
}

TEST(PolicyGamesTest, EmptyListStandsInWithTheSingleGame) {
  Policy policy;
  policy.game = GamePolicy{"SCUM", 513710, "SCUM.exe", "SCUM"};
  auto games = policy_games(policy);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0], (GameEntry{"scum", "SCUM", 513710, "SCUM.exe", "SCUM", std::nullopt}));

  // Once the list has an entry, the single game set above is ignored.
  policy.games = {GameEntry{"theisle", "The Isle", 376210, "TheIsleClient-Win64-Shipping.exe", "TheIsle", "1.2.3.4:7777"}};
  games = policy_games(policy);
  ASSERT_EQ(games.size(), 1u) << "a list without scum gets no scum entry added";
  EXPECT_EQ(games[0].key, "theisle");
}

}  // namespace
}  // namespace zorvik
