// The status snapshot built from Inner and written with its keys in order.
#include <gtest/gtest.h>

#include "app/snapshot.h"
#include "tests/app/session/session_fixture.h"
#include "tests/support/temp_folder.h"

namespace zorvik::test {
namespace {

using SnapshotTest = SessionFixture;

// Fills Inner by hand under its lock, builds a status snapshot from it and checks the fields or
// the written JSON text. Building and writing are separate steps: build_status_snapshot picks and
// combines the values, serialize_status_snapshot fixes their order. A snapshot is a copy, so it
// has to be built again after Inner changes.
TEST_F(SnapshotTest, FreshStartWithoutASession) {
  auto inner = app->inner->lock();
  // Compared as text, because parsed JSON would hide a changed order of keys. Missing values are
  // written as null and not left out.
  EXPECT_EQ(serialize_status_snapshot(build_status_snapshot(*inner)),
            R"({"loggedIn":false,"me":null,"heartbeat":null,"gameDir":null,"games":[],"selectedGame":"scum",)"
            R"("privacyRequired":0,"privacyAccepted":0,"features":{"radio":false,"phone":false,"phoneCalls":false,)"
            R"("map":false,"tips":false,"spawnCode":false,"notifications":false,"queue":false,"stable":false,)"
            R"("voice":false,"isleMap":false,"isleShop":false,"isleDino":false,"isleReport":false},)"
            R"("gameRunning":false,"version":"0.28.0","gameScan":{"state":"idle","game":"scum"},"scanPercent":0})");
}

TEST_F(SnapshotTest, SavedTokenIsLoggedInBeforeAnyCall) {
  build(std::string("zvr-saved"));
  auto inner = app->inner->lock();
  // No request has been made: the saved token alone is enough.
  EXPECT_TRUE(build_status_snapshot(*inner).loggedIn);
}

TEST_F(SnapshotTest, GameFolderOnlyForTheSelectedGame) {
  auto inner = app->inner->lock();
  // A fresh App has scum selected, so this status is for the other game. Its folder is held back,
  // while the scan state and percentage are shown anyway.
  inner->game_status = new_game_status(kGameReady, "theisle", std::filesystem::path("/games/The Isle"));
  inner->scan_percent->store(42);
  StatusSnapshot s = build_status_snapshot(*inner);
  EXPECT_FALSE(s.gameDir.has_value()) << "the status still belongs to the previous game";
  EXPECT_EQ(s.gameScan, (GameScan{"ready", "theisle"}));
  EXPECT_EQ(s.scanPercent, 42);
  // Selecting the game that the status belongs to makes the same folder appear.
  inner->selected_game = "theisle";
  s = build_status_snapshot(*inner);
  EXPECT_EQ(s.gameDir, "/games/The Isle");
  std::string text = serialize_status_snapshot(s);
  EXPECT_NE(text.find(R"("gameDir":"/games/The Isle","games":[],"selectedGame":"theisle")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("gameScan":{"state":"ready","game":"theisle"},"scanPercent":42})"), std::string::npos);
}

// A folder whose name is not text (an unpaired surrogate on Windows, a byte
// that is not UTF-8 on Linux) is shown with U+FFFD in its place.
TEST_F(SnapshotTest, AGameFolderNamedWithWhatIsNotTextIsShownWithTheReplacementCharacter) {
  auto inner = app->inner->lock();
  // The odd name is a part of its own, so the path separator differs by platform in the checks
  // below.
  const std::filesystem::path folder = std::filesystem::path("games") / name_that_is_not_text(" Isle");
  inner->game_status = new_game_status(kGameReady, "theisle", folder);
  inner->selected_game = "theisle";
  const StatusSnapshot s = build_status_snapshot(*inner);
  ASSERT_TRUE(s.gameDir.has_value());
#ifdef _WIN32
  // The bytes EF BF BD are U+FFFD in UTF-8. The rest of the name, before and after it, is kept.
  EXPECT_EQ(*s.gameDir, "games\\bad\xEF\xBF\xBD Isle");
#else
  EXPECT_EQ(*s.gameDir, "games/bad\xEF\xBF\xBD Isle");
#endif
}

TEST_F(SnapshotTest, PrivacyAcceptedIsTheLargerOfAccountAndSettings) {
  struct Case {
    uint32_t own;
    const char* stored;
    uint32_t want;
  };
  // Own version, stored acceptances, expected result: 3 against a stored 5 gives 5, and 5 against
  // 3 stays 5. Null, or an entry for account 7 alone, leaves the account's own 4.
  const Case cases[] = {{3, R"({"42":5})", 5}, {5, R"({"42":3})", 5}, {4, "null", 4}, {4, R"({"7":9})", 4}};
  auto inner = app->inner->lock();
  for (const auto& c : cases) {
    inner->me = account("42", std::nullopt, c.own);
    inner->privacy_accepted = nlohmann::json::parse(c.stored);
    EXPECT_EQ(build_status_snapshot(*inner).privacyAccepted, c.want) << c.stored;
  }
  // The stored acceptances remain, but without an account there is no id to look them up by.
  inner->me.reset();
  EXPECT_EQ(build_status_snapshot(*inner).privacyAccepted, 0u) << "without an account";
}

TEST_F(SnapshotTest, GamesAndPrivacyVersionFromThePolicy) {
  auto inner = app->inner->lock();
  Policy policy;
  // The one game of the policy becomes a list with one entry, under the key scum. Its connect is
  // null, since none is set here.
  policy.game = GamePolicy{"SCUM", 513710, "SCUM.exe", "SCUM"};
  policy.privacyVersion = 6;
  inner->policy = policy;
  StatusSnapshot s = build_status_snapshot(*inner);
  EXPECT_EQ(s.privacyRequired, 6u);
  std::string text = serialize_status_snapshot(s);
  EXPECT_NE(text.find(R"("games":[{"key":"scum","name":"SCUM","steamAppId":513710,"processName":"SCUM.exe","installDirName":"SCUM","connect":null}])"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace zorvik::test
