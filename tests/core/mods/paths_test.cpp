#include "core/mods/paths.h"

#include <gtest/gtest.h>

#include "tests/core/mods/mod_fixture.h"

namespace zorvik {
namespace {

TEST(PakName, Table) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"Map.PAK", true},
      {"mod.pak", true},
      {"Mod_1-2.v3.Pak", true},
      {"a.pak", true},
      {std::string(116, 'x') + ".pak", true},   // 120 bytes
      {std::string(117, 'x') + ".pak", false},  // 121 bytes
      {"a b.pak", false},
      {".hidden.pak", false},
      {".pak", false},
      {"mod.pak.bak", false},
      {"mod.pa", false},
      {"", false},
      {"dir/mod.pak", false},
      {"..\\mod.pak", false},
      {"m\xc3\xa9.pak", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_pak_name(c.name), c.valid) << c.name;
}

TEST(CultureTag, Table) {
  struct Case {
    std::string tag;
    bool valid;
  };
  const Case cases[] = {
      {"vi", true},       {"en-US", true},  {"zh-Hans", true},          {"es-419", true},
      {"fil", true},      {"VI", false},    {"v", false},               {"vi-", false},
      {"-vi", false},     {"vi--VN", false}, {"vi-VNXYZ", false},       {"zh-Hant-TW-ab-cd", false},
      {"zh-Hant-TW-ab-c", false}, {"zh-Hant-TW-abc", true}, {"abcd", false}, {"vi-V", false},
      {"", false},        {"vi_VN", false}, {"../vi", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_culture(c.tag), c.valid) << c.tag;
}

TEST(InstallName, ByKind) {
  using test::locres_mod;
  using test::pak_mod;
  struct Case {
    ModEntry mod;
    std::optional<std::string> name;
  };
  ModEntry unknown = pak_mod("u", "x.pak", "x");
  unknown.kind = ModKind::unknown;
  ModEntry lower = locres_mod("l", "vi", "x");
  lower.fileName = "game.locres";
  ModEntry no_culture = locres_mod("n", "vi", "x");
  no_culture.culture.reset();
  const Case cases[] = {
      {pak_mod("p", "Map.PAK", "x"), "Map.PAK"},
      {pak_mod("p", "a b.pak", "x"), std::nullopt},
      {locres_mod("l", "vi", "x"), "vi/Game.locres"},
      {locres_mod("l", "VI", "x"), std::nullopt},
      {locres_mod("l", "../../x", "x"), std::nullopt},
      {lower, std::nullopt},
      {no_culture, std::nullopt},
      {unknown, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(mod_install_name(c.mod), c.name) << c.mod.fileName;
}

TEST(TargetPath, PakAndTranslation) {
  std::filesystem::path game = "/games/SCUM";
  EXPECT_EQ(mod_target_path(test::pak_mod("p", "a.pak", "x"), scum_game_paths(), game),
            game / "SCUM/Content/Paks/~mods/Thalvoren" / "a.pak");
  EXPECT_EQ(mod_target_path(test::locres_mod("l", "en-US", "x"), isle_game_paths(), game),
            game / "TheIsle/Content/Localization/Game" / "en-US" / "Game.locres");
  EXPECT_EQ(mod_target_path(test::pak_mod("p", ".x.pak", "x"), scum_game_paths(), game), std::nullopt);
}

TEST(GamePathsTable, KeysAndSigName) {
  EXPECT_EQ(game_paths_for("scum"), scum_game_paths());
  EXPECT_EQ(game_paths_for("theisle")->mods_root, "TheIsle/Content/Paks/~mods");
  EXPECT_EQ(game_paths_for("SCUM"), std::nullopt);
  EXPECT_EQ(sig_copy_name("Map.PAK"), "Map.sig");
}

}  // namespace
}  // namespace zorvik
