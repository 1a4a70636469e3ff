#include "core/api/heartbeat_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvik {
namespace {

constexpr std::string_view kEmptyReport =
    R"({"gameRunning":false,"processMatches":[],"windowMatches":[],"driverMatches":[],"hashMatches":[],)"
    R"("launcherHash":null,"runningGame":null,"overlayMatches":[],"integrity":{"checked":0,"mismatched":[],"missing":[]},)"
    R"("debugger":false,"vm":false,"foreignPaks":[],"gameBuild":null,"gameFiles":[],"launchedByLauncher":null,)"
    R"("filesGame":null,"replayReaders":[],"isleIniViolations":[]})";

TEST(HeartbeatRequestRecord, ReportOfANothingFoundMachineCarriesAll18Keys) {
  EXPECT_EQ(serialize_integrity_report(IntegrityReport{}), kEmptyReport);
}

TEST(HeartbeatRequestRecord, PrivacyAccountOnlyWhenPresent) {
  HeartbeatRequest request{"zvd_abc", "0.28.0", 6, std::nullopt, 1700000000123, IntegrityReport{}};
  EXPECT_EQ(serialize_heartbeat_request(request),
            R"({"deviceId":"zvd_abc","launcherVersion":"0.28.0","privacyVersion":6,"clientTimeMs":1700000000123,)"
            R"("report":)" + std::string(kEmptyReport) + "}");
  request.privacyAccount = "123456789";
  EXPECT_EQ(serialize_heartbeat_request(request),
            R"({"deviceId":"zvd_abc","launcherVersion":"0.28.0","privacyVersion":6,"privacyAccount":"123456789",)"
            R"("clientTimeMs":1700000000123,"report":)" + std::string(kEmptyReport) + "}");
}

TEST(HeartbeatRequestRecord, FilledReportInDeclarationOrder) {
  IntegrityReport r;
  r.gameRunning = true;
  r.processMatches = {{"cheat.exe", "Cheat"}};
  r.windowMatches = {{"Tiêu đề \"x\"\\y\n", "W"}};
  r.driverMatches = {{"drv.sys", "D"}};
  r.hashMatches = {{"C:\\a.exe", "H"}};
  r.launcherHash = "lh";
  r.runningGame = "theisle";
  r.overlayMatches = {{"app.exe: Title", "Click-through overlay window"}};
  r.integrity = {3, {"a.pak"}, {"b.pak", "c.pak"}};
  r.debugger = true;
  r.vm = false;
  r.foreignPaks = {"x.pak"};
  r.gameBuild = "1.2";
  r.gameFiles = {{"Bin/game.exe", 5000000000, "ab"}};
  r.launchedByLauncher = false;
  r.filesGame = "theisle";
  r.replayReaders = {{"obs.exe", std::nullopt}, {"rec.exe", "cd"}};
  r.isleIniViolations = {{"Engine.ini", "/Script", "r.Fog", "0"}};
  EXPECT_EQ(serialize_integrity_report(r),
            R"({"gameRunning":true,"processMatches":[{"name":"cheat.exe","label":"Cheat"}],)"
            R"("windowMatches":[{"name":"Tiêu đề \"x\"\\y\n","label":"W"}],"driverMatches":[{"name":"drv.sys","label":"D"}],)"
            R"("hashMatches":[{"name":"C:\\a.exe","label":"H"}],"launcherHash":"lh","runningGame":"theisle",)"
            R"("overlayMatches":[{"name":"app.exe: Title","label":"Click-through overlay window"}],)"
            R"("integrity":{"checked":3,"mismatched":["a.pak"],"missing":["b.pak","c.pak"]},"debugger":true,"vm":false,)"
            R"("foreignPaks":["x.pak"],"gameBuild":"1.2","gameFiles":[{"path":"Bin/game.exe","size":5000000000,"sha256":"ab"}],)"
            R"("launchedByLauncher":false,"filesGame":"theisle",)"
            R"("replayReaders":[{"name":"obs.exe","sha256":null},{"name":"rec.exe","sha256":"cd"}],)"
            R"("isleIniViolations":[{"file":"Engine.ini","section":"/Script","key":"r.Fog","value":"0"}]})");
  EXPECT_EQ((ReplayReader{"a", std::nullopt}), (ReplayReader{"a", std::nullopt}));
  EXPECT_NE((ReplayReader{"a", std::nullopt}), (ReplayReader{"a", ""}));
}

