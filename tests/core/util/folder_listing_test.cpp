#include "core/util/folder_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>

#include "tests/support/temp_folder.h"
#include "tests/support/links.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::write_bytes;

// Reads scripted one step at a time; the end once the script is used up.
std::function<FolderRead()> scripted(std::deque<FolderRead> steps, std::size_t* reads) {
  return [steps = std::move(steps), reads]() mutable -> FolderRead {
    ++*reads;
    if (steps.empty()) return std::monostate{};
    FolderRead step = std::move(steps.front());
    steps.pop_front();
    return step;
  };
}

TEST(FolderListing, AFailedEntrySkipsOnlyThatEntry) {
  const std::error_code io = std::make_error_code(std::errc::io_error);
  std::size_t reads = 0;
  auto names = collect_entry_names(scripted({std::string("a"), io, std::string("b"), io, io, std::string("c")}, &reads));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(reads, 7u);  // six steps and the end
}

TEST(FolderListing, AFolderThatKeepsFailingEnds) {
  const std::error_code io = std::make_error_code(std::errc::io_error);
  std::deque<FolderRead> steps{std::string("a")};
  for (std::size_t i = 0; i < kMaxListingErrorsInARow + 5; ++i) steps.emplace_back(io);
  steps.emplace_back(std::string("late"));
  std::size_t reads = 0;
  auto names = collect_entry_names(scripted(std::move(steps), &reads));
  EXPECT_EQ(names, (std::vector<std::string>{"a"}));
  EXPECT_EQ(reads, 1 + kMaxListingErrorsInARow);

  // Fewer failures in a row than the limit do not end it.
  std::deque<FolderRead> spaced;
  for (std::size_t i = 0; i + 1 < kMaxListingErrorsInARow; ++i) spaced.emplace_back(io);
  spaced.emplace_back(std::string("after"));
  reads = 0;
  EXPECT_EQ(collect_entry_names(scripted(std::move(spaced), &reads)), (std::vector<std::string>{"after"}));
}

TEST(FolderListing, ListsOneLevelWithEntryKinds) {
  TempFolder root{"zorvik-list"};
  write_bytes(root / "dir" / "file.txt", "x");
  write_bytes(root / "dir" / "sub" / "deep.txt", "y");
  test::make_link(root / "dir" / "file.txt", root / "dir" / "link");
  auto listed = list_folder(root / "dir");
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> names;
  for (const auto& entry : *listed) {
    names.push_back(entry.path().filename().string());
    std::error_code ec;
    if (names.back() == "link") {
      EXPECT_TRUE(entry.is_symlink(ec));
    }
    if (names.back() == "sub") {
      EXPECT_TRUE(entry.is_directory(ec));
    }
  }
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"file.txt", "link", "sub"}));
  auto missing = list_folder(root / "none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(FolderListing, KindsComeFromTheListingWithLinksKeptAsLinks) {
  TempFolder root{"zorvik-list"};
  write_bytes(root / "dir" / "file.txt", "x");
  write_bytes(root / "dir" / "sub" / "deep.txt", "y");
  test::make_link(root / "dir" / "file.txt", root / "dir" / "link");
  test::make_link(root / "dir" / "gone.txt", root / "dir" / "dangling");
  auto listed = list_folder_kinds(root / "dir");
  ASSERT_TRUE(listed.has_value());
  std::map<std::string, fs::file_type> kinds;
  for (const auto& entry : *listed) kinds[entry.name] = entry.kind;
  ASSERT_EQ(kinds.size(), 4u);
  EXPECT_EQ(kinds["file.txt"], fs::file_type::regular);
  EXPECT_EQ(kinds["sub"], fs::file_type::directory);
  EXPECT_EQ(kinds["link"], fs::file_type::symlink);
  EXPECT_EQ(kinds["dangling"], fs::file_type::symlink);
  auto missing = list_folder_kinds(root / "none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace zorvik
