/*
 * Checks how the installed game build is weighed against the builds that mods declare. Bundles are
 * first picked from the mod list for one game, then each is given a verdict and a gate, and the
 * strictest gate becomes the overall one. The JSON answer carries those results together with the
 * merged verified builds. A build that cannot be read is passed as none.
 */
#include "core/mods/compat.h"

#include <gtest/gtest.h>

#include "tests/core/mods/mod_fixture.h"

namespace zorvik {
namespace {

using nlohmann::json;
using test::locres_mod;
using test::pak_mod;

// Works on its own copy of the mod and replaces all three build fields, so an omitted minimum
// clears one that was there.
ModEntry with_build(ModEntry mod, std::vector<std::string> verified, std::vector<std::string> incompatible,
                    std::optional<std::string> min = std::nullopt) {
  mod.build.verifiedBuilds = std::move(verified);
  mod.build.incompatibleBuilds = std::move(incompatible);
  mod.build.minBuild = std::move(min);
  return mod;
}

TEST(CompatGate, VerdictTable) {
  // Build 200 is in both lists on purpose: the incompatible list must win over the verified one.
  CompatBundle pak{"p", "Pak", {"100", "200"}, {"200", "300"}, {}, {}, false};
  CompatBundle tr{"t", "Dich", {"100"}, {"300"}, {}, {}, true};
  // A minimum alone never proves a build compatible: 999999 is far above 1 and still comes out
  // unverified.
  CompatBundle min_only{"m", "Min", {}, {}, "1", {}, false};
  struct Case {
    CompatBundle bundle;
    std::optional<std::string> build;
    CompatVerdict verdict;
    CompatGate gate;
  };
  const Case cases[] = {
      {pak, std::nullopt, CompatVerdict::unreadable, CompatGate::warn},
      {pak, "100", CompatVerdict::compatible, CompatGate::allow},
      {pak, "200", CompatVerdict::incompatible, CompatGate::block},  // in both lists
      {pak, "300", CompatVerdict::incompatible, CompatGate::block},
      {pak, "400", CompatVerdict::unverified, CompatGate::warn},
      {pak, "100 ", CompatVerdict::unverified, CompatGate::warn},  // compared exactly
      {tr, "300", CompatVerdict::incompatible, CompatGate::warn},  // optional translation never blocks
      {tr, "100", CompatVerdict::compatible, CompatGate::allow},
      {min_only, "999999", CompatVerdict::unverified, CompatGate::warn},
  };
  for (const Case& c : cases) {
    // With a single bundle the overall gate must equal that of its row.
    CompatResult result = evaluate_compat({c.bundle}, c.build);
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows[0].verdict, c.verdict) << c.bundle.id << " " << c.build.value_or("none");
    EXPECT_EQ(result.rows[0].gate, c.gate) << c.bundle.id << " " << c.build.value_or("none");
    EXPECT_EQ(result.gate, c.gate);
  }
  EXPECT_EQ(evaluate_compat({}, "1").gate, CompatGate::allow);
  // At 300 the translation only warns but the pak blocks, and block wins although the translation
  // comes first.
  EXPECT_EQ(evaluate_compat({tr, pak}, "300").gate, CompatGate::block);
  EXPECT_EQ(evaluate_compat({tr, pak}, "100").gate, CompatGate::allow);
}

// A mod enters the report only if it declares a verified, incompatible or minimum build, which
// leaves out the first one. The optional translations also need their id among those passed in, so
// "off" is dropped despite its verified build.
TEST(CompatGate, BundlesPerGame) {
  ModEntry plain = pak_mod("plain", "plain.pak", "x");  // no constraints
  ModEntry pak = with_build(pak_mod("pak", "p.pak", "x"), {"1"}, {});
  ModEntry tr = with_build(locres_mod("tr", "vi", "x"), {}, {"2"});
  ModEntry opt_off = with_build(locres_mod("off", "en", "x", true), {"1"}, {});
  // Has nothing but a minimum build, which is enough of a constraint to be listed.
  ModEntry opt_on = with_build(locres_mod("on", "de", "x", true), {}, {}, "5");
  std::vector<ModEntry> list{plain, pak, tr, opt_off, opt_on};

  auto ids = [](const std::vector<CompatBundle>& bundles) {
    std::vector<std::string> out;
    for (const auto& b : bundles) out.push_back(b.id);
    return out;
  };
  // The pak mod counts for the first game only, while the translations count for both; list order
  // is kept.
  EXPECT_EQ(ids(compat_report("scum", list, {"on"})), (std::vector<std::string>{"pak", "tr", "on"}));
  EXPECT_EQ(ids(compat_report("theisle", list, {"on"})), (std::vector<std::string>{"tr", "on"}));
  EXPECT_TRUE(compat_report("other", list, {"on"}).empty());
  auto bundles = compat_report("scum", list, {"on"});
  EXPECT_FALSE(bundles[1].optional_translation);
  EXPECT_TRUE(bundles[2].optional_translation);
}

// The verified builds 20, 10 and 10 are merged into one sorted list without repeats. Build 30 is
// unknown to the first bundle, which warns, and incompatible with the second, which blocks, so the
// whole answer blocks.
TEST(CompatGate, Answer) {
  std::vector<CompatBundle> bundles{{"a", "A", {"20", "10"}, {}, {}, {}, false},
                                    {"b", "B", {"10"}, {"30"}, {}, {}, false}};
  json answer = game_compat_answer("scum", bundles, std::string("30"));
  EXPECT_EQ(answer.dump(),
            R"({"bundles":[{"gate":"warn","id":"a","name":"A","verdict":"unverified"},)"
            R"({"gate":"block","id":"b","name":"B","verdict":"incompatible"}],)"
            R"("game":"scum","gate":"block","installedBuild":"30","verifiedBuilds":["10","20"]})");
  // Without bundles or a readable build the keys all remain, with empty lists and a null build,
  // and the gate allows.
  EXPECT_EQ(game_compat_answer("other", {}, std::nullopt).dump(),
            R"({"bundles":[],"game":"other","gate":"allow","installedBuild":null,"verifiedBuilds":[]})");
}

}  // namespace
}  // namespace zorvik
