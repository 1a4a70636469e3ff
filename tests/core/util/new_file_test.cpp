#include "core/util/new_file.h"

#include <gtest/gtest.h>

#include "core/util/read_file.h"
#include "tests/support/links.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::write_bytes;

TEST(NewFile, WritesPiecesAndReplacesALeftover) {
  TempFolder root{"zorvik-new"};
  const fs::path path = root / "asset.part";
  write_bytes(path, "a leftover of an earlier download, longer");
  auto file = NewFile::create(path);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_TRUE(file->write("first ").has_value());
  ASSERT_TRUE(file->write("").has_value());
  ASSERT_TRUE(file->write("second").has_value());
  ASSERT_TRUE(file->finish().has_value());
  EXPECT_EQ(read_file_bytes(path, kSmallFileBytes), "first second");
}

TEST(NewFile, ALinkAtTheNameIsDeletedNotFollowed) {
  TempFolder root{"zorvik-new"};
  write_bytes(root / "target", "keep");
  test::make_link(root / "target", root / "link");
  test::make_link(root / "absent", root / "dangling");
  for (const char* name : {"link", "dangling"}) {
    SCOPED_TRACE(name);
    auto file = NewFile::create(root / name);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    ASSERT_TRUE(file->write("new").has_value());
    ASSERT_TRUE(file->finish().has_value());
    EXPECT_FALSE(fs::is_symlink(root / name));
    EXPECT_EQ(read_file_bytes(root / name, kSmallFileBytes), "new");
  }
  EXPECT_EQ(read_file_bytes(root / "target", kSmallFileBytes), "keep");
  EXPECT_FALSE(fs::exists(root / "absent"));
}

TEST(NewFile, FailuresAreReturned) {
  TempFolder root{"zorvik-new"};
  auto missing = NewFile::create(root / "no" / "file");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  // A folder in the way is not deleted.
  write_bytes(root / "dir" / "inside", "x");
  EXPECT_FALSE(NewFile::create(root / "dir").has_value());
  EXPECT_EQ(read_file_bytes(root / "dir" / "inside", kSmallFileBytes), "x");
}

}  // namespace
}  // namespace zorvik
