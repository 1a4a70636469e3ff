#include "core/util/synced_write.h"

#include <gtest/gtest.h>

#include "core/util/read_file.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::write_bytes;

TEST(WriteFileSynced, CreatesOrReplacesTheWholeFile) {
  TempFolder root{"zorvik-sync"};
  const fs::path path = root / "state.json";
  ASSERT_TRUE(write_file_synced(path, "first version, longer").has_value());
  EXPECT_EQ(read_file_bytes(path), "first version, longer");
  ASSERT_TRUE(write_file_synced(path, "second").has_value());
  EXPECT_EQ(read_file_bytes(path), "second");
  ASSERT_TRUE(write_file_synced(path, "").has_value());
  EXPECT_EQ(read_file_bytes(path), "");

  // A link in its place is deleted, not followed.
  write_bytes(root / "target", "keep");
  fs::create_symlink(root / "target", root / "link");
  ASSERT_TRUE(write_file_synced(root / "link", "new").has_value());
  EXPECT_FALSE(fs::is_symlink(root / "link"));
  EXPECT_EQ(read_file_bytes(root / "link"), "new");
  EXPECT_EQ(read_file_bytes(root / "target"), "keep");
}

TEST(WriteFileSynced, FailuresAreReturned) {
  TempFolder root{"zorvik-sync"};
  // The folder does not exist: the deletion's not-found is ignored, the creation fails.
  auto missing = write_file_synced(root / "no" / "file", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  // A folder in the way cannot be deleted as a file.
  write_bytes(root / "dir" / "inside", "x");
  EXPECT_FALSE(write_file_synced(root / "dir", "x").has_value());
  EXPECT_EQ(read_file_bytes(root / "dir" / "inside"), "x");
}

TEST(PathWithSuffix, AppendsToTheFileName) {
  EXPECT_EQ(path_with_suffix("/a/b/launcher.exe", ".new"), fs::path("/a/b/launcher.exe.new"));
  EXPECT_EQ(path_with_suffix("GameUserSettings.ini", ".zorvik.tmp"),
            fs::path("GameUserSettings.ini.zorvik.tmp"));
}

}  // namespace
}  // namespace zorvik
