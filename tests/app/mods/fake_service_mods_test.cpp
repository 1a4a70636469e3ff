// The fake service's mod lists, signed with the development key, install in a
// launcher that verifies with the development key's public half.
#include <gtest/gtest.h>

#include <thread>

#include "app/tasks/mod_sync.h"
#include "tests/app/mods/mods_fixture.h"
#include "tests/support/fake_service/fake_service.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;

class FakeServiceMods : public test::ModsAppTest {
 protected:
  FakeServiceMods() : state(fs::path(ZORVIK_SOURCE_DIR) / "tests/support/fake_service/data") {
    fake::install_all(service, state);
    port = service.bind_to_any_port("127.0.0.1");
    state.base_url = "http://127.0.0.1:" + std::to_string(port);
    thread = std::thread([this] { service.listen_after_bind(); });
    while (!service.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto client = new_api_client(state.base_url, clock);
    EXPECT_TRUE(client.has_value());
    app->inner->lock()->client = *client;
  }
  ~FakeServiceMods() override {
    service.stop();
    thread.join();
  }

  fake::ServiceState state;
  httplib::Server service;
  int port = 0;
  std::thread thread;
};

TEST_F(FakeServiceMods, DevSignedListsInstall) {
  save_settings(app->settings_file(), "optionalMods", nlohmann::json::array({"viet-hoa", "isle-viet-hoa"}));
  ASSERT_TRUE(mods_sync(*app, "scum", test::kDevReleasePublicKey).has_value());
  ASSERT_TRUE(mods_sync(*app, "theisle", test::kDevReleasePublicKey).has_value());
  ModsStatus scum = status("scum");
  EXPECT_EQ(scum.state, "ok") << scum.detail.value_or("");
  EXPECT_EQ(scum.mods.size(), 3u);
  for (const ModView& row : scum.mods) EXPECT_TRUE(row.installed) << row.id;
  EXPECT_EQ(fs::file_size(scum_mods / "ThalvorenCore.pak"), 2097152u);
  EXPECT_TRUE(fs::exists(scum_loc / "vi" / "Thalvoren.txt"));
  EXPECT_EQ(status("theisle").state, "ok") << status("theisle").detail.value_or("");
  EXPECT_TRUE(fs::exists(isle_dir / "TheIsle/Content/Localization/Game/vi/Game.locres"));

  // Another key refuses them all.
  fs::remove_all(scum_mods);
  ASSERT_TRUE(mods_sync(*app, "scum", test::SigningKey::generate().public_base64()).has_value());
  EXPECT_EQ(status("scum").state, "error");
  EXPECT_FALSE(fs::exists(scum_mods / "ThalvorenCore.pak"));
}

}  // namespace
}  // namespace zorvik
