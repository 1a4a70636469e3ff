// The program's stop ends a file check at the next block: the files hashed
// before it keep their digests, in the store and in the cache file, which is
// written whole; the file under way is left for the next check.
#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "core/games/hash_cache.h"
#include "core/util/crypto.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::write_bytes;

TEST(HashStop, AStoppedHashEndsWithOperationCanceled) {
  TempFolder temp{"zorvik-hash-stop"};
  write_bytes(temp.path() / "f.pak", std::string(3 * kHashBlockSize, 'a'));
  std::stop_source stop;
  stop.request_stop();
  auto digest = hash_file_sha256(temp.path() / "f.pak", stop.get_token());
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error(), std::make_error_code(std::errc::operation_canceled));
  EXPECT_TRUE(hash_file_sha256(temp.path() / "f.pak").has_value());  // without a stop it hashes
}

TEST(HashStop, ACheckStoppedAfterTheFirstFileKeepsItsDigestAndSavesAWholeCache) {
  TempFolder temp{"zorvik-hash-stop"};
  const fs::path paks = temp.path() / "SCUM/Content/Paks";
  write_bytes(paks / "a.pak", std::string(2 * kHashBlockSize, 'a'));
  write_bytes(paks / "b.pak", std::string(2 * kHashBlockSize, 'b'));
  const fs::path cache = temp.path() / "data/game-file-hashes.json";
  auto store = std::make_shared<SharedHashStore>();
  auto percent = std::make_shared<std::atomic<uint8_t>>(0);
  std::stop_source stop;
  // The stop comes as the first file's progress is reported.
  auto rows = run_gamefile_check_blocking([&](uint8_t) { stop.request_stop(); }, "scum", temp.path(), store,
                                          percent, cache, stop.get_token());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, "SCUM/Content/Paks/a.pak");
  EXPECT_EQ(rows[0].sha256, sha256_hex(std::string(2 * kHashBlockSize, 'a')));
  EXPECT_EQ(store->store.entries.size(), 1u);
  EXPECT_TRUE(store->store.entries.contains(hash_path_text(paks / "a.pak")));

  const HashStore saved = load_hash_store(cache);
  EXPECT_EQ(saved, store->store);
  EXPECT_FALSE(fs::exists(temp.path() / "data/game-file-hashes.tmp"));

  // The next check hashes only what is left.
  auto again = run_gamefile_check_blocking(nullptr, "scum", temp.path(), store, percent, cache);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].sha256, sha256_hex(std::string(2 * kHashBlockSize, 'b')));
  EXPECT_EQ(load_hash_store(cache).entries.size(), 2u);
}

TEST(HashStop, AStopEndsACheckOfSeveralReadersAfterTheDigestsTakenInListOrder) {
  TempFolder temp{"zorvik-hash-stop"};
  const fs::path paks = temp.path() / "SCUM/Content/Paks";
  // The first file is the largest: the readers of the others finish first.
  write_bytes(paks / "a.pak", std::string(6 * kHashBlockSize, 'a'));
  for (char c = 'b'; c <= 'h'; ++c) write_bytes(paks / (std::string(1, c) + ".pak"), std::string(kHashBlockSize, c));
  const fs::path cache = temp.path() / "data/game-file-hashes.json";
  struct Case {
    bool stop_before;  // the program was ending before the check began
    std::size_t rows;
  };
  for (const Case c : {Case{false, 1}, Case{true, 0}}) {
    auto store = std::make_shared<SharedHashStore>();
    auto percent = std::make_shared<std::atomic<uint8_t>>(0);
    std::stop_source stop;
    if (c.stop_before) stop.request_stop();
    std::vector<uint8_t> events;
    auto rows = run_gamefile_check_blocking(
        [&](uint8_t p) {
          events.push_back(p);
          stop.request_stop();
        },
        "scum", temp.path(), store, percent, cache, stop.get_token(), 4);
    ASSERT_EQ(rows.size(), c.rows) << c.stop_before;
    EXPECT_EQ(events.size(), c.rows);
    // Only the digests handed out before the stop are kept.
    EXPECT_EQ(store->store.entries.size(), c.rows);
    if (c.rows == 1) {
      EXPECT_EQ(rows[0].sha256, sha256_hex(std::string(6 * kHashBlockSize, 'a')));
      EXPECT_TRUE(store->store.entries.contains(hash_path_text(paks / "a.pak")));
    }
    EXPECT_EQ(load_hash_store(cache), store->store);
  }
}

}  // namespace
}  // namespace zorvik
