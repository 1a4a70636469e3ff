#include "core/api/policy_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/api/refusal.h"

namespace zorvik {
namespace {

using test::Refusal;

// The six required keys only.
constexpr std::string_view kSmallest =
    R"({"version":3,"heartbeatSeconds":60,"minLauncherVersion":"0.1.0",)"
    R"("game":{"name":"SCUM","steamAppId":513710,"processName":"SCUM.exe","installDirName":"SCUM"},)"
    R"("processBlacklist":[],"gameFiles":[]})";

// kSmallest with more keys added before the closing brace.
std::string policy_with(std::string_view extra) {
  std::string s(kSmallest);
  s.pop_back();
  s += ',';
  s += extra;
  s += '}';
  return s;
}

std::string replace(std::string s, std::string_view from, std::string_view to) {
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(PolicyRecord, SmallestPolicyTakesEveryDefault) {
  auto p = deserialize_policy(kSmallest);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->version, 3);
  EXPECT_EQ(p->heartbeatSeconds, 60u);
  EXPECT_EQ(p->game, (GamePolicy{"SCUM", 513710, "SCUM.exe", "SCUM"}));
  EXPECT_TRUE(p->games.empty());
  EXPECT_TRUE(p->windowBlacklist.empty());
  EXPECT_TRUE(p->driverBlacklist.empty());
  EXPECT_TRUE(p->fileHashBlacklist.empty());
  EXPECT_TRUE(p->overlays.allowedProcesses.empty());
  EXPECT_EQ(p->privacyVersion, 0u);
  EXPECT_EQ(p->features, Features::all_on());
  EXPECT_EQ(p->launchDns, "ask");
  EXPECT_FALSE(p->isleReplayWatch.enabled);
  EXPECT_EQ(p->isleReplayWatch.client.folders, std::vector<std::string>{"Demos"});
  EXPECT_EQ(p->isleReplayWatch.client.extensions, std::vector<std::string>{".replay"});
  EXPECT_EQ(p->isleReplayWatch.client.subPollSeconds, 7u);
  EXPECT_EQ(p->isleReplayWatch.client.subPollMax, 3u);
  EXPECT_FALSE(p->isleIniCheck.enabled);
  EXPECT_TRUE(p->isleIniCheck.files.empty());
  EXPECT_TRUE(p->isleIniCheck.sections.empty());
  EXPECT_TRUE(p->isleIniCheck.rules.empty());
  // An empty replay-watch object is the same value as an absent one, an empty
  // features object gives every switch on.
  auto q = deserialize_policy(policy_with(R"("isleReplayWatch":{},"features":{},"isleIniCheck":{},"overlays":{})"));
  ASSERT_TRUE(q.has_value()) << q.error();
  EXPECT_EQ(*q, *p);
}

TEST(PolicyRecord, FullPolicyReads) {
  auto p = deserialize_policy(policy_with(
      R"("games":[{"key":"theisle","name":"The Isle","steamAppId":376210,"processName":"TheIsleClient-Win64-Shipping.exe",)"
      R"("installDirName":"The Isle","connect":"1.2.3.4:7777"}],)"
      R"("windowBlacklist":[{"pattern":"cheat","label":"Cheat","action":"flag"}],)"
      R"("driverBlacklist":[{"pattern":"","label":"","action":""}],)"
      R"("fileHashBlacklist":[{"sha256":"AB","label":"x","action":"ban"}],)"
      R"("overlays":{"allowedProcesses":["Discord.exe"]},"privacyVersion":7,)"
      R"("features":{"radio":false,"isleGacha":false,"Radio":true},"launchDns":"",)"
      R"("isleReplayWatch":{"enabled":true,"client":{"subPollMax":5}},)"
      R"("isleIniCheck":{"enabled":true,"files":["Game.ini"],"sections":["*"],)"
      R"("rules":[{"key":"*","op":"any"},{"key":"r.Fog","op":"eq","value":1.0},{"key":"k","op":"EQ","value":null}]},)"
      R"("radio":false,"unknown":{"a":[1,2]})"));
  ASSERT_TRUE(p.has_value()) << p.error();
  ASSERT_EQ(p->games.size(), 1u);
  EXPECT_EQ(p->games[0].connect, "1.2.3.4:7777");
  EXPECT_EQ(p->windowBlacklist[0], (ProcessRule{"cheat", "Cheat", "flag"}));
  EXPECT_EQ(p->driverBlacklist[0], (ProcessRule{"", "", ""}));
  EXPECT_EQ(p->fileHashBlacklist[0], (HashRule{"AB", "x", "ban"}));
  EXPECT_EQ(p->overlays.allowedProcesses, std::vector<std::string>{"Discord.exe"});
  EXPECT_EQ(p->privacyVersion, 7u);
  Features expected_features;
  expected_features.radio = false;
  EXPECT_EQ(p->features, expected_features);
  EXPECT_EQ(p->launchDns, "");
  EXPECT_TRUE(p->isleReplayWatch.enabled);
  EXPECT_EQ(p->isleReplayWatch.client.folders, std::vector<std::string>{"Demos"});
  EXPECT_EQ(p->isleReplayWatch.client.subPollSeconds, 7u);
  EXPECT_EQ(p->isleReplayWatch.client.subPollMax, 5u);
  ASSERT_EQ(p->isleIniCheck.rules.size(), 3u);
  EXPECT_TRUE(p->isleIniCheck.rules[0].value.is_null());
  EXPECT_EQ(p->isleIniCheck.rules[1].value, nlohmann::json(1.0));
  EXPECT_EQ(p->isleIniCheck.rules[2].op, "EQ");
  EXPECT_TRUE(p->isleIniCheck.rules[2].value.is_null());
}

TEST(PolicyRecord, Refusals) {
  const std::string game_list =
      R"("games":[{"key":"k","name":"n","steamAppId":1,"processName":"p","installDirName":"d"}])";
  const std::vector<Refusal> table = {
      {"{}", "missing field `version`"},
      {replace(std::string(kSmallest), R"(,"gameFiles":[])", ""), "missing field `gameFiles`"},
      {replace(policy_with(game_list),
               R"("game":{"name":"SCUM","steamAppId":513710,"processName":"SCUM.exe","installDirName":"SCUM"},)", ""),
       "missing field `game`"},
      {replace(std::string(kSmallest), R"("heartbeatSeconds":60,)", ""), "missing field `heartbeatSeconds`"},
      {replace(std::string(kSmallest), R"("heartbeatSeconds":60)", R"("heartbeatSeconds":-60)"),
       "invalid value: integer `-60`, expected u64"},
      {policy_with(R"("features":null)"), "invalid type: null, expected struct Features"},
      {policy_with(R"("features":{"radio":null})"), "invalid type: null, expected a boolean"},
      {policy_with(R"("features":{"radio":0})"), "invalid type: integer `0`, expected a boolean"},
      {policy_with(R"("features":{"radio":"false"})"), R"(invalid type: string "false", expected a boolean)"},
      {policy_with(R"("launchDns":null)"), "invalid type: null, expected a string"},
      {policy_with(R"("games":null)"), "invalid type: null, expected a sequence"},
      {policy_with(R"("privacyVersion":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {policy_with(R"("overlays":{"allowedProcesses":null})"), "invalid type: null, expected a sequence"},
      {policy_with(R"("overlays":{"allowedProcesses":[1]})"), "invalid type: integer `1`, expected a string"},
      {policy_with(R"("isleIniCheck":{"rules":[{"key":"*"}]})"), "missing field `op`"},
      {policy_with(R"("isleIniCheck":{"enabled":"yes"})"), R"(invalid type: string "yes", expected a boolean)"},
      {policy_with(R"("isleReplayWatch":{"client":{"folders":[3]}})"), "invalid type: integer `3`, expected a string"},
      {policy_with(R"("isleReplayWatch":{"client":{"subPollSeconds":1.5}})"),
       "invalid type: floating point `1.5`, expected u64"},
      {policy_with(R"("isleReplayWatch":{"client":{"subPollSeconds":-1}})"), "invalid value: integer `-1`, expected u64"},
      {policy_with(R"("isleReplayWatch":{"client":{"subPollMax":4294967296}})"),
       "invalid value: integer `4294967296`, expected u32"},
      {policy_with(R"("isleReplayWatch":{"client":null})"), "invalid type: null, expected struct ReplayWatchClient"},
      {policy_with(R"("isleReplayWatch":{"enabled":null})"), "invalid type: null, expected a boolean"},
      {replace(std::string(kSmallest), R"("processBlacklist":[])", R"("processBlacklist":[{"pattern":"x","label":"y"}])"),
       "missing field `action`"},
      {policy_with(R"("fileHashBlacklist":[{"sha256":"x","label":"y"}])"), "missing field `action`"},
      {replace(std::string(kSmallest), R"("steamAppId":513710)", R"("steamAppId":"513710")"),
       R"(invalid type: string "513710", expected u32)"},
      {replace(std::string(kSmallest), R"("steamAppId":513710)", R"("steamAppId":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {replace(std::string(kSmallest), R"("gameFiles":[])", R"("gameFiles":[{"path":"a"}])"),
       "missing field `sha256`"},
  };
  for (const auto& row : table) {
    auto r = deserialize_policy(row.input);
    ASSERT_FALSE(r.has_value()) << row.input;
    EXPECT_EQ(r.error(), row.error) << row.input;
  }
  EXPECT_FALSE(deserialize_policy(std::string(kSmallest) + "x").has_value());
}

TEST(PolicyRecord, SignedVersionAndUnusedChecksStillRead) {
  auto p = deserialize_policy(replace(std::string(kSmallest), R"("version":3)", R"("version":-3)"));
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->version, -3);
  auto empty_folders = deserialize_policy(policy_with(R"("isleReplayWatch":{"client":{"folders":[]}})"));
  ASSERT_TRUE(empty_folders.has_value()) << empty_folders.error();
  EXPECT_TRUE(empty_folders->isleReplayWatch.client.folders.empty());
}

TEST(NestedPolicyRecords, ReadersOfTheirOwn) {
  auto watch = deserialize_replay_watch("{}");
  ASSERT_TRUE(watch.has_value());
  EXPECT_EQ(*watch, ReplayWatch{});
  auto client = deserialize_replay_watch_client(R"({"subPollMax":0,"subPollSeconds":0})");
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->subPollMax, 0u);
  EXPECT_EQ(client->extensions, std::vector<std::string>{".replay"});
  auto rule = deserialize_ini_rule(R"({"key":"a","op":"lt","value":{"x":[1]}})");
  ASSERT_TRUE(rule.has_value());
  EXPECT_EQ(rule->value, nlohmann::json::parse(R"({"x":[1]})"));
  EXPECT_EQ(deserialize_ini_rule(R"({"op":"lt"})").error(), "missing field `key`");
  auto check = deserialize_ini_check(R"({"enabled":true,"rules":[{"key":"a","op":"any"}]})");
  ASSERT_TRUE(check.has_value());
  EXPECT_TRUE(check->sections.empty());
  EXPECT_EQ(deserialize_overlay_policy("{}")->allowedProcesses.size(), 0u);
  EXPECT_EQ(*deserialize_game_file(R"({"path":"","sha256":""})"), (GameFile{"", ""}));
  EXPECT_EQ(*deserialize_hash_rule(R"({"sha256":"s","label":"l","action":"a","more":null})"), (HashRule{"s", "l", "a"}));
  EXPECT_EQ(*deserialize_process_rule(R"({"pattern":"p","label":"l","action":"a"})"), (ProcessRule{"p", "l", "a"}));
  EXPECT_EQ(*deserialize_game_policy(R"({"name":"n","steamAppId":0,"processName":"p","installDirName":"d"})"),
            (GamePolicy{"n", 0, "p", "d"}));
}

TEST(GameEntryRecord, ReadAndWrittenAgain) {
  struct Row {
    std::string input;
    std::string written;
  };
  const std::vector<Row> table = {
      {R"({"key":"scum","name":"SCUM","steamAppId":4294967295,"processName":"SCUM.exe","installDirName":"SCUM","connect":"h:1"})",
       R"({"key":"scum","name":"SCUM","steamAppId":4294967295,"processName":"SCUM.exe","installDirName":"SCUM","connect":"h:1"})"},
      {R"({"connect":null,"installDirName":"d","processName":"p","steamAppId":0,"name":"Tên \"trò\"","key":"k","x":1})",
       R"({"key":"k","name":"Tên \"trò\"","steamAppId":0,"processName":"p","installDirName":"d","connect":null})"},
      {R"({"key":"k","name":"n","steamAppId":1,"processName":"p","installDirName":"d"})",
       R"({"key":"k","name":"n","steamAppId":1,"processName":"p","installDirName":"d","connect":null})"},
  };
  for (const auto& row : table) {
    auto e = deserialize_game_entry(row.input);
    ASSERT_TRUE(e.has_value()) << row.input << ": " << e.error();
    EXPECT_EQ(serialize_game_entry(*e), row.written);
    std::string out = "[";
    serialize_game_entry(out, *e);
    EXPECT_EQ(out, "[" + row.written);
    auto again = deserialize_game_entry(row.written);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *e);
  }
}

