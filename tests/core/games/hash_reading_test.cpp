// How a file check reads the files: what it opens, when it takes a file's
// size and time, in which order its readers claim the files, and which files
// share one cache key.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/games/hash_cache.h"
#include "core/util/crypto.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::write_bytes;

struct Tree {
  TempFolder root{"zorvik-hash-reading"};
  fs::path install = root / "SCUM";
  fs::path paks = install / "SCUM/Content/Paks";
  fs::path bins = install / "SCUM/Binaries/Win64";
};

// The bytes of a file of the given size, different for each seed.
std::string bytes_of(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7919 + i / 4096) & 0xff);
  return bytes;
}

// The size and time of a file as the cache keeps them, asked of the system.
HashEntry entry_of(const fs::path& path, const std::string& sha256) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) << path;
  const uint64_t ticks =
      (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return HashEntry{size, static_cast<FileTimeNs>(ticks - 116444736000000000ull) * 100u, sha256};
#else
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return HashEntry{static_cast<uint64_t>(st.st_size),
                   static_cast<FileTimeNs>(st.st_mtim.tv_sec) * 1'000'000'000u + static_cast<FileTimeNs>(st.st_mtim.tv_nsec),
                   sha256};
#endif
}

// A file rewritten (larger, other bytes) after the listing and before it is
// read: its row, its entry and the progress all belong to the bytes hashed.
// With one reader the rewrite surely falls between the two (the files are
// read in list order as their turn comes); with several it may come before a
// reader took the file, and the row is then the old file's, whole.
TEST(HashReading, AFileRewrittenAfterTheListingKeepsTheSizeAndTimeOfTheBytesHashed) {
#ifdef _WIN32
  const std::size_t reader_counts[] = {1};  // there a file open for reading cannot be replaced
#else
  const std::size_t reader_counts[] = {1, 4};
#endif
  for (const std::size_t readers : reader_counts) {
    Tree t;
    write_bytes(t.paks / "a.pak", bytes_of(3000, 1));
    write_bytes(t.paks / "b.pak", bytes_of(1000, 2));
    const std::string old_b = bytes_of(1000, 2);
    const std::string new_b = bytes_of(5 * kHashBlockSize / 2, 3);
    auto store = std::make_shared<SharedHashStore>();
    auto percent = std::make_shared<std::atomic<uint8_t>>(0);
    std::vector<uint8_t> events;
    const auto rows = run_gamefile_check_blocking(
        [&](uint8_t p) {
          // As a.pak is reported, b.pak is replaced whole (a reader that
          // has the old one open reads it to its end).
          if (events.empty()) {
            write_bytes(t.root / "new.pak", new_b);
            fs::rename(t.root / "new.pak", t.paks / "b.pak");
          }
          events.push_back(p);
        },
        "scum", t.install, store, percent, std::nullopt, {}, readers);
    ASSERT_EQ(rows.size(), 2u) << readers;
    EXPECT_EQ(rows[0], (HashedFile{"SCUM/Content/Paks/a.pak", 3000, sha256_hex(bytes_of(3000, 1))}));
    const HashedFile rewritten{"SCUM/Content/Paks/b.pak", new_b.size(), sha256_hex(new_b)};
    const HashedFile before{"SCUM/Content/Paks/b.pak", old_b.size(), sha256_hex(old_b)};
    if (readers == 1) {
      EXPECT_EQ(rows[1], rewritten);
    } else {
      EXPECT_TRUE(rows[1] == rewritten || rows[1] == before) << rows[1].size << " " << rows[1].sha256;
    }
    // The entry is the row's with the file's time: the next check takes it
    // from the cache when the file was hashed as it is now.
    const fs::path b = t.paks / "b.pak";
    const HashEntry& stored = store->store.entries.at(hash_path_text(b));
    EXPECT_EQ(stored.size, rows[1].size) << readers;
    EXPECT_EQ(stored.sha256, rows[1].sha256) << readers;
    if (rows[1] == rewritten) {
      EXPECT_EQ(stored, entry_of(b, rewritten.sha256)) << readers;
      EXPECT_FALSE(needs_hashing(store->store, b)) << readers;
    }
    // The progress counts the bytes hashed (the total was counted at the
    // listing, so the last share is capped at 100).
    EXPECT_EQ(events.front(), 3000 * 100 / (3000 + 1000)) << readers;
    EXPECT_EQ(events.back(), 100) << readers;
  }
}

TEST(HashReading, HashFileCachedStoresTheSizeAndTimeOfTheFileItHashed) {
  Tree t;
  const fs::path a = t.paks / "a.pak";
  write_bytes(a, "abc");
  HashStore store;
  EXPECT_EQ(hash_file_cached(store, a), (std::pair<uint64_t, std::string>{3, sha256_hex("abc")}));
  EXPECT_EQ(store.entries.at(hash_path_text(a)), entry_of(a, sha256_hex("abc")));
}

