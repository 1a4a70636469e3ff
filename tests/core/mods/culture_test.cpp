#include "core/mods/culture.h"

#include <gtest/gtest.h>

#include "tests/core/mods/mod_fixture.h"

namespace zorvik {
namespace {

using nlohmann::json;
using test::locres_mod;
using test::pak_mod;

TEST(WantedCulture, FirstTranslationDecides) {
  ModEntry vi = locres_mod("vi", "vi", "x");
  ModEntry en = locres_mod("en", "en", "x");
  ModEntry none = locres_mod("n", "vi", "x");
  none.culture.reset();
  ModEntry upper = locres_mod("u", "VI", "x");
  ModEntry pak = pak_mod("p", "p.pak", "x");
  struct Case {
    std::vector<ModEntry> mods;
    std::optional<std::string> culture;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{pak}, std::nullopt},
      {{pak, vi, en}, "vi"},
      {{en, vi}, "en"},
      {{none, vi}, std::nullopt},
      {{upper, vi}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(wanted_culture(c.mods), c.culture) << c.mods.size();
}

TEST(AppliedCulture, OnlyAString) {
  json settings = json::parse(R"({"gameCulture":"vi","isleCulture":null,"x":5})");
  EXPECT_EQ(applied_culture(settings, "gameCulture"), "vi");
  EXPECT_EQ(applied_culture(settings, "isleCulture"), std::nullopt);
  EXPECT_EQ(applied_culture(settings, "x"), std::nullopt);
  EXPECT_EQ(applied_culture(settings, "missing"), std::nullopt);
  EXPECT_EQ(applied_culture(json::array(), "gameCulture"), std::nullopt);
  EXPECT_EQ(culture_keys("scum")->previous, "gameCulturePrev");
  EXPECT_EQ(culture_keys("theisle")->applied, "isleCulture");
  EXPECT_FALSE(culture_keys("other").has_value());
}

}  // namespace
}  // namespace zorvik
