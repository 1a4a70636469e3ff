/*
 * Builds small game folders on disk and checks which pak files under a game's ~mods folder are
 * reported as foreign. A layout such as scum_game_paths() is either detected from the folder or
 * passed in, and find_foreign_paks walks ~mods from it, leaving out the Thalvoren folder. Results
 * are UTF-8 strings relative to ~mods with forward slashes, so the expected lists hold on every
 * platform. The walk cases cover links, loops, depth and ordering, and the remaining tests pin the
 * text and path helpers on their own.
 */
#include "core/scan/foreign_paks.h"

#include <gtest/gtest.h>

#include "scan_fixture.h"
#include "tests/support/links.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;

TEST(DetectGameLayout, ScumFirstThenTheIsleElseNone) {
  test::ScanDir both;
  both.mkdir("SCUM/Content/Paks");
  both.mkdir("TheIsle/Content/Paks");
  EXPECT_EQ(detect_game_layout(both.path()), scum_game_paths());

  test::ScanDir isle_dir;
  isle_dir.mkdir("TheIsle/Content/Paks");
  EXPECT_EQ(detect_game_layout(isle_dir.path()), isle_game_paths());
  // A regular file where the Paks folder should be does not count, so detection falls through to
  // the second layout.
  isle_dir.write("SCUM/Content/Paks", "a file, not a folder");
  EXPECT_EQ(detect_game_layout(isle_dir.path()), isle_game_paths());

  test::ScanDir neither;
  neither.mkdir("SCUM/Content");
  EXPECT_EQ(detect_game_layout(neither.path()), std::nullopt);
}

TEST(ForeignPakText, WhatIsNotTextBecomesTheReplacementCharacter) {
  EXPECT_EQ(foreign_pak_text(fs::path("Other") / test::name_that_is_not_text(".pak")), "Other/bad\xef\xbf\xbd.pak");
  // The literal is split before "c.pak" because a hex escape takes every hex digit after it, and
  // \xa9c would be read as one escape.
  EXPECT_EQ(foreign_pak_text(fs::path(u8"Gói/Đức.pak")), "G\xc3\xb3i/\xc4\x90\xe1\xbb\xa9" "c.pak");
  EXPECT_TRUE(same_path_parts(test::name_that_is_not_text(".pak"), test::name_that_is_not_text(".pak")));
}

TEST(FindForeignPaks, APakWhoseNameIsNotTextIsListedWithTheReplacementCharacter) {
  test::ScanDir game;
  const fs::path odd = game.path() / "SCUM/Content/Paks/~mods/Other" / test::name_that_is_not_text(".pak");
  test::write_bytes(odd, "p");
  game.write("SCUM/Content/Paks/~mods/c.pak", "");
  // The skip must come before the expectation, since on such a file system the odd file exists
  // under some other name.
  if (!test::written_as_named(odd)) GTEST_SKIP() << "this file system cannot hold a name that is not text (wine)";
  EXPECT_EQ(find_foreign_paks(scum_game_paths(), game.path()),
            (std::vector<std::string>{"Other/bad\xef\xbf\xbd.pak", "c.pak"}));
}

TEST(FindForeignPaks, ListsPaksOutsideTheLaunchersFolderInByteOrder) {
  test::ScanDir game;
  const std::string mods = "SCUM/Content/Paks/~mods/";
  game.write(mods + "Thalvoren/a.pak", "ours");
  game.write(mods + "Thalvoren/Sub/deep.pak", "ours");
  game.write(mods + "Other/b.pak", "");
  game.write(mods + "c.pak", "");
  game.write(mods + "X.PAK", "");
  game.write(mods + "B.pak", "");
  game.write(mods + "a.pak", "");
  game.write(mods + "a/x.pak", "");
  // A pak needs something before the extension and exactly ".pak" at the end. X.PAK above shows
  // that letter case does not matter.
  for (const char* not_pak : {"x.pak.bak", "x.pa", "x.", ".pak", "readme.txt", "x.paks"}) game.write(mods + not_pak, "");
  // A folder named like a pak is not listed itself but is still entered, which gives
  // y.pak/inside.pak.
  game.mkdir(mods + "y.pak");
  game.write(mods + "y.pak/inside.pak", "");
  // A link to a file counts; so does a broken link.
  test::make_link(game.path() / (mods + "c.pak"), game.path() / (mods + "linked.pak"));
  test::make_link(game.path() / "nowhere.pak", game.path() / (mods + "broken.pak"));

  // Byte order puts capitals before small letters, and a.pak before a/x.pak because '.' is 0x2E
  // and '/' is 0x2F.
  EXPECT_EQ(find_foreign_paks(scum_game_paths(), game.path()),
            (std::vector<std::string>{"B.pak", "Other/b.pak", "X.PAK", "a.pak", "a/x.pak", "broken.pak", "c.pak",
                                      "linked.pak", "y.pak/inside.pak"}));
}