TEST(FeaturesRecord, ReadersAndWriter) {
  struct Row {
    nlohmann::json value;
    std::string written;
  };
  const std::vector<Row> table = {
      {nlohmann::json::object(),
       R"({"radio":true,"phone":true,"phoneCalls":true,"map":true,"tips":true,"spawnCode":true,"notifications":true,)"
       R"("queue":true,"stable":true,"voice":true,"isleMap":true,"isleShop":true,"isleDino":true,"isleReport":true})"},
      {{{"radio", false}, {"Radio", true}, {"isleGacha", true}},
       R"({"radio":false,"phone":true,"phoneCalls":true,"map":true,"tips":true,"spawnCode":true,"notifications":true,)"
       R"("queue":true,"stable":true,"voice":true,"isleMap":true,"isleShop":true,"isleDino":true,"isleReport":true})"},
      {{{"isleReport", false}, {"map", false}, {"phoneCalls", false}},
       R"({"radio":true,"phone":true,"phoneCalls":false,"map":false,"tips":true,"spawnCode":true,"notifications":true,)"
       R"("queue":true,"stable":true,"voice":true,"isleMap":true,"isleShop":true,"isleDino":true,"isleReport":false})"},
  };
  for (const auto& row : table) {
    auto f = features_from_value(row.value);
    ASSERT_TRUE(f.has_value()) << row.value.dump();
    EXPECT_EQ(serialize_features(*f), row.written);
    auto from_text = deserialize_features(row.value.dump());
    ASSERT_TRUE(from_text.has_value());
    EXPECT_EQ(*from_text, *f);
  }
  const std::string all_off = serialize_features(Features::all_off());
  EXPECT_EQ(all_off,
            R"({"radio":false,"phone":false,"phoneCalls":false,"map":false,"tips":false,"spawnCode":false,)"
            R"("notifications":false,"queue":false,"stable":false,"voice":false,"isleMap":false,"isleShop":false,)"
            R"("isleDino":false,"isleReport":false})");
  EXPECT_EQ(*deserialize_features(all_off), Features::all_off());
  for (const char* bad : {R"({"radio":null})", R"({"radio":0})", R"({"radio":"false"})", R"({"voice":{}})", "null", "[]"}) {
    EXPECT_FALSE(features_from_value(nlohmann::json::parse(bad)).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zorvik
