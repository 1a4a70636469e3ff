/*
 * Checks the calls that put a file in place: write_file_synced, which deletes what is at the path
 * and creates the file there, replace_file_synced, which writes under a temporary name and renames
 * it over the path, and the smaller steps for renaming, linking and naming. Each disk test works
 * in a temporary folder of its own and reads the files back. Hard links and links planted beside
 * the target show whether another file was changed through a shared name.
 */
#include "core/util/synced_write.h"

#include <gtest/gtest.h>

#include "core/util/read_file.h"
#include "tests/support/temp_folder.h"
#include "tests/support/links.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <vector>

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::write_bytes;

TEST(WriteFileSynced, CreatesOrReplacesTheWholeFile) {
  TempFolder root{"zorvik-sync"};
  const fs::path path = root / "state.json";
  ASSERT_TRUE(write_file_synced(path, "first version, longer").has_value());
  EXPECT_EQ(read_file_bytes(path, kSmallFileBytes), "first version, longer");
  // Each version is shorter than the last, 21 bytes, then 6, then 0, so old bytes left behind
  // would show: writing over the start alone would read back as "secondversion, longer".
  ASSERT_TRUE(write_file_synced(path, "second").has_value());
  EXPECT_EQ(read_file_bytes(path, kSmallFileBytes), "second");
  ASSERT_TRUE(write_file_synced(path, "").has_value());
  EXPECT_EQ(read_file_bytes(path, kSmallFileBytes), "");
}

TEST(WriteFileSynced, ALinkInItsPlaceIsDeletedNotFollowed) {
  TempFolder root{"zorvik-sync"};
  write_bytes(root / "target", "keep");
  test::make_link(root / "target", root / "link");
  ASSERT_TRUE(write_file_synced(root / "link", "new").has_value());
  EXPECT_FALSE(fs::is_symlink(root / "link"));
  EXPECT_EQ(read_file_bytes(root / "link", kSmallFileBytes), "new");
  EXPECT_EQ(read_file_bytes(root / "target", kSmallFileBytes), "keep");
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
  // The refusal must come before anything in the folder is touched.
  EXPECT_EQ(read_file_bytes(root / "dir" / "inside", kSmallFileBytes), "x");
}

TEST(ReplaceFileSynced, WritesANewFileAndLeavesOtherNamesAlone) {
  TempFolder root{"zorvik-replace"};
  const fs::path path = root / "launch.json";
  ASSERT_TRUE(replace_file_synced(path, "old").has_value());
  EXPECT_EQ(read_file_bytes(path, kSmallFileBytes), "old");

  // A hard link to the file from outside keeps the old content.
  fs::create_hard_link(path, root / "outside");
  // A leftover temporary file that is itself a hard link to another file.
  write_bytes(root / "other", "other");
  // Both names share one file, so writing into the leftover would change other as well; it has to
  // go and a fresh file be created.
  fs::create_hard_link(root / "other", replacement_temp_path(path));
  ASSERT_TRUE(replace_file_synced(path, "new").has_value());
  EXPECT_EQ(read_file_bytes(path, kSmallFileBytes), "new");
  // The rename moves the name to a new file; the old one lives on under its second name.
  EXPECT_EQ(read_file_bytes(root / "outside", kSmallFileBytes), "old");
  EXPECT_EQ(read_file_bytes(root / "other", kSmallFileBytes), "other");
  EXPECT_FALSE(fs::exists(replacement_temp_path(path)));

  // The mode is the one asked for (within the process's umask); Windows
  // files have no mode.
  ASSERT_TRUE(replace_file_synced(root / "secret", "s", 0600).has_value());
#ifndef _WIN32
  // A umask can only take bits away, and the usual 022 leaves 0600 as it is.
  EXPECT_EQ(fs::status(root / "secret").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST(ReplaceFileSynced, ALinkAtThePathIsReplacedNotFollowed) {
  TempFolder root{"zorvik-replace"};
  write_bytes(root / "target", "keep");
  test::make_link(root / "target", root / "link");
  ASSERT_TRUE(replace_file_synced(root / "link", "x").has_value());
  EXPECT_FALSE(fs::is_symlink(root / "link"));
  EXPECT_EQ(read_file_bytes(root / "link", kSmallFileBytes), "x");
  EXPECT_EQ(read_file_bytes(root / "target", kSmallFileBytes), "keep");
}

TEST(ReplaceFileSynced, AFailedRenameLeavesNoTemporaryFile) {
  TempFolder root{"zorvik-replace"};
  // A non-empty folder at the path cannot be replaced by a file.
  write_bytes(root / "dir" / "inside", "x");
  auto replaced = replace_file_synced(root / "dir", "x");
  ASSERT_FALSE(replaced.has_value());
  // The temporary file is already written when the rename fails, so the failure path has to delete
  // it.
  EXPECT_FALSE(fs::exists(replacement_temp_path(root / "dir")));
  EXPECT_EQ(read_file_bytes(root / "dir" / "inside", kSmallFileBytes), "x");
  // A missing folder: nothing is created.
  EXPECT_EQ(replace_file_synced(root / "no" / "file", "x").error(), std::errc::no_such_file_or_directory);
}

TEST(PathWithSuffix, AppendsToTheFileName) {
  // The suffix goes after the whole name; replacing the extension would give launcher.new.
  EXPECT_EQ(path_with_suffix("/a/b/launcher.exe", ".new"), fs::path("/a/b/launcher.exe.new"));
  EXPECT_EQ(path_with_suffix("GameUserSettings.ini", ".zorvik.tmp"),
            fs::path("GameUserSettings.ini.zorvik.tmp"));
}

#ifdef _WIN32
// What others could do with the new file while write_file_synced held it, one
// entry per access: read, write, delete.
std::vector<DWORD> g_open_failures;

void try_opens_while_held(const fs::path& path) {
  // These opens share everything, so a sharing violation would come from the writer's own handle
  // and its share mode.
  for (DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}, DWORD{DELETE}}) {
    HANDLE other = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // GetLastError must be read before another system call can overwrite it.
    g_open_failures.push_back(other == INVALID_HANDLE_VALUE ? ::GetLastError() : 0);
    if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
  }
}

