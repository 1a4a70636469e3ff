#include "core/mods/plan.h"

#include <gtest/gtest.h>

#include "tests/core/mods/mod_fixture.h"
#include "tests/support/links.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::locres_mod;
using test::pak_mod;
using test::write_file;

std::vector<std::string> ids_of(const std::vector<ModEntry>& mods) {
  std::vector<std::string> ids;
  for (const ModEntry& m : mods) ids.push_back(m.id);
  return ids;
}

class PlanTest : public ::testing::Test {
 protected:
  test::TempDir temp;
  fs::path game = temp.path() / "SCUM";
  const GamePaths& paths = scum_game_paths();
  fs::path mods = game / paths.mods_folder;
  fs::path loc = game / paths.localization_folder;
  fs::path paks = game / paths.paks_folder;
};

TEST(WantedMods, OptionalOnlySwitchesTranslations) {
  ModEntry opt_tr = locres_mod("tr", "vi", "x", true);
  ModEntry opt_pak = pak_mod("op", "o.pak", "x");
  opt_pak.optional = true;
  ModEntry pak = pak_mod("p", "p.pak", "x");
  std::vector<ModEntry> list{opt_tr, opt_pak, pak};
  EXPECT_EQ(ids_of(wanted_mods(list, {})), (std::vector<std::string>{"op", "p"}));
  EXPECT_EQ(ids_of(wanted_mods(list, {"TR"})), (std::vector<std::string>{"op", "p"}));
  EXPECT_EQ(ids_of(select_wanted_mods(list, {"tr", "op"})), (std::vector<std::string>{"tr", "op", "p"}));
}

