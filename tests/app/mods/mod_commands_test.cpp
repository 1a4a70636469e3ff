#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "app/tasks/mod_sync.h"
#include "core/util/json_record.h"
#include "tests/app/mods/mods_fixture.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ModCommandsTest : public test::ModsAppTest {
 protected:
  ModCommandsTest() { register_mod_commands(table); }

  CommandResult call(const std::string& name, json args = json::object()) {
    const CommandTable::Entry* entry = table.find(name);
    EXPECT_NE(entry, nullptr) << name;
    if (entry == nullptr) return std::unexpected(std::string("no command"));
    EXPECT_EQ(entry->kind, CommandKind::Task);
    Call c{name, std::move(args), "main", [](CommandResult) {}};
    return entry->fn(*app, c);
  }

  bool woken() { return app->inner->lock()->mods_sync_now->take(); }

  CommandTable table;
};

TEST_F(ModCommandsTest, InfoAnswersTheStoredStatus) {
  EXPECT_EQ(*call("mods_info"),
            json::parse(R"({"state":"checking","mods":[],"current":null,"percent":null,"detail":null})"));
  ModsStatus syncing{"syncing", {ModView{"a", "A", "d", "1", 5000000000, false, true, false, "pak"}}, "A", 0, {}};
  set_mods_status(*app, "theisle", syncing);
  json answer = *call("isle_mods_info");
  EXPECT_EQ(answer, json::parse(rec::write_text(syncing)));
  EXPECT_EQ(answer["mods"][0]["size"], 5000000000ull);
  EXPECT_EQ(answer["percent"], 0);
  EXPECT_EQ(call("mods_info")->at("state"), "checking");
}

TEST_F(ModCommandsTest, SetOptionalStoresTheListAndWakesTheLoop) {
  struct Case {
    json before;
    std::string id;
    bool enabled;
    json after;
  };
  const Case cases[] = {
      {json::array({"a", "b"}), "a", true, json::array({"b", "a"})},  // moved to the end, stored once
      {json::array({"a", "a", "b"}), "a", false, json::array({"b"})},
      {json::array({"b"}), "x", false, json::array({"b"})},            // unchanged, still wakes
      {json::array({1, "b"}), "c", true, json::array({"c"})},          // not a list of texts: read as empty
  };
  for (const Case& c : cases) {
    save_settings(app->settings_file(), "optionalMods", c.before);
    (void)woken();
    auto answer = call("mods_set_optional", {{"id", c.id}, {"enabled", c.enabled}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(load_settings(app->settings_file())["optionalMods"], c.after) << c.before.dump();
    EXPECT_TRUE(woken());
  }
  auto missing = call("mods_set_optional", {{"id", "a"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "invalid args `enabled` for command `mods_set_optional`: command mods_set_optional missing required key "
            "enabled");
}

TEST_F(ModCommandsTest, ReinstallChecksInOrderAndMarksOnce) {
  struct Case {
    std::string game;
    bool running;
    bool folder;
    std::string error;
  };
  const Case cases[] = {
      {"SCUM", false, true, "Game không hợp lệ."},
      {"dayz", true, false, "Game không hợp lệ."},
      {"theisle", true, false, "Thoát game trước khi cài lại mod."},
      {"theisle", false, false, "Không tìm thấy thư mục game trong Steam."},
  };
  for (const Case& c : cases) {
    if (c.folder) fs::create_directories(isle_dir); else fs::remove_all(isle_dir);
    app->inner->lock()->game_running = c.running;
    auto answer = call("mods_reinstall", {{"game", c.game}});
    ASSERT_FALSE(answer.has_value()) << c.game;
    EXPECT_EQ(answer.error(), c.error) << c.game;
    EXPECT_TRUE(app->inner->lock()->reinstall_marks.empty());
    EXPECT_FALSE(woken());
  }
  fs::create_directories(isle_dir);
  app->inner->lock()->game_running = false;
  EXPECT_TRUE(call("mods_reinstall", {{"game", "theisle"}})->is_null());
  EXPECT_TRUE(call("mods_reinstall", {{"game", "theisle"}})->is_null());
  EXPECT_TRUE(call("mods_reinstall", {{"game", "scum"}})->is_null());
  EXPECT_EQ(app->inner->lock()->reinstall_marks, (std::vector<uint8_t>{1, 0}));
  EXPECT_TRUE(woken());
}

TEST_F(ModCommandsTest, GameCompat) {
  auto with_build = [](test::ModFile f, json build) {
    f.build = std::move(build);
    return f;
  };
  publish("scum", {with_build(pak("p", "p.pak", "p"), {{"verifiedBuilds", {"100"}}, {"incompatibleBuilds", {"200"}}}),
                   pak("plain", "plain.pak", "x"),
                   with_build(translation("vi", "vi", "v", true), {{"incompatibleBuilds", {"100"}}}),
                   with_build(translation("en", "en", "e", true), {{"verifiedBuilds", {"90", "100"}}})});
  save_settings(app->settings_file(), "optionalMods", json::array({"vi"}));
  {
    auto inner = app->inner->lock();
    inner->selected_game = "scum";
    inner->game_status = new_game_status(kGameReady, "scum");
    inner->game_status.build = "100";
  }
  EXPECT_EQ(*call("game_compat"), json::parse(R"({
    "bundles":[{"gate":"allow","id":"p","name":"Mod p","verdict":"compatible"},
               {"gate":"warn","id":"vi","name":"Dich vi","verdict":"incompatible"}],
    "game":"scum","gate":"warn","installedBuild":"100","verifiedBuilds":["100"]})"));

  // The status still belongs to the other game: no installed build.
  app->inner->lock()->game_status = new_game_status(kGameReady, "theisle");
  json unreadable = *call("game_compat");
  EXPECT_TRUE(unreadable["installedBuild"].is_null());
  EXPECT_EQ(unreadable["bundles"][0]["verdict"], "unreadable");

  // Another game asks nothing of the service.
  app->inner->lock()->selected_game = "dayz";
  size_t lists = server.count("GET", "/launcher/mods");
  EXPECT_EQ(*call("game_compat"),
            json::parse(R"({"bundles":[],"game":"dayz","gate":"allow","installedBuild":null,"verifiedBuilds":[]})"));
  EXPECT_EQ(server.count("GET", "/launcher/mods"), lists);

  app->inner->lock()->selected_game = "scum";
  list_reply = R"({"error":"không có danh sách"})";
  list_status = 500;
  EXPECT_EQ(call("game_compat").error(), "không có danh sách");
  list_reply = R"({"mods":7})";
  list_status = 200;
  EXPECT_EQ(call("game_compat").error(), "invalid type: integer `7`, expected a sequence");
}

}  // namespace
}  // namespace zorvik
