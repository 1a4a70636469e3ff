// The launcher's own files in application-data folders named in Vietnamese
// (a Windows account "Nguyễn Đức" puts its letters in both).
#include <gtest/gtest.h>

#include "app/settings.h"
#include "core/games/hash_cache.h"
#include "core/update/state.h"
#include "tests/support/fake_folders.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;

TEST(VietnameseAppDataFolders, SettingsHashCacheAndUpdateStateAreKeptThere) {
  test::TempFolder temp{"settings-vi"};
  const fs::path roaming = temp / test::kVietnameseName / "AppData" / "Roaming";
  test::FakeFolders folders(roaming, temp / test::kVietnameseName / "AppData" / "Local");
  const fs::path own = roaming / "com.zorvik.launcher";

  const auto settings = settings_path(folders);
  ASSERT_EQ(settings, own / "settings.json");
  save_settings(settings, "updateChannel", "beta");
  EXPECT_EQ(load_update_channel(settings_path(folders)), "beta");
  EXPECT_TRUE(fs::is_regular_file(own / "settings.json"));

  const auto hashes = game_hashes_path(folders);
  ASSERT_EQ(hashes, own / "game-file-hashes.json");
  HashStore store;
  store.entries["C:/Games/TheIsle/a.pak"] = HashEntry{3, 7, std::string(64, 'a')};
  ASSERT_TRUE(save_hash_store(store, *hashes).has_value());
  EXPECT_EQ(load_hash_store(*game_hashes_path(folders)).entries.size(), 1u);

  const auto state_path = update_state_path(folders);
  ASSERT_EQ(state_path, own / "update-state.json");
  UpdateState state;
  state.active = "0.28.0";
  ASSERT_TRUE(save_update_state(*state_path, state).has_value());
  EXPECT_EQ(load_update_state(*update_state_path(folders)).active, "0.28.0");
}

}  // namespace
}  // namespace zorvik