TEST(HeartbeatResponseRecord, SmallestReplyReadsWithDefaultsAndWritesEightKeys) {
  for (std::string_view body : {R"({"allowed":true,"reasons":[],"nextHeartbeatSeconds":0,"policyVersion":-2})",
                                R"({"gameFiles":null,"policyVersion":-2,"nextHeartbeatSeconds":0,"reasons":[],"allowed":true})"}) {
    auto r = deserialize_heartbeat_response(body);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->games.empty());
    EXPECT_TRUE(r->closeBeforePlay.empty());
    EXPECT_TRUE(r->gameFiles.is_null());
    EXPECT_EQ(r->notifyLatest, 0);
    EXPECT_EQ(serialize_heartbeat_response(*r),
              R"({"allowed":true,"reasons":[],"games":{},"nextHeartbeatSeconds":0,"policyVersion":-2,)"
              R"("closeBeforePlay":[],"gameFiles":null,"notifyLatest":0})");
  }
}

TEST(HeartbeatResponseRecord, FullReplyWrittenBack) {
  auto r = deserialize_heartbeat_response(
      R"({"allowed":false,"reasons":["Chưa liên kết Steam"],"games":{"theisle":{"allowed":true,"reasons":[]},)"
      R"("scum":{"allowed":false,"reasons":["x"],"more":1}},"nextHeartbeatSeconds":45,"policyVersion":9,)"
      R"("closeBeforePlay":["cheat.exe"],"gameFiles":{"b":1,"a":[2.5,-3,18446744073709551615]},"notifyLatest":-7,"later":{}})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->games.at("theisle"), (GameAccess{true, {}}));
  EXPECT_EQ(serialize_heartbeat_response(*r),
            R"({"allowed":false,"reasons":["Chưa liên kết Steam"],"games":{"scum":{"allowed":false,"reasons":["x"]},)"
            R"("theisle":{"allowed":true,"reasons":[]}},"nextHeartbeatSeconds":45,"policyVersion":9,)"
            R"("closeBeforePlay":["cheat.exe"],"gameFiles":{"a":[2.5,-3,18446744073709551615],"b":1},"notifyLatest":-7})");
  auto access = deserialize_game_access(R"({"allowed":true,"reasons":["r"]})");
  ASSERT_TRUE(access.has_value());
  EXPECT_EQ(serialize_game_access(*access), R"({"allowed":true,"reasons":["r"]})");
}

TEST(HeartbeatResponseRecord, Refusals) {
  const std::string base = R"("allowed":true,"reasons":[],"nextHeartbeatSeconds":30,"policyVersion":1)";
  const std::vector<std::pair<std::string, std::string>> table = {
      {R"({"reasons":[],"nextHeartbeatSeconds":30,"policyVersion":1})", "missing field `allowed`"},
      {R"({"allowed":true,"nextHeartbeatSeconds":30,"policyVersion":1})", "missing field `reasons`"},
      {R"({"allowed":true,"reasons":[],"policyVersion":1})", "missing field `nextHeartbeatSeconds`"},
      {R"({"allowed":true,"reasons":[],"nextHeartbeatSeconds":30})", "missing field `policyVersion`"},
      {"{" + base + R"(,"games":null})", "invalid type: null, expected a map"},
      {"{" + base + R"(,"notifyLatest":null})", "invalid type: null, expected i64"},
      {"{" + base + R"(,"closeBeforePlay":null})", "invalid type: null, expected a sequence"},
      {"{" + base + R"(,"games":{"scum":{"allowed":true}}})", "missing field `reasons`"},
      {"{" + base + R"(,"games":{"scum":{"reasons":[]}}})", "missing field `allowed`"},
      {R"({"allowed":true,"reasons":[],"nextHeartbeatSeconds":-1,"policyVersion":1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"allowed":true,"reasons":[],"nextHeartbeatSeconds":30.5,"policyVersion":1})",
       "invalid type: floating point `30.5`, expected u64"},
  };
  for (const auto& [input, error] : table) {
    auto r = deserialize_heartbeat_response(input);
    ASSERT_FALSE(r.has_value()) << input;
    EXPECT_EQ(r.error(), error) << input;
  }
  EXPECT_FALSE(deserialize_heartbeat_response("{" + base + "} x").has_value());
}

}  // namespace
}  // namespace zorvik
