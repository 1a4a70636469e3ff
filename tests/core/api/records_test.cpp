#include "core/api/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/api/refusal.h"

namespace zorvik {
namespace {

using test::Refusal;

// ---- Login records -------------------------------------------------------------

TEST(TokenPairRecord, ReadsAndSkipsUnknownKeys) {
  auto r = deserialize_token_pair(R"({"scope":["a"],"token":"acc","refreshToken":"ref","expiresIn":3600})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (TokenPair{"acc", "ref", 3600}));
}

TEST(TokenPairRecord, Refusals) {
  const std::vector<Refusal> table = {
      {R"({"token":"a","expiresIn":3600})", "missing field `refreshToken`"},
      {R"({"token":"a","refreshToken":"r","expiresIn":3600.0})", "invalid type: floating point `3600.0`, expected u64"},
      {R"({"token":"a","refreshToken":"r","expiresIn":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"token":"a","refreshToken":"r","expiresIn":"3600"})", R"(invalid type: string "3600", expected u64)"},
      {R"({"token":"a","refreshToken":"r","expiresIn":null})", "invalid type: null, expected u64"},
      {R"({"token":null,"refreshToken":"r","expiresIn":1})", "invalid type: null, expected a string"},
      {R"("x")", R"(invalid type: string "x", expected struct TokenPair)"},
  };
  for (const auto& row : table) {
    auto r = deserialize_token_pair(row.input);
    ASSERT_FALSE(r.has_value()) << row.input;
    EXPECT_EQ(r.error(), row.error) << row.input;
  }
}

constexpr std::string_view kLoginStart =
    R"({"loginId":"L1","pollSecret":"s3cr3t","userCode":"ABCD-EFGH","verifyUrl":"https://x.invalid/v?c=1",)"
    R"("expiresIn":600,"interval":4294967296})";

TEST(LoginStartRecord, ReadsAndWritesTheSixKeysInOrder) {
  // Keys in another order on the way in; the writer restores the field order.
  auto r = deserialize_login_start(
      R"({"interval":4294967296,"expiresIn":600,"verifyUrl":"https://x.invalid/v?c=1","userCode":"ABCD-EFGH",)"
      R"("pollSecret":"s3cr3t","loginId":"L1"})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->interval, 4294967296u);
  EXPECT_EQ(serialize_login_start(*r), kLoginStart);
}

TEST(LoginStartRecord, OnlyWhitespaceMayFollowTheBody) {
  EXPECT_TRUE(deserialize_login_start(std::string(kLoginStart) + "\n").has_value());
  EXPECT_TRUE(deserialize_login_start(" \t" + std::string(kLoginStart) + "\r\n ").has_value());
  for (std::string tail : {"x", ";", "\n}", "0", "\x0b"}) {
    EXPECT_FALSE(deserialize_login_start(std::string(kLoginStart) + tail).has_value()) << tail;
  }
  auto missing = deserialize_login_start(R"({"loginId":"L1","pollSecret":"s","userCode":"u","verifyUrl":"v","expiresIn":1})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "missing field `interval`");
}

TEST(PollResponseRecord, ReaderTable) {
  struct Row {
    std::string input;
    PollResponse expected;
  };
  const std::vector<Row> table = {
      {R"({"status":"pending"})", {"pending", std::nullopt, std::nullopt}},
      {R"({"status":"pending","token":null})", {"pending", std::nullopt, std::nullopt}},
      {R"({"status":"approved","token":"t","refreshToken":"r"})", {"approved", "t", "r"}},
      {R"({"refreshToken":null,"status":"","extra":1})", {"", std::nullopt, std::nullopt}},
  };
  for (const auto& row : table) {
    auto r = deserialize_poll_response(row.input);
    ASSERT_TRUE(r.has_value()) << row.input << ": " << r.error();
    EXPECT_EQ(*r, row.expected) << row.input;
  }
  const std::vector<Refusal> refusals = {
      {R"({"token":"t"})", "missing field `status`"},
      {R"({"status":null})", "invalid type: null, expected a string"},
      {R"({"status":"approved","token":7})", "invalid type: integer `7`, expected a string"},
  };
  for (const auto& row : refusals) {
    auto r = deserialize_poll_response(row.input);
    ASSERT_FALSE(r.has_value()) << row.input;
    EXPECT_EQ(r.error(), row.error) << row.input;
  }
}

// ---- Account records -----------------------------------------------------------

constexpr std::string_view kMe =
    R"({"user":{"discordUsername":"Minh","discordAvatar":"a1b2","discordId":"123","steamId":"7656","privacyVersion":4},)"
    R"("status":{"steamLinked":true,"whitelisted":true,"whitelistRequired":false,)"
    R"("banned":{"reason":"cheat \"x\"","expiresAt":"2030-01-01T00:00:00Z"},"flagged":["f1","f2"],"allowed":false,)"
    R"("reasons":["Bị cấm"]},)"
    R"("games":{"isle":{"steamLinked":false,"whitelisted":false,"whitelistRequired":true,"banned":null,"flagged":[],)"
    R"("allowed":true,"reasons":[]}},"policyVersion":-5})";

TEST(MeRecord, FixtureReadAndWrittenOutIsUnchanged) {
  auto r = deserialize_me(kMe);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->user.steamId, "7656");
  EXPECT_EQ(r->status.banned->reason, "cheat \"x\"");
  EXPECT_EQ(r->policyVersion, -5);
  EXPECT_EQ(serialize_me(*r), kMe);
}

TEST(MeRecord, DefaultsAndAbsentValues) {
  auto r = deserialize_me(
      R"({"user":{"discordUsername":"m","discordId":"1"},)"
      R"("status":{"steamLinked":false,"whitelisted":false,"flagged":[],"allowed":true,"reasons":[]},"policyVersion":0})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->games.empty());
  EXPECT_TRUE(r->status.whitelistRequired);
  EXPECT_FALSE(r->status.banned.has_value());
  EXPECT_EQ(r->user.privacyVersion, 0u);
  EXPECT_FALSE(r->user.steamId.has_value());
  EXPECT_EQ(serialize_me(*r),
            R"({"user":{"discordUsername":"m","discordAvatar":null,"discordId":"1","steamId":null,"privacyVersion":0},)"
            R"("status":{"steamLinked":false,"whitelisted":false,"whitelistRequired":true,"banned":null,"flagged":[],)"
            R"("allowed":true,"reasons":[]},"games":{},"policyVersion":0})");
}

TEST(MeRecord, NestedReaderTables) {
  auto user = deserialize_me_user(R"({"discordUsername":"m","discordId":"1","steamId":null,"privacyVersion":4294967295})");
  ASSERT_TRUE(user.has_value()) << user.error();
  EXPECT_EQ(user->privacyVersion, 4294967295u);
  EXPECT_FALSE(user->steamId.has_value());
  auto ban = deserialize_ban(R"({"reason":"r"})");
  ASSERT_TRUE(ban.has_value()) << ban.error();
  EXPECT_EQ(serialize_ban(*ban), R"({"reason":"r","expiresAt":null})");
  auto status = deserialize_player_status(
      R"({"steamLinked":true,"whitelisted":false,"whitelistRequired":false,"flagged":[],"allowed":true,"reasons":["x"]})");
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_FALSE(status->whitelistRequired);
  EXPECT_EQ(serialize_player_status(*status),
            R"({"steamLinked":true,"whitelisted":false,"whitelistRequired":false,"banned":null,"flagged":[],)"
            R"("allowed":true,"reasons":["x"]})");
  EXPECT_EQ(serialize_me_user(*user),
            R"({"discordUsername":"m","discordAvatar":null,"discordId":"1","steamId":null,"privacyVersion":4294967295})");
}

// kMe with one text replaced.
std::string me_with(std::string_view from, std::string_view to) {
  std::string s(kMe);
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(MeRecord, Refusals) {
  const std::vector<Refusal> table = {
      {me_with(R"("games":{"isle":)", R"("games":null,"x":{"isle":)"), "invalid type: null, expected a map"},
      {me_with(R"("whitelistRequired":false)", R"("whitelistRequired":null)"), "invalid type: null, expected a boolean"},
      {me_with(R"("privacyVersion":4)", R"("privacyVersion":null)"), "invalid type: null, expected u32"},
      {me_with(R"("privacyVersion":4)", R"("privacyVersion":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {me_with(R"("privacyVersion":4)", R"("privacyVersion":-1)"), "invalid value: integer `-1`, expected u32"},
      {me_with(R"("policyVersion":-5)", R"("policyVersion":9223372036854775808)"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {me_with(R"("flagged":["f1","f2"],)", ""), "missing field `flagged`"},
      {me_with(R"("reasons":[]})", R"("x":[]})"), "missing field `reasons`"},
      {me_with(R"("reason":"cheat \"x\"",)", ""), "missing field `reason`"},
      {me_with(R"("banned":null)", R"("banned":"no")"), R"(invalid type: string "no", expected struct Ban)"},
      {me_with(R"("user":{)", R"("user":"x","u":{)"), R"(invalid type: string "x", expected struct MeUser)"},
      {me_with(R"("status":{)", R"("status":[],"s":{)"), "invalid type: sequence, expected struct PlayerStatus"},
      {me_with(R"("reasons":["Bị cấm"])", R"("reasons":["Bị cấm",3])"), "invalid type: integer `3`, expected a string"},
  };
  for (const auto& row : table) {
    auto r = deserialize_me(row.input);
    ASSERT_FALSE(r.has_value()) << row.input;
    EXPECT_EQ(r.error(), row.error) << row.input;
  }
}

TEST(MeRecord, AnyGameKeyReads) {
  auto r = deserialize_me(me_with(R"("isle")", R"("not-a-known-game")"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->games.count("not-a-known-game"), 1u);
}

}  // namespace
}  // namespace zorvik
