#include "core/scan/file_hash_cache.h"

#include <gtest/gtest.h>

#include "core/util/crypto.h"
#include "scan_fixture.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;

TEST(CachedFileHash, HashesOnceWhileSizeAndTimeAreUnchanged) {
  test::ScanDir dir;
  const auto file = dir.write("a.bin", "first");
  FileHashCache cache;
  auto first = cached_file_hash(cache, file);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, sha256_hex(std::string_view("first")));

  // Same size and last-write time: the cached digest comes back unread.
  const auto stamp = fs::last_write_time(file);
  dir.write("a.bin", "other");
  fs::last_write_time(file, stamp);
  EXPECT_EQ(*cached_file_hash(cache, file), sha256_hex(std::string_view("first")));

  // A touched time makes it read again and replace the entry.
  fs::last_write_time(file, stamp + std::chrono::seconds(5));
  EXPECT_EQ(*cached_file_hash(cache, file), sha256_hex(std::string_view("other")));
  EXPECT_EQ(cache.at(file).sha256, sha256_hex(std::string_view("other")));

  // So does a changed size.
  dir.write("a.bin", "longer content");
  fs::last_write_time(file, stamp + std::chrono::seconds(5));
  EXPECT_EQ(*cached_file_hash(cache, file), sha256_hex(std::string_view("longer content")));
  EXPECT_EQ(cache.at(file).size, 14u);
}

TEST(CachedFileHash, EmptyFileFolderAndMissingPath) {
  test::ScanDir dir;
  FileHashCache cache;
  EXPECT_EQ(*cached_file_hash(cache, dir.write("empty", "")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto folder = cached_file_hash(cache, dir.mkdir("sub"));
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(*folder, std::nullopt);
  auto missing = cached_file_hash(cache, dir.path() / "missing");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, std::nullopt);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(CachedFileHash, AReadFailureIsAnErrorAndKeepsTheEarlierEntry) {
  // A regular file whose first read fails (even for root): this process's
  // own memory file, read from address 0.
  const fs::path file = "/proc/self/mem";
  ASSERT_TRUE(fs::is_regular_file(file));
  FileHashCache cache;
  const FileHashEntry earlier{12345, 1, std::string(64, 'a')};
  cache[file] = earlier;
  auto result = cached_file_hash(cache, file);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(cache.at(file), earlier);
  EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
}  // namespace zorvik