TEST_F(PlanTest, InstalledDownloadsAndStrayFiles) {
  ModEntry ok = pak_mod("ok", "Map.PAK", "map-content");
  for (char& c : ok.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_file(mods / "Map.PAK", "map-content");
  ModEntry longer = pak_mod("long", "long.pak", "abc");
  write_file(mods / "long.pak", "abcd");
  ModEntry changed = pak_mod("chg", "chg.pak", "new!");
  write_file(mods / "chg.pak", "old!");
  ModEntry missing = pak_mod("miss", "miss.pak", "m");
  ModEntry bad_name = pak_mod("bad", "a b.pak", "zz");
  write_file(mods / "a b.pak", "zz");
  ModEntry tr = locres_mod("tr", "vi", "dich");
  write_file(loc / "vi" / "Game.locres", "dich");

  write_file(mods / "MAP.sig", "sig");            // the copy of Map.PAK, any case
  write_file(mods / "old.pak", "o");              // left the list
  write_file(mods / "gone.sig", "g");             // copy of a pak that left
  write_file(mods / "miss.pak.part", "partial");  // an interrupted download
  fs::create_directories(mods / "sub");
  write_file(temp.path() / "outside.txt", "keep");
  test::make_link(temp.path() / "outside.txt", mods / "link.pak");

  SyncPlan plan = plan_mod_sync(paths, game, {ok, longer, changed, missing, bad_name, tr});
  EXPECT_EQ(ids_of(plan.downloads), (std::vector<std::string>{"long", "chg", "miss"}));
  EXPECT_EQ(plan.installed_ids, (std::vector<std::string>{"ok", "tr"}));
  EXPECT_EQ(plan.installed_count, 2u);
  EXPECT_EQ(plan.removals, (std::vector<fs::path>{mods / "a b.pak", mods / "gone.sig", mods / "miss.pak.part",
                                                  mods / "old.pak"}));
  EXPECT_TRUE(plan.paks_missing_sig.empty());  // the game has no signature file
}

TEST_F(PlanTest, MissingSignatureCopiesOnlyWhenTheGameHasOne) {
  ModEntry a = pak_mod("a", "a.pak", "aa");
  ModEntry b = pak_mod("b", "b.pak", "bb");
  write_file(mods / "a.pak", "aa");
  write_file(mods / "b.pak", "bb");
  write_file(mods / "b.sig", "copy");
  fs::create_directories(mods / "a.sig");  // a folder is not a copy
  EXPECT_TRUE(plan_mod_sync(paths, game, {a, b}).paks_missing_sig.empty());
  write_file(paks / "pakchunk0-WindowsNoEditor.sig", "gamesig");
  // b's copy differs from the game's file (a write torn by a kill leaves such
  // a copy): it counts as missing too.
  EXPECT_EQ(plan_mod_sync(paths, game, {a, b}).paks_missing_sig, (std::vector<std::string>{"a.pak", "b.pak"}));
  write_file(mods / "b.sig", "gamesig");
  EXPECT_EQ(plan_mod_sync(paths, game, {a, b}).paks_missing_sig, (std::vector<std::string>{"a.pak"}));
  write_file(mods / "b.sig", "");
  EXPECT_EQ(plan_mod_sync(paths, game, {a, b}).paks_missing_sig, (std::vector<std::string>{"a.pak", "b.pak"}));
}

TEST_F(PlanTest, MarkedTranslationsNoLongerWanted) {
  write_file(loc / "vi" / "Game.locres", "vi");
  write_file(loc / "vi" / "Thalvoren.txt", "m");
  write_file(loc / "en" / "Game.locres", "foreign");  // no marker: never ours
  write_file(loc / "VI" / "Thalvoren.txt", "m");      // not a culture name
  write_file(temp.path() / "elsewhere" / "Thalvoren.txt", "m");
  test::make_link(temp.path() / "elsewhere", loc / "de");  // a link is never taken

  EXPECT_EQ(marked_culture_dirs(paths.localization_folder, game), (std::vector<std::string>{"vi"}));

  // Kept while a wanted translation has that culture, even one without an install name.
  ModEntry vi = locres_mod("vi", "vi", "other");
  vi.fileName = "game.locres";
  EXPECT_TRUE(plan_mod_sync(paths, game, {vi}).removals.empty());
  EXPECT_TRUE(plan_mod_sync(paths, game, {vi}).downloads.empty());

  SyncPlan plan = plan_mod_sync(paths, game, {});
  EXPECT_EQ(plan.removals, (std::vector<fs::path>{loc / "vi" / "Game.locres", loc / "vi" / "Thalvoren.txt"}));
}

TEST_F(PlanTest, LinkedFoldersAreNeverScanned) {
  fs::path outside = temp.path() / "outside";
  write_file(outside / "stray.pak", "s");
  write_file(outside / "vi" / "Thalvoren.txt", "m");
  fs::create_directories(mods.parent_path());
  test::make_link(outside, mods);
  fs::create_directories(loc.parent_path());
  test::make_link(outside, loc);
  SyncPlan plan = plan_mod_sync(paths, game, {});
  EXPECT_TRUE(plan.removals.empty());
}

TEST_F(PlanTest, ForcedReinstallDownloadsEveryInstallableMod) {
  ModEntry a = pak_mod("a", "a.pak", "aa");
  ModEntry tr = locres_mod("tr", "vi", "tt");
  ModEntry bad = pak_mod("bad", ".bad.pak", "b");
  write_file(mods / "a.pak", "aa");
  write_file(loc / "vi" / "Game.locres", "tt");
  write_file(mods / "stray.pak", "s");

  SyncPlan normal = run_mod_sync_blocking({game, {a, tr, bad}, paths, false});
  EXPECT_TRUE(normal.downloads.empty());
  SyncPlan forced = run_mod_sync_blocking({game, {a, tr, bad}, paths, true});
  EXPECT_EQ(ids_of(forced.downloads), (std::vector<std::string>{"a", "tr"}));
  EXPECT_EQ(forced.installed_ids, (std::vector<std::string>{"a", "tr"}));
  EXPECT_EQ(forced.installed_count, 2u);
  EXPECT_EQ(forced.removals, normal.removals);
  EXPECT_EQ(forced.removals, (std::vector<fs::path>{mods / "stray.pak"}));
}

TEST_F(PlanTest, NoGameFilesYet) {
  ModEntry a = pak_mod("a", "a.pak", "aa");
  SyncPlan plan = plan_mod_sync(paths, game, {a});
  EXPECT_EQ(ids_of(plan.downloads), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(plan.removals.empty());
  EXPECT_EQ(plan.installed_count, 0u);
}

}  // namespace
}  // namespace zorvik