TEST(FindForeignPaks, LinkLoopsEndAndLinksIntoTheLaunchersFolderAreNotEntered) {
  test::ScanDir game;
  const fs::path root = game.mkdir("TheIsle/Content/Paks/~mods");
  game.write("TheIsle/Content/Paks/~mods/Thalvoren/ours.pak", "");
  game.write("TheIsle/Content/Paks/~mods/Pack/p.pak", "");
  // A link back up to ~mods (a loop), one into the launcher's own folder, and
  // one to a folder outside ~mods.
  test::make_link(root, root / "Pack" / "loop");
  // The link's name differs from Thalvoren, so the exclusion has to follow where the link leads.
  test::make_link(root / "Thalvoren", root / "Sneaky");
  game.write("elsewhere/e.pak", "");
  test::make_link(game.path() / "elsewhere", root / "Linked");

  EXPECT_EQ(find_foreign_paks(isle_game_paths(), game.path()),
            (std::vector<std::string>{"Linked/e.pak", "Pack/p.pak"}));
}

TEST(FindForeignPaks, AFolderReachedTwiceIsReadOnceThroughTheFirstRoute) {
  test::ScanDir game;
  const fs::path root = game.mkdir("SCUM/Content/Paks/~mods");
  game.write("SCUM/Content/Paks/~mods/Real/r.pak", "");
  test::make_link(root / "Real", root / "Alias");
  const auto found = find_foreign_paks(scum_game_paths(), game.path());
  ASSERT_EQ(found.size(), 1u);
  // Directory iteration order is unspecified, so either route may come first; the rule is that
  // just one is reported.
  EXPECT_TRUE(found[0] == "Real/r.pak" || found[0] == "Alias/r.pak") << found[0];
}

TEST(FindForeignPaks, EightFoldersDeepIsListedNineIsNot) {
  test::ScanDir game;
  std::string eight = "SCUM/Content/Paks/~mods";
  // The path ends in d8, the eighth folder below ~mods, and d9 is one level too deep.
  for (int i = 1; i <= 8; ++i) eight += "/d" + std::to_string(i);
  game.write(eight + "/eight.pak", "");
  game.write(eight + "/d9/nine.pak", "");
  EXPECT_EQ(find_foreign_paks(scum_game_paths(), game.path()),
            (std::vector<std::string>{"d1/d2/d3/d4/d5/d6/d7/d8/eight.pak"}));
}

TEST(FindForeignPaks, NoModsFolderGivesAnEmptyList) {
  test::ScanDir game;
  game.mkdir("SCUM/Content/Paks");
  EXPECT_TRUE(find_foreign_paks(scum_game_paths(), game.path()).empty());
}

TEST(SamePathParts, SeparatorsDotsAndDriveLetterCase) {
  EXPECT_TRUE(same_path_parts("C:\\Games\\SCUM\\~mods", "c:/Games//SCUM/./~mods/"));
  // Case is ignored for the drive letter alone; folder names compare exactly, even on Windows
  // paths.
  EXPECT_FALSE(same_path_parts("C:/Games/scum", "C:/Games/SCUM"));
  EXPECT_FALSE(same_path_parts("/a/b", "/a/b/c"));
}

}  // namespace
}  // namespace zorvik
