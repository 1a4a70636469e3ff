#include "core/mods/ready.h"

#include <gtest/gtest.h>

#include "tests/core/mods/mod_fixture.h"

namespace zorvik {
namespace {

ModView row(std::string kind, bool enabled, bool installed) {
  return ModView{"id", "n", "", "1", 1, false, enabled, installed, std::move(kind)};
}

TEST(ModsReady, Table) {
  struct Case {
    std::string state;
    std::vector<ModView> rows;
    bool ready;
  };
  const Case cases[] = {
      {"ok", {row("pak", true, false)}, true},
      {"checking", {}, false},
      {"syncing", {row("pak", true, true)}, false},
      {"waiting", {row("locres", true, false), row("pak", true, true)}, true},
      {"waiting", {row("pak", true, false)}, false},
      {"error", {row("pak", true, false)}, false},
      {"error", {row("pak", false, false)}, true},  // switched off: not needed
      {"no_game", {}, true},
      {"no_game", {row("locres", true, false)}, true},
  };
  for (const Case& c : cases) {
    ModsStatus status{c.state, c.rows, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(mods_ready(status), c.ready) << c.state << " rows " << c.rows.size();
  }
}

TEST(ModViewRows, OptionalEnabledInstalledAndKind) {
  ModEntry pak = test::pak_mod("p", "p.pak", "abc");
  pak.optional = true;  // an optional pak is not an optional row
  pak.description = "desc";
  ModEntry tr_on = test::locres_mod("on", "vi", "x", true);
  ModEntry tr_off = test::locres_mod("off", "en", "x", true);
  ModEntry unknown = test::pak_mod("u", "u.pak", "x");
  unknown.kind = ModKind::unknown;
  auto rows = mod_view_rows({pak, tr_on, tr_off, unknown}, {"on"}, [](const ModEntry& m) { return m.id == "on"; });
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (ModView{"p", "Mod p", "desc", "1.0", 3, false, true, false, "pak"}));
  EXPECT_EQ(rows[1], (ModView{"on", "Mod on", "", "1.0", 1, true, true, true, "locres"}));
  EXPECT_EQ(rows[2], (ModView{"off", "Mod off", "", "1.0", 1, true, false, false, "locres"}));
  EXPECT_EQ(rows[3].kind, "pak");
}

}  // namespace
}  // namespace zorvik