TEST(HashReading, TheStampIsTheOpenFilesOwn) {
  Tree t;
  const fs::path a = t.paks / "a.pak";
  write_bytes(a, bytes_of(70000, 4));
  fs::last_write_time(a, fs::last_write_time(a) - std::chrono::hours(50));
  auto digest = hash_file_sha256_stamped(a);
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(digest->sha256, sha256_hex(bytes_of(70000, 4)));
  EXPECT_EQ(digest->stamp.size, 70000u);
  const HashEntry expected = entry_of(a, digest->sha256);
  EXPECT_EQ(static_cast<FileTimeNs>(digest->stamp.seconds) * 1'000'000'000u + digest->stamp.nanoseconds,
            expected.modified_ns);
  EXPECT_LT(digest->stamp.nanoseconds, 1'000'000'000u);
}

#ifndef _WIN32
// Runs `work` on a thread of its own and waits for it. A build whose work
// hangs on the pipe fails instead of hanging: after a generous guard the pipe
// gets a writer that goes at once (the reader sees its end) until the work is done.
template <typename Work>
auto without_hanging_on(const fs::path& fifo, Work work) {
  auto done = std::async(std::launch::async, std::move(work));
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the check waits on a pipe in a file's place";
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
  }
  return done.get();
}

TEST(HashReading, APipeInAFilesPlaceIsRefusedWithoutWaiting) {
  Tree t;
  fs::create_directories(t.paks);
  const fs::path fifo = t.paks / "a.pak";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto digest = without_hanging_on(fifo, [&] { return hash_file_sha256(fifo); });
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error(), std::make_error_code(std::errc::invalid_argument));
  HashStore store;
  EXPECT_EQ(without_hanging_on(fifo, [&] { return hash_file_cached(store, fifo); }), std::nullopt);
  EXPECT_TRUE(store.entries.empty());
  // A folder is named for what it is.
  auto folder = hash_file_sha256(t.paks);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), std::make_error_code(std::errc::is_a_directory));
}

// A file of the list put back as a pipe after the listing (as a.pak is
// reported): the check leaves it out and goes on.
TEST(HashReading, AFileSwappedForAPipeAfterTheListingIsLeftOut) {
  for (const std::size_t readers : {std::size_t{1}, std::size_t{3}}) {
    Tree t;
    write_bytes(t.paks / "a.pak", bytes_of(4000, 1));
    write_bytes(t.paks / "b.pak", bytes_of(10, 2));
    write_bytes(t.paks / "c.pak", bytes_of(20, 3));
    const fs::path b = t.paks / "b.pak";
    auto store = std::make_shared<SharedHashStore>();
    auto percent = std::make_shared<std::atomic<uint8_t>>(0);
    bool swapped = false;
    const auto rows = without_hanging_on(b, [&] {
      return run_gamefile_check_blocking(
          [&](uint8_t) {
            if (swapped) return;
            swapped = true;
            fs::remove(b);
            ASSERT_EQ(::mkfifo(b.c_str(), 0600), 0);
          },
          "scum", t.install, store, percent, std::nullopt, {}, readers);
    });
    ASSERT_TRUE(swapped);
    // With one reader b is surely read after the swap; with several a
    // reader may have taken it before.
    std::vector<std::string> keys;
    for (const auto& row : rows) keys.push_back(row.path);
    if (readers == 1 || rows.size() == 2) {
      EXPECT_EQ(keys, (std::vector<std::string>{"SCUM/Content/Paks/a.pak", "SCUM/Content/Paks/c.pak"})) << readers;
      EXPECT_FALSE(store->store.entries.contains(hash_path_text(b))) << readers;
    } else {
      EXPECT_EQ(rows.at(1), (HashedFile{"SCUM/Content/Paks/b.pak", 10, sha256_hex(bytes_of(10, 2))}));
    }
    EXPECT_EQ(rows.back(), (HashedFile{"SCUM/Content/Paks/c.pak", 20, sha256_hex(bytes_of(20, 3))})) << readers;
  }
}
#endif