TEST(WriteFileSynced, OthersMayReadWriteAndDeleteTheFileMeanwhile) {
  TempFolder root{"zorvik-sync"};
  g_open_failures.clear();
  // The hook runs inside write_file_synced while the file is open, and reports through the global
  // vector.
  set_synced_write_hook(try_opens_while_held);
  auto written = write_file_synced(root / "state.json", "new");
  // Taken out before the assertions: a failed ASSERT returns at once and would leave the hook set
  // for later tests.
  set_synced_write_hook(nullptr);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  // 0: opened; 32 would be a sharing violation.
  EXPECT_EQ(g_open_failures, (std::vector<DWORD>{0, 0, 0}));
  EXPECT_EQ(read_file_bytes(root / "state.json", kSmallFileBytes), "new");
}
#endif

TEST(RenameOverInOneStep, TheTargetNamesTheOldOrTheNewFileAndTheErrorIsTheSystems) {
  TempFolder root{"zorvik-sync"};
  write_bytes(root / "a.new", "new");
  write_bytes(root / "a", "old");
  auto moved = rename_over_in_one_step(root / "a.new", root / "a");
  // Either outcome is allowed, but not a mix: the rename happened whole, or both files are as
  // before.
  if (moved) {
    EXPECT_EQ(test::read_bytes(root / "a"), "new");
    EXPECT_FALSE(fs::exists(root / "a.new"));
  } else {
    // A system without the one-step replace moved nothing.
    EXPECT_EQ(moved.error(), std::errc::operation_not_supported) << moved.error().message();
    EXPECT_EQ(test::read_bytes(root / "a"), "old");
    EXPECT_EQ(test::read_bytes(root / "a.new"), "new");
  }
#ifndef _WIN32
  EXPECT_TRUE(moved.has_value());
#endif
  auto missing = rename_over_in_one_step(root / "gone", root / "a");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(LinkOrCopy, MakesASecondNameOfTheFile) {
  TempFolder root{"zorvik-sync"};
  write_bytes(root / "exe", "image");
  ASSERT_TRUE(link_or_copy(root / "exe", root / "exe.old").has_value());
  EXPECT_EQ(test::read_bytes(root / "exe.old"), "image");
  EXPECT_TRUE(fs::exists(root / "exe"));
  // A taken name is refused, not overwritten, so an earlier exe.old cannot be lost.
  auto again = link_or_copy(root / "exe", root / "exe.old");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), std::errc::file_exists);
  auto missing = link_or_copy(root / "gone", root / "gone.old");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace zorvik