// Two names whose texts are one key (the parts that are not text both
// become U+FFFD): each check gives each file its own digest, the second
// meeting the entry the first left.
TEST(HashReading, NamesOfOneKeyTextEachKeepTheirOwnDigest) {
  Tree t;
#ifdef _WIN32
  const fs::path first = t.paks / std::wstring{L'k', static_cast<wchar_t>(0xD800), L'.', L'p', L'a', L'k'};
  const fs::path second = t.paks / std::wstring{L'k', static_cast<wchar_t>(0xDBFF), L'.', L'p', L'a', L'k'};
#else
  const fs::path first = t.paks / std::string("k\xfe.pak");
  const fs::path second = t.paks / std::string("k\xff.pak");
#endif
  write_bytes(first, "first file");
  write_bytes(second, "second");
  if (!test::written_as_named(first) || !test::written_as_named(second) ||
      game_file_list("scum", t.install).size() != 2)
    GTEST_SKIP() << "this system cannot make names that are not text";
  ASSERT_EQ(hash_path_text(first), hash_path_text(second));
  const std::vector<HashedFile> expected{
      {"SCUM/Content/Paks/k\xef\xbf\xbd.pak", 10, sha256_hex("first file")},
      {"SCUM/Content/Paks/k\xef\xbf\xbd.pak", 6, sha256_hex("second")},
  };
  for (const std::size_t readers : {std::size_t{1}, std::size_t{2}}) {
    auto store = std::make_shared<SharedHashStore>();
    auto percent = std::make_shared<std::atomic<uint8_t>>(0);
    for (int check = 0; check < 3; ++check) {
      std::vector<uint8_t> events;
      const auto rows = run_gamefile_check_blocking([&](uint8_t p) { events.push_back(p); }, "scum", t.install,
                                                    store, percent, std::nullopt, {}, readers);
      EXPECT_EQ(rows, expected) << "readers " << readers << ", check " << check;
      // The one entry is the last file's.
      EXPECT_EQ(store->store.entries.size(), 1u);
      EXPECT_EQ(store->store.entries.at(hash_path_text(first)), entry_of(second, sha256_hex("second")));
      // The second file was read too when its turn came (it was listed as cached).
      EXPECT_EQ(events.back(), 100) << "readers " << readers << ", check " << check;
    }
  }
}

// Trees in which the claim order of the readers (largest first) differs
// from the list order in various ways; the rows, the progress events, the
// cell and the store are those computed here file by file in list order.
TEST(HashReading, TheReadersClaimOrderChangesNoRowEventOrEntry) {
  struct Shape {
    const char* what;
    std::vector<std::size_t> sizes;  // in list order (names f000, f001, ...)
    bool created_backwards;          // the last in list order made first (it lies first on the disk)
  };
  // Files of 4 MiB and more are claimed first, the larger first; smaller
  // ones in the order they lie on the disk.
  const std::size_t mib = kHashBlockSize;
  std::vector<std::size_t> rising, falling, middle;
  for (std::size_t i = 0; i < 60; ++i) rising.push_back(i * 997 % 5000 + (i >= 56 ? (i - 54) * mib : 0));
  falling.assign(rising.rbegin(), rising.rend());
  for (std::size_t i = 0; i < 60; ++i) middle.push_back(i == 30 || i == 31 ? 5 * mib + i : i * 389 % 3000);
  const Shape shapes[] = {
      {"the largest files last", rising, false},
      {"the largest files first", falling, true},
      {"two large files in the middle", middle, true},
      {"all empty", std::vector<std::size_t>(12, 0), false},
  };
  for (const Shape& shape : shapes) {
    Tree t;
    std::vector<HashedFile> expected_rows;
    std::map<std::string, std::string> contents;
    uint64_t total = 0;
    for (std::size_t i = 0; i < shape.sizes.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%03zu.pak", i);
      const std::string bytes = bytes_of(shape.sizes[i], static_cast<unsigned>(i));
      expected_rows.push_back(HashedFile{std::string("SCUM/Content/Paks/") + name, bytes.size(), sha256_hex(bytes)});
      total += bytes.size();
    }
    for (std::size_t k = 0; k < shape.sizes.size(); ++k) {
      const std::size_t i = shape.created_backwards ? shape.sizes.size() - 1 - k : k;
      write_bytes(t.paks / fs::path(expected_rows[i].path).filename(), bytes_of(shape.sizes[i], static_cast<unsigned>(i)));
    }
    // The percentages of the bytes done in list order, each once.
    std::vector<uint8_t> expected_events;
    uint64_t done = 0;
    for (const auto& row : expected_rows) {
      done += row.size;
      const auto p = static_cast<uint8_t>(total == 0 ? 100 : done * 100 / total);
      if (expected_events.empty() || expected_events.back() != p) expected_events.push_back(p);
    }
    HashStore expected_store;
    for (const auto& row : expected_rows) {
      const fs::path path = t.paks / fs::path(row.path).filename();
      expected_store.entries[hash_path_text(path)] = entry_of(path, row.sha256);
    }
    for (const std::size_t readers : {std::size_t{1}, std::size_t{2}, std::size_t{5}, kMaxHashReaders}) {
      HashStore store;
      std::atomic<uint8_t> cell{0};
      std::vector<uint8_t> events;
      HashProgress progress{101, &cell, [&](uint8_t p) { events.push_back(p); }};
      const auto rows = hash_game_files("scum", t.install, store, progress, {}, readers);
      EXPECT_EQ(rows, expected_rows) << shape.what << ", readers " << readers;
      EXPECT_EQ(events, expected_events) << shape.what << ", readers " << readers;
      EXPECT_EQ(cell.load(), 100) << shape.what << ", readers " << readers;
      EXPECT_EQ(store, expected_store) << shape.what << ", readers " << readers;
    }
  }
}

}  // namespace
}  // namespace zorvik
