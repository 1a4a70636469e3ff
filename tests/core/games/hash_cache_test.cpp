/*
 * Checks the listing, hashing and caching of a game's files against small trees built in temporary
 * folders. game_file_list gives the files in key order, and hash_game_files turns them into rows
 * and fills a HashStore, so that a later run with the same store reads again just the files whose
 * size or time differs. run_gamefile_check_blocking adds the rest: it prunes vanished entries of
 * every game and saves the store when it has changed or was not saved yet. Several tests run
 * repeatedly over one store, so the order of their runs matters.
 */
#include "core/games/hash_cache.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <functional>
#include <nlohmann/json.hpp>
#include <map>
#include <set>
#include <string>

#include "core/util/crypto.h"
#include "tests/support/temp_folder.h"
#include "tests/support/links.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::TempFolder;
using test::write_bytes;

#ifndef _WIN32
// Watches folders for files being opened (inotify IN_OPEN); stat and
// listing a folder do not count.
class OpenWatch {
 public:
  // The folders must exist by now, since a watch cannot be set on a missing one. IN_NONBLOCK is
  // what lets opened() stop at an empty queue instead of waiting for the next event.
  explicit OpenWatch(const std::vector<fs::path>& folders) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (const auto& f : folders) {
      int wd = inotify_add_watch(fd_, f.c_str(), IN_OPEN);
      if (wd >= 0) folders_[wd] = f;
    }
  }
  // Closing the descriptor also drops the watches that were added to it.
  ~OpenWatch() { ::close(fd_); }
  // Tests assert this first: without a working watch, opened() would be empty and a cached run
  // would seem to pass.
  bool ok() const { return fd_ >= 0 && !folders_.empty(); }

  // The files opened since the last call.
  std::multiset<std::string> opened() {
    // A multiset keeps a file that was opened more than once, though the kernel may merge
    // identical events that follow each other unread. The names carry no folder, so equal names in
    // two watched folders look the same.
    std::multiset<std::string> names;
    // The bytes are read in place as inotify_event, so the buffer needs that type's alignment.
    alignas(inotify_event) char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      // An empty queue makes read return -1, which is the normal end of the loop.
      if (n <= 0) break;
      for (char* p = buffer; p < buffer + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        // Events without a name concern the watched folder itself, and those with IN_ISDIR concern
        // folders; neither is a file being opened.
        if ((ev->mask & IN_ISDIR) == 0 && ev->len > 0) names.insert(ev->name);
        // Records vary in length: len counts the name with its padding, so the next header starts
        // right after it.
        p += sizeof(inotify_event) + ev->len;
      }
    }
    return names;
  }

 private:
  int fd_ = -1;
  // Keyed by watch descriptor. A folder that could not be watched has no entry here.
  std::map<int, fs::path> folders_;
};
#endif

// Each path is built from the one declared before it, so the order of the members must stay. The
// folders below root come into being with the first file added to them, which is why a test can
// leave one out.
struct GameTree {
  TempFolder root{"zorvik-hash"};
  fs::path install = root / "SCUM";
  fs::path paks = install / "SCUM/Content/Paks";
  fs::path bins = install / "SCUM/Binaries/Win64";

  fs::path add(const fs::path& folder, const std::string& name, std::string_view bytes) {
    write_bytes(folder / name, bytes);
    return folder / name;
  }
};

std::vector<std::string> keys_of(const std::vector<GameFileItem>& items) {
  std::vector<std::string> keys;
  for (const auto& i : items) keys.push_back(i.key);
  return keys;
}

// Keys are relative to the install folder, use forward slashes and are ordered by their bytes:
// Binaries comes before Content, and Z (5A) before a (61).
TEST(GameFileList, RegularFilesOfBothFoldersSortedByKeyBytes) {
  GameTree t;
  t.add(t.paks, "pakchunk0-WindowsNoEditor.pak", "p0");
  t.add(t.paks, "Zeta.pak", "z");
  t.add(t.paks, "alpha.pak", "a");
  t.add(t.paks / "sub", "deep.pak", "d");  // not entered
  t.add(t.bins, "SCUM.exe", "exe");
  test::make_link(t.paks / "sub", t.paks / "linkdir");  // a link to a folder is not a file

  auto items = game_file_list("scum", t.install);
  EXPECT_EQ(keys_of(items), (std::vector<std::string>{
                                "SCUM/Binaries/Win64/SCUM.exe",
                                "SCUM/Content/Paks/Zeta.pak",  // upper case sorts first
                                "SCUM/Content/Paks/alpha.pak",
                                "SCUM/Content/Paks/pakchunk0-WindowsNoEditor.pak",
                            }));
  EXPECT_EQ(items[0].path, t.bins / "SCUM.exe");

  fs::remove_all(t.bins);
  // A missing folder adds nothing and does not spoil the list: the four files less SCUM.exe leave
  // three.
  EXPECT_EQ(game_file_list("scum", t.install).size(), 3u);
  // The game's name decides which folders are looked in, so a SCUM tree holds nothing for another
  // game, and a missing install folder is an empty list and not an error.
  EXPECT_TRUE(game_file_list("theisle", t.install).empty());
  EXPECT_TRUE(game_file_list("dayz", t.install).empty());
  EXPECT_TRUE(game_file_list("scum", t.root / "missing").empty());
}

TEST(GameFileList, AFileNamedInVietnameseIsListedByItsOwnName) {
  GameTree t;
  // A u8 literal reaches fs::path as UTF-8 whatever the system's code page is, so the file gets
  // the same name on each platform.
  const fs::path pak = t.paks / fs::path(u8"bản đồ.pak");
  write_bytes(pak, "map");
  auto items = game_file_list("scum", t.install);
  ASSERT_EQ(items.size(), 1u);
  // The key is the name's UTF-8 bytes, while path keeps the native form that can open the file.
  EXPECT_EQ(items[0].key, "SCUM/Content/Paks/b\xe1\xba\xa3n \xc4\x91\xe1\xbb\x93.pak");
  EXPECT_EQ(items[0].path, pak);
  EXPECT_TRUE(fs::is_regular_file(items[0].path));
}

TEST(GameFileList, ALinkToAFileIsFollowed) {
  GameTree t;
  t.add(t.paks, "alpha.pak", "a");
  test::make_link(t.paks / "alpha.pak", t.paks / "link.pak");
  // The link is listed under its own name beside its target, so the same content appears under two
  // keys.
  EXPECT_EQ(keys_of(game_file_list("scum", t.install)),
            (std::vector<std::string>{"SCUM/Content/Paks/alpha.pak", "SCUM/Content/Paks/link.pak"}));
}

#ifndef _WIN32  // the open watch is Linux's
TEST(HashGameFiles, CachedRunOpensNoGameFileAndTouchedFileIsHashedAgain) {
  GameTree t;
  t.add(t.paks, "a.pak", std::string(3000, 'a'));
  t.add(t.paks, "b.pak", "bbb");
  t.add(t.bins, "SCUM.exe", "MZ");
  // The watch starts after the files are written, or their creation would be counted as openings.
  OpenWatch watch({t.paks, t.bins});
  ASSERT_TRUE(watch.ok());

  HashStore store;
  HashProgress first;
  auto rows = hash_game_files("scum", t.install, store, first);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (HashedFile{"SCUM/Binaries/Win64/SCUM.exe", 2, sha256_hex("MZ")}));
  EXPECT_EQ(rows[1], (HashedFile{"SCUM/Content/Paks/a.pak", 3000, sha256_hex(std::string(3000, 'a'))}));
  EXPECT_EQ(rows[2], (HashedFile{"SCUM/Content/Paks/b.pak", 3, sha256_hex("bbb")}));
  // This call also empties the queue, so the next check sees just the openings of the second run.
  EXPECT_EQ(watch.opened(), (std::multiset<std::string>{"SCUM.exe", "a.pak", "b.pak"}));
  EXPECT_EQ(store.entries.size(), 3u);

  HashProgress second;
  // The rows of a cached run come from the store and must equal those of the run that read the
  // files.
  EXPECT_EQ(hash_game_files("scum", t.install, store, second), rows);
  EXPECT_TRUE(watch.opened().empty()) << "a cached run read a game file";

  // Only the modification time changes: the file is read again and its entry replaced.
  const fs::path b = t.paks / "b.pak";
  const auto old_entry = store.entries.at(hash_path_text(b));
  fs::last_write_time(b, fs::last_write_time(b) + std::chrono::seconds(5));
  EXPECT_TRUE(needs_hashing(store, b));
  HashProgress third;
  // The content is the same, so the rows do not change even though b.pak is read once more.
  EXPECT_EQ(hash_game_files("scum", t.install, store, third), rows);
  EXPECT_EQ(watch.opened(), (std::multiset<std::string>{"b.pak"}));
  // The entry must take the new time, or the file would be hashed again in every later run.
  EXPECT_NE(store.entries.at(hash_path_text(b)).modified_ns, old_entry.modified_ns);
  EXPECT_EQ(store.entries.at(hash_path_text(b)).sha256, old_entry.sha256);

  // A changed size with the same time is also hashed again.
  const auto time = fs::last_write_time(b);
  write_bytes(b, "bbbb");
  // With the old time put back, the size going from 3 to 4 bytes is the one sign of the change.
  fs::last_write_time(b, time);
  HashProgress fourth;
  auto changed = hash_game_files("scum", t.install, store, fourth);
  EXPECT_EQ(changed[2], (HashedFile{"SCUM/Content/Paks/b.pak", 4, sha256_hex("bbbb")}));
}
#endif

TEST(HashFileCached, UnreadableFileLeavesTheStoreUnchanged) {
  GameTree t;
  auto file = t.add(t.paks, "a.pak", "x");
  HashStore store;
  // The result is the size and the digest; a file that cannot be read gives nullopt.
  EXPECT_EQ(hash_file_cached(store, file), (std::pair<uint64_t, std::string>{1, sha256_hex("x")}));
  const HashStore before = store;
  // A folder has metadata but cannot be read as a file.
  EXPECT_EQ(hash_file_cached(store, t.paks), std::nullopt);
  EXPECT_EQ(hash_file_cached(store, t.paks / "missing.pak"), std::nullopt);
  EXPECT_EQ(store, before);
  // No metadata means there is nothing to hash, so false does not prove that an entry exists.
  EXPECT_FALSE(needs_hashing(store, t.paks / "missing.pak"));
  EXPECT_FALSE(needs_hashing(store, file));
}

TEST(PruneHashStore, RemovesEntriesWhoseFilesAreGoneOfEveryGame) {
  TempFolder root{"zorvik-hash"};
  const fs::path scum = root / "SCUM";
  const fs::path isle = root / "TheIsle";
  write_bytes(scum / "SCUM/Content/Paks/a.pak", "a");
  write_bytes(scum / "SCUM/Content/Paks/b.pak", "b");
  write_bytes(isle / "TheIsle/Content/Paks/i.pak", "i");
  HashStore store;
  HashProgress p1, p2;
  hash_game_files("scum", scum, store, p1);
  // The second game's files go into the same store, so it holds entries of both: a.pak, b.pak and
  // i.pak.
  hash_game_files("theisle", isle, store, p2);
  ASSERT_EQ(store.entries.size(), 3u);

  fs::remove(scum / "SCUM/Content/Paks/a.pak");
  fs::remove(isle / "TheIsle/Content/Paks/i.pak");
  // An entry stays only while its path is a regular file; a check for mere existence would keep
  // i.pak.
  fs::create_directory(isle / "TheIsle/Content/Paks/i.pak");  // a folder in its place
  auto percent = std::make_shared<std::atomic<uint8_t>>(0);
  auto handle = std::make_shared<SharedHashStore>();
  handle->store = store;
  // A run of one game prunes the other's vanished entries too.
  run_gamefile_check_blocking(nullptr, "scum", scum, handle, percent, std::nullopt);
  EXPECT_EQ(handle->store.entries.size(), 1u);
  // The key is the listed path: the relative folder joined as one part.
  EXPECT_TRUE(handle->store.entries.contains(hash_path_text(scum / "SCUM/Content/Paks" / "b.pak")));
}

TEST(HashGameFiles, ProgressOnlyOnChangeAtMost101EventsEndingAt100) {
  GameTree t;
  // 250 files of mixed sizes: many percentages repeat between files.
  uint64_t total = 0;
  for (int i = 0; i < 250; ++i) {
    // The sizes are fixed by i, so each run is the same: i = 0 gives 20000 bytes, i = 1 gives 919
    // and i = 50 gives 20950. Four-digit numbers in the names keep the list order equal to the
    // order of creation.
    std::size_t size = static_cast<std::size_t>((i * 7919) % 1000 + (i % 50 == 0 ? 20000 : 0));
    t.add(t.paks, "f" + std::to_string(1000 + i) + ".pak", std::string(size, 'x'));
    total += size;
  }
  HashStore store;
  std::atomic<uint8_t> cell{42};
  std::vector<uint8_t> events;
  HashProgress progress{101, &cell, [&](uint8_t p) { events.push_back(p); }};
  auto rows = hash_game_files("scum", t.install, store, progress);
  ASSERT_EQ(rows.size(), 250u);
  ASSERT_FALSE(events.empty());
  // Strictly rising whole percentages from 0 to 100 allow 101 different values, so more events
  // would mean a repeat.
  EXPECT_LE(events.size(), 101u);
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_LT(events[i - 1], events[i]) << i;
  EXPECT_EQ(events.back(), 100);
  EXPECT_EQ(cell.load(), 100);
  // The first event is the share of the first file.
  EXPECT_EQ(events.front(), rows.front().size * 100 / total);

  // All cached: no event and the cell keeps its value.
  cell = 7;
  // The cell was set to 7, a value the last run did not leave, so that any write to it would show
  // below.
  events.clear();
  HashProgress again{101, &cell, [&](uint8_t p) { events.push_back(p); }};
  hash_game_files("scum", t.install, store, again);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(cell.load(), 7);
}

// The bytes to hash add up to 0, so a share cannot be worked out by division. The first file
// already reports 100, and the second adds no event because the value is the same.
TEST(HashGameFiles, OnlyEmptyFilesToHashReport100AtTheFirst) {
  GameTree t;
  t.add(t.paks, "a.pak", "");
  t.add(t.paks, "b.pak", "");
  HashStore store;
  std::atomic<uint8_t> cell{0};
  std::vector<uint8_t> events;
  HashProgress progress{101, &cell, [&](uint8_t p) { events.push_back(p); }};
  auto rows = hash_game_files("scum", t.install, store, progress);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(events, std::vector<uint8_t>{100});
  EXPECT_EQ(cell.load(), 100);
}

// Files of varied sizes, the first in list order the largest, so that with
// several readers the later files are done before it.
struct VariedTree : GameTree {
  // The base class is built first, so bins and paks are ready to use here. SCUM.exe leads the list
  // because Binaries sorts before Content, and its 17 extra bytes make its last block a partial
  // one.
  VariedTree() {
    add(bins, "SCUM.exe", std::string(5 * kHashBlockSize + 17, 'e'));
    for (int i = 0; i < 120; ++i) {
      // Every tenth file is sized in half blocks, to fall on both sides of block borders: i = 0
      // gives half a block, i = 10 a whole block and 10 bytes. The others stay below 5000 bytes,
      // such as 2919 for i = 1.
      const std::size_t size = i % 10 == 0 ? (i / 10 + 1) * kHashBlockSize / 2 + static_cast<std::size_t>(i)
                                            : static_cast<std::size_t>((i * 7919) % 5000);
      std::string bytes(size, static_cast<char>('a' + i % 26));
      // One different byte in the middle keeps the content from being a single repeated letter, so
      // that data hashed at the wrong place can change the digest.
      if (!bytes.empty()) bytes[size / 2] = static_cast<char>(i);
      contents["SCUM/Content/Paks/f" + std::to_string(100 + i) + ".pak"] = bytes;
      add(paks, "f" + std::to_string(100 + i) + ".pak", bytes);
    }
    contents["SCUM/Binaries/Win64/SCUM.exe"] = std::string(5 * kHashBlockSize + 17, 'e');
  }
  std::map<std::string, std::string> contents;  // by key, so in list order
};

TEST(HashGameFiles, SeveralReadersGiveTheRowsStoreAndProgressOfOne) {
  VariedTree t;
  // The atomic member makes a Run impossible to copy, so runs are declared first and passed by
  // reference. Running the same one again reuses its store as the cache.
  struct Run {
    HashStore store;
    std::vector<HashedFile> rows;
    std::vector<uint8_t> events;
    std::atomic<uint8_t> cell{0};
  };
  auto run = [&](Run& r, std::size_t readers) {
    // The callback adds to a plain vector without a lock, so it must not be called from two
    // readers at once. Events pile up over runs until they are cleared.
    HashProgress progress{101, &r.cell, [&r](uint8_t p) { r.events.push_back(p); }};
    r.rows = hash_game_files("scum", t.install, r.store, progress, {}, readers);
  };
  const std::size_t readers = hash_readers_for(t.install);
  // The number worked out for a folder is at least one, or nothing would be read, and never above
  // the limit.
  EXPECT_GE(readers, 1u);
  EXPECT_LE(readers, kMaxHashReaders);
  Run one, six, chosen;
  run(one, 1);
  run(six, 6);
  // With a reader count of 0 the function picks the number itself, and the result must not depend
  // on what it picks.
  run(chosen, 0);

  // The rows are the files in list order with their own digests.
  ASSERT_EQ(one.rows.size(), t.contents.size());
  std::size_t i = 0;
  for (const auto& [key, bytes] : t.contents) {
    EXPECT_EQ(one.rows[i], (HashedFile{key, bytes.size(), sha256_hex(bytes)})) << key;
    ++i;
  }
  for (Run* r : {&six, &chosen}) {
    EXPECT_EQ(r->rows, one.rows);
    // Comparing whole stores also compares the recorded times, so each reader's entry must land
    // under its own file.
    EXPECT_EQ(r->store, one.store);
    // The same events: the share of the bytes done in list order, rising.
    EXPECT_EQ(r->events, one.events);
    EXPECT_EQ(r->cell.load(), 100);
  }
  ASSERT_FALSE(six.events.empty());
  EXPECT_LE(six.events.size(), 101u);
  for (std::size_t k = 1; k < six.events.size(); ++k) EXPECT_LT(six.events[k - 1], six.events[k]) << k;
  EXPECT_EQ(six.events.back(), 100);
  uint64_t total = 0;
  for (const auto& row : one.rows) total += row.size;
  // The first event belongs to the first file in the list, even when another reader finishes a
  // later file earlier.
  EXPECT_EQ(six.events.front(), one.rows.front().size * 100 / total);

  // A file changed in the middle of the list: only it is read again, its
  // row replaced in place, and the progress is its bytes alone.
  const std::string changed = "SCUM/Content/Paks/f150.pak";
  write_bytes(t.paks / "f150.pak", "new bytes");
  // The added seconds make the time differ from the stored one even if the writes fell within one
  // clock tick.
  fs::last_write_time(t.paks / "f150.pak", fs::last_write_time(t.paks / "f150.pak") + std::chrono::seconds(3));
  six.events.clear();
  run(six, 6);
  // The 9 new bytes are all there is to hash, so the one file goes straight to 100; counting
  // cached bytes would give a lower first value.
  EXPECT_EQ(six.events, std::vector<uint8_t>{100});
  ASSERT_EQ(six.rows.size(), one.rows.size());
  for (std::size_t k = 0; k < six.rows.size(); ++k) {
    if (six.rows[k].path == changed) {
      EXPECT_EQ(six.rows[k], (HashedFile{changed, 9, sha256_hex("new bytes")}));
    } else {
      EXPECT_EQ(six.rows[k], one.rows[k]);
    }
  }
}

// A large tree of which a few files changed since the last pass (most of
// its entries are then looked up once the listing has ended): exactly the
// changed files are read again, with the progress of their bytes alone,
// whatever the number of readers.
TEST(HashGameFiles, AFewChangedFilesOfAManyCachedOnesAreReadAgain) {
  GameTree t;
  std::map<std::string, std::string> contents;
  for (int i = 0; i < 1500; ++i) {
    const std::string name = "f" + std::to_string(1000 + i) + ".pak";
    contents["SCUM/Content/Paks/" + name] = "old " + std::to_string(i);
    t.add(t.paks, name, contents["SCUM/Content/Paks/" + name]);
  }
  // The second round starts with an empty store but keeps the files as the first round left them.
  // Its five changed files therefore get the same 10 bytes again, and their time alone tells that
  // they must be read.
  for (std::size_t readers : {std::size_t{1}, std::size_t{4}}) {
    HashStore store;
    HashProgress first{};
    ASSERT_EQ(hash_game_files("scum", t.install, store, first, {}, readers).size(), contents.size());
    // The picks cover the first and last files and some between, so a mistake at either end of the
    // list would show.
    for (int i : {0, 375, 749, 1122, 1499}) {
      const std::string name = "f" + std::to_string(1000 + i) + ".pak";
      // Adding 100000 gives six digits for each i, so "new 100000" and "new 101499" are both 10
      // bytes long and the shares come out even.
      const std::string bytes = "new " + std::to_string(100000 + i);  // 10 bytes each
      contents["SCUM/Content/Paks/" + name] = bytes;
      write_bytes(t.paks / name, bytes);
      // The offset grows with the number of readers, 4 seconds and then 7, so the second round's
      // time lies clearly after the one its store holds.
      fs::last_write_time(t.paks / name, fs::last_write_time(t.paks / name) + std::chrono::seconds(3 + readers));
    }
    std::vector<uint8_t> events;
    HashProgress again{101, nullptr, [&events](uint8_t p) { events.push_back(p); }};
    const auto rows = hash_game_files("scum", t.install, store, again, {}, readers);
    // Five files of 10 bytes make 50 in all, so each adds 20 percent. The cached files must not
    // enter the total.
    EXPECT_EQ(events, (std::vector<uint8_t>{20, 40, 60, 80, 100})) << readers;
    ASSERT_EQ(rows.size(), contents.size());
    std::size_t k = 0;
    // The map is ordered by key bytes just like the rows, so one index can walk along both.
    for (const auto& [key, bytes] : contents) {
      EXPECT_EQ(rows[k], (HashedFile{key, bytes.size(), sha256_hex(bytes)})) << key;
      const std::string name = key.substr(key.rfind('/') + 1);
      EXPECT_EQ(store.entries.at(hash_path_text(t.paks / name)).sha256, sha256_hex(bytes)) << key;
      ++k;
    }
    // Changed files replace their entries under the same key, so the count does not grow.
    EXPECT_EQ(store.entries.size(), contents.size());
  }
}

TEST(HashGameFiles, NamesBeyondAsciiAreKeyedAndReadByTheirText) {
  GameTree t;
  const std::u8string names[] = {u8"Bản đồ.pak", u8"\U0001F600.pak"};  // a surrogate pair in UTF-16
  // Each file holds its own name as content, so a digest stored under the other name would be
  // noticed. The array is already in list order, since B (42) sorts before the emoji's first byte
  // (F0).
  for (const auto& name : names) write_bytes(t.paks / name, std::string(name.begin(), name.end()));
  HashStore store;
  HashProgress progress;
  auto rows = hash_game_files("scum", t.install, store, progress, {}, 2);
  ASSERT_EQ(rows.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string text(names[i].begin(), names[i].end());
    EXPECT_EQ(rows[i], (HashedFile{"SCUM/Content/Paks/" + text, text.size(), sha256_hex(text)}));
    // The store's key comes from the full path, unlike the row's key, which is relative to the
    // install folder.
    EXPECT_TRUE(store.entries.contains(hash_path_text(t.paks / names[i]))) << text;
  }
}

TEST(HashGameFiles, TheListedMetadataIsTheFilesOwnAlsoThroughALink) {
  GameTree t;
  const fs::path a = t.add(t.paks, "a.pak", std::string(4000, 'a'));
  t.add(t.bins, "SCUM.exe", "MZ");
#ifdef _WIN32
  const bool linked = false;  // wine cannot show a link to a file
#else
  test::make_link(a, t.paks / "b.pak");
  const bool linked = true;
#endif
  // Thirty hours back sets the target's time well apart from the link's own, so an entry made from
  // the link's metadata would not match.
  fs::last_write_time(a, fs::last_write_time(a) - std::chrono::hours(30));
  HashStore store;
  HashProgress progress;
  auto rows = hash_game_files("scum", t.install, store, progress);
  ASSERT_EQ(rows.size(), linked ? 3u : 2u);
  if (linked) {
    EXPECT_EQ(rows[2], (HashedFile{"SCUM/Content/Paks/b.pak", 4000, sha256_hex(std::string(4000, 'a'))}));
  }
  // The size and time stored for each file are those its own metadata gives.
  for (const auto& item : game_file_list("scum", t.install)) {
    // needs_hashing asks the file itself, so false shows that the size and time taken from the
    // listing are the same ones. A difference would make the cache useless for that file.
    EXPECT_FALSE(needs_hashing(store, item.path)) << item.key;
    EXPECT_EQ(store.entries.at(hash_path_text(item.path)).size, fs::file_size(item.path)) << item.key;
  }
  // A later time makes the file read again; the new entry matches it again.
  fs::last_write_time(a, fs::last_write_time(a) + std::chrono::hours(2));
  ASSERT_TRUE(needs_hashing(store, a));
  const auto before = store.entries.at(hash_path_text(a)).modified_ns;
  HashProgress again;
  // The content has not changed, so the rows are equal although the file, and its link where there
  // is one, are read again.
  EXPECT_EQ(hash_game_files("scum", t.install, store, again), rows);
  EXPECT_FALSE(needs_hashing(store, a));
  // Times are counted in nanoseconds: two hours are 7200 seconds, so the value grows by
  // 7200000000000.
  EXPECT_EQ(store.entries.at(hash_path_text(a)).modified_ns, before + FileTimeNs{7200} * 1'000'000'000u);
}

TEST(HashStoreFile, SavedCompactAndReadBack) {
  TempFolder root{"zorvik-hash"};
  // The app folder does not exist yet, so saving has to create it.
  const fs::path path = root / "app" / "game-file-hashes.json";
  HashStore store;
  const FileTimeNs big = (static_cast<FileTimeNs>(1) << 100) + 7;  // more than 64 bits
  // Backslashes and quotes in a path must be escaped in the text. The mixed separators show that a
  // key is stored as it stands.
  store.entries["C:\\Games\\SCUM\\SCUM/Content/Paks\\a\"q\".pak"] = {12, big, std::string(64, 'a')};
  store.entries["/x/b.pak"] = {0, 1'700'000'000'000'000'000u, std::string(64, 'b')};
  ASSERT_TRUE(save_hash_store(store, path).has_value());
  const std::string text = read_bytes(path);
  EXPECT_TRUE(text.starts_with("{\"entries\":{")) << text;
  EXPECT_EQ(text.find_first_of(" \n\t\r"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("C:\\Games\\SCUM\\SCUM/Content/Paks\\a\"q\".pak":[12,)"), std::string::npos) << text;
  EXPECT_NE(text.find("\"/x/b.pak\":[0,1700000000000000000,\"" + std::string(64, 'b') + "\"]"),
            std::string::npos)
      << text;
  // The time stands as a plain number with all its digits: 2 to the power of 100, plus 7. Going
  // through a floating-point number would lose the last ones.
  EXPECT_NE(text.find("[12,1267650600228229401496703205383,"), std::string::npos) << text;
  // A save writes the temporary file first and then moves it into place, so none is left after a
  // success.
  EXPECT_FALSE(fs::exists(root / "app" / "game-file-hashes.tmp"));
  EXPECT_EQ(load_hash_store(path), store);

  // The temporary file is the name with the extension "tmp": a folder there makes the save fail.
  fs::create_directory(root / "app" / "game-file-hashes.tmp");
  // The store is emptied so that a save that did go through would load as 0 entries instead of the
  // old 2.
  store.entries.clear();
  EXPECT_FALSE(save_hash_store(store, path).has_value());
  EXPECT_EQ(load_hash_store(path).entries.size(), 2u);  // the old file stands
}

// One fault anywhere refuses the whole text, so a damaged cache is never used in part. The digest
// is taken as any string, even an empty one, while size and time must be whole numbers without
// sign, fraction, exponent or leading zero.
TEST(HashStoreFile, StrictReaderTable) {
  const std::string sha(64, 'c');
  struct Case {
    std::string text;
    std::optional<std::size_t> entries;  // none: refused (empty store)
  };
  // The limits come in pairs: a size of 18446744073709551615 fits in 64 bits and one more is
  // refused, and likewise for the time at 128 bits. Unknown members are skipped but must still be
  // valid JSON. A second "entries" is refused, whereas a repeated path inside it is allowed. In
  // the raw strings a backslash reaches the parser as written, so \n there is a JSON escape and
  // not a line break.
  const Case cases[] = {
      {R"({"entries":{}})", 0},
      {" \r\n\t{\"entries\":{\"p\":[1,2,\"" + sha + "\"]}} \n", 1},
      {R"({"version":3,"entries":{"p":[1,2,"x"]},"other":{"a":[1]}})", 1},
      {R"({"entries":{"p":[1,340282366920938463463374607431768211455,"x"]}})", 1},
      {R"({"entries":{"p":[1,2,"x"],"p":[3,4,"y"]}})", 1},  // a path twice keeps the last
      {R"({"entries":{"p":[1,2,"x"]}} x)", std::nullopt},
      {R"({"entries":{"p":[1,2,"x"]}}{})", std::nullopt},
      {R"({"entries":{"p":[1,2]}})", std::nullopt},
      {R"({"entries":{"p":[1,2,"x",4]}})", std::nullopt},
      {R"({"entries":{"p":[-1,2,"x"]}})", std::nullopt},
      {R"({"entries":{"p":[1,-2,"x"]}})", std::nullopt},
      {R"({"entries":{"p":[1.5,2,"x"]}})", std::nullopt},
      {R"({"entries":{"p":[1,2.0,"x"]}})", std::nullopt},
      {R"({"entries":{"p":[1,2e3,"x"]}})", std::nullopt},
      {R"({"entries":{"p":[18446744073709551616,2,"x"]}})", std::nullopt},  // size over 64 bits
      {R"({"entries":{"p":[1,340282366920938463463374607431768211456,"x"]}})",
       std::nullopt},  // over 128 bits
      {R"({"entries":{"p":["1",2,"x"]}})", std::nullopt},
      {R"({"entries":{"p":[1,2,3]}})", std::nullopt},
      {R"({"entries":{"p":{"size":1}}})", std::nullopt},
      {R"({"entries":[]})", std::nullopt},
      {R"({"entries":{},"entries":{}})", std::nullopt},
      {R"({"other":{}})", std::nullopt},
      {R"([])", std::nullopt},
      {"", std::nullopt},
      {"\xEF\xBB\xBF{\"entries\":{}}", std::nullopt},  // only JSON whitespace may lead
      {R"({ "entries" : { "C:\\G\/a\"b\n.pak" : [ 0 , 0 , "" ] , "q" : [1,2,"x"] } })", 2},
      {R"({"entries":{"p":[01,2,"x"]}})", std::nullopt},
      {R"({"entries":{"p":[1,00,"x"]}})", std::nullopt},
      {R"({"entries":{"p":[1,2,"x"],}})", std::nullopt},
      {R"({"entries":{,}})", std::nullopt},
      {R"({"entries":{"p":[1,2,"x"]})", std::nullopt},
      {R"({"entries":{"p":[1,2,"\x"]}})", std::nullopt},  // an unknown escape
      {R"({"entries":{"p\u00e9":[1,2,"x"]}})", 1},
      {R"({"entries":{"p":[1,2,"\ud800"]}})", std::nullopt},  // an unpaired surrogate
      {"{\"entries\":{\"p\xff\":[1,2,\"x\"]}}", std::nullopt},  // not UTF-8
      {"{\"entries\":{\"p\xc3\xa9\":[1,2,\"x\"]}}", 1},
      {"{\"entries\":{\"p\tq\":[1,2,\"x\"]}}", std::nullopt},  // a raw control character
      {R"({"entries":{"p":[1,2,"x"]},"entries":{}})", std::nullopt},
      {R"({"entries":{"p":[1,2,"x"]},"other":1})", 1},
      {R"({"entries":{"p":[1,2,"x"]},"other":[})", std::nullopt},
      {R"({"entries":{"p":[1,2,"x"]}},)", std::nullopt},
      {R"({"entries":{"p":[18446744073709551615,0,"x"]}})", 1},
  };
  for (const auto& c : cases) {
    auto parsed = parse_hash_store(c.text);
    // Refusal and an empty store are different results here: {"entries":{}} parses with 0 entries,
    // while {"other":{}} gives nothing.
    EXPECT_EQ(parsed.has_value(), c.entries.has_value()) << c.text;
    if (parsed && c.entries) {
      EXPECT_EQ(parsed->entries.size(), *c.entries) << c.text;
    }
  }
  auto last = parse_hash_store(R"({"entries":{"p":[1,2,"x"],"p":[3,4,"y"]}})");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->entries.at("p"), (HashEntry{3, 4, "y"}));
  auto escaped = parse_hash_store(R"({"entries":{"C:\\G\/a\"b\n.pak":[5,6,"x"],"p\u00e9":[7,8,"y"]}})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->entries.at("C:\\G/a\"b\n.pak"), (HashEntry{5, 6, "x"}));
  EXPECT_EQ(escaped->entries.at("p\xc3\xa9"), (HashEntry{7, 8, "y"}));
  auto huge = parse_hash_store(R"({"entries":{"p":[1,340282366920938463463374607431768211455,"x"]}})");
  ASSERT_TRUE(huge);
  // Inverting zero sets all 128 bits, which is the largest time that can be stored.
  EXPECT_EQ(huge->entries.at("p").modified_ns, ~FileTimeNs{0});
}

// Every kind of character a key may hold is written as the JSON library
// writes it, and read back as it was.
TEST(HashStoreFile, KeysAreWrittenAsTheJsonLibraryWritesThem) {
  // Zero is left out here and has its own key below, where the length of 10 is given because a
  // string made from a plain literal would end at the zero byte.
  std::string every_ascii;
  for (int c = 1; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  const std::string keys[] = {
      "C:\\Program Files (x86)\\Steam\\steamapps\\common\\SCUM\\SCUM/Content/Paks\\a.pak",
      every_ascii,
      "/home/m\xc3\xa1y/B\xe1\xba\xa3n \xc4\x91\xe1\xbb\x93 \xf0\x9f\x98\x80.pak",
      std::string("nul\0inside", 10),
      "",
  };
  for (const auto& key : keys) {
    HashStore store;
    // The largest size and time are used, so the number writing is tested at its limits along with
    // each key.
    store.entries[key] = HashEntry{18446744073709551615u, ~FileTimeNs{0}, std::string(64, 'f')};
    const std::string text = hash_store_text(store);
    const nlohmann::json expected = {{"entries", {{key, {18446744073709551615u, 0, std::string(64, 'f')}}}}};
    std::string expected_text = expected.dump();
    // The library has no 128-bit numbers: the time's digits are put in by hand.
    const std::string zero = ",0,";
    // The search goes from the end because a key could contain the same characters; after the time
    // there is just the digest, which has no comma.
    expected_text.replace(expected_text.rfind(zero), zero.size(), ",340282366920938463463374607431768211455,");
    EXPECT_EQ(text, expected_text) << key;
    EXPECT_EQ(parse_hash_store(text), store) << key;
  }
  // A key that is not UTF-8 (no key made from a path is) is written with
  // U+FFFD in its place, as the library does.
  HashStore odd;
  odd.entries["p\xff"] = HashEntry{1, 2, "x"};
  // The invalid byte FF becomes EF BF BD, so the text stays valid UTF-8, but such a key does not
  // read back as it was.
  EXPECT_EQ(hash_store_text(odd), "{\"entries\":{\"p\xef\xbf\xbd\":[1,2,\"x\"]}}");
}

// Times on both sides of 64 bits keep every digit through the text.
TEST(HashStoreFile, TimesOfEveryWidthRoundTrip) {
  const FileTimeNs two_to_64 = FileTimeNs{1} << 64;
  struct Case {
    FileTimeNs value;
    std::string digits;
  };
  // The values sit where the number of digits or the 64-bit half changes. An integer literal
  // cannot go beyond 64 bits, so the larger ones are calculated, such as 2 to the power of 64
  // times 10, plus 7.
  const Case cases[] = {
      {0, "0"},
      {9, "9"},
      {10, "10"},
      {9'999'999'999'999'999'999u, "9999999999999999999"},
      {10'000'000'000'000'000'000u, "10000000000000000000"},
      {two_to_64 - 1, "18446744073709551615"},
      {two_to_64, "18446744073709551616"},
      {FileTimeNs{99'999'999'999u} * 1'000'000'000u + 999'999'999u, "99999999999999999999"},
      {two_to_64 * 10 + 7, "184467440737095516167"},
      {~FileTimeNs{0}, "340282366920938463463374607431768211455"},
  };
  for (const auto& c : cases) {
    HashStore store;
    store.entries["p"] = HashEntry{3, c.value, "x"};
    const std::string text = hash_store_text(store);
    // The whole text is compared, so leading zeros or digits lost between the two halves of a
    // number would show.
    EXPECT_EQ(text, "{\"entries\":{\"p\":[3," + c.digits + ",\"x\"]}}");
    EXPECT_EQ(parse_hash_store(text), store) << c.digits;
  }
}

// Loading reports no error: a missing file, a damaged one and a folder all give an empty store,
// and the next check then hashes everything again.
TEST(HashStoreFile, MissingOrDamagedFileLoadsEmpty) {
  TempFolder root{"zorvik-hash"};
  EXPECT_TRUE(load_hash_store(root / "none.json").entries.empty());
  write_bytes(root / "bad.json", "{\"entries\":{\"p\":[1,2]}}");
  EXPECT_TRUE(load_hash_store(root / "bad.json").entries.empty());
  EXPECT_TRUE(load_hash_store(root.path()).entries.empty());  // a folder
}

TEST(RunGamefileCheck, SavesTheCache) {
  GameTree t;
  t.add(t.paks, "a.pak", "aaaa");
  const fs::path cache = t.root / "app" / "game-file-hashes.json";
  auto handle = std::make_shared<SharedHashStore>();
  auto percent = std::make_shared<std::atomic<uint8_t>>(0);
  std::vector<uint8_t> events;
  auto rows = run_gamefile_check_blocking([&](uint8_t p) { events.push_back(p); }, "scum", t.install, handle,
                                          percent, cache);
  ASSERT_EQ(rows.size(), 1u);
  // The single file holds all the bytes to hash, so the callback gets one event, and the shared
  // percentage ends at the same value.
  EXPECT_EQ(events, std::vector<uint8_t>{100});
  EXPECT_EQ(percent->load(), 100);
  // The saved text must give back the very store in memory, or the next start would hash files it
  // already knows.
  EXPECT_EQ(load_hash_store(cache), handle->store);
}

TEST(RunGamefileCheck, WritesTheCacheOnlyWhenTheStoreChanged) {
  GameTree t;
  t.add(t.paks, "a.pak", "aaaa");
  t.add(t.paks, "b.pak", "bb");
  const fs::path cache = t.root / "app" / "game-file-hashes.json";
  auto handle = std::make_shared<SharedHashStore>();
  auto percent = std::make_shared<std::atomic<uint8_t>>(0);
  // A time no save can give the file: the file was written again exactly
  // when its time is no longer this one.
  const auto mark = fs::last_write_time(t.paks / "a.pak") - std::chrono::hours(24 * 400);
  // The mark is set just before the check, so writes made while a step was being prepared do not
  // count. The file has to exist for this, which is why the first check below is called directly.
  auto check = [&] {
    fs::last_write_time(cache, mark);
    return run_gamefile_check_blocking(nullptr, "scum", t.install, handle, percent, cache);
  };
  auto written = [&] { return fs::last_write_time(cache) != mark; };

  run_gamefile_check_blocking(nullptr, "scum", t.install, handle, percent, cache);
  ASSERT_TRUE(fs::exists(cache));
  struct Step {
    const char* what;
    std::function<void()> change;
    bool rewritten;
    std::size_t rows;
  };
  // The steps build on each other and cannot be reordered: adding c.pak makes three rows, and
  // deleting a.pak leaves b.pak and c.pak for the rest.
  const Step steps[] = {
      {"nothing changed", [] {}, false, 2},
      {"a file's time changed",
       [&] { fs::last_write_time(t.paks / "b.pak", fs::last_write_time(t.paks / "b.pak") + std::chrono::seconds(9)); },
       true, 2},
      {"nothing changed again", [] {}, false, 2},
      {"a file was added", [&] { t.add(t.paks, "c.pak", "c"); }, true, 3},
      {"a file was deleted (its entry pruned)", [&] { fs::remove(t.paks / "a.pak"); }, true, 2},
      {"a cached file of another game was deleted",
       [&] {
         t.add(t.root / "Isle/TheIsle/Content/Paks", "i.pak", "i");
         // This check puts the other game's entry into the shared store and saves it. The SCUM
         // check that follows finds the file gone and prunes the entry, so the cache is written
         // although no SCUM file changed.
         run_gamefile_check_blocking(nullptr, "theisle", t.root / "Isle", handle, percent, cache);
         fs::remove(t.root / "Isle/TheIsle/Content/Paks/i.pak");
       },
       true, 2},
      {"nothing changed at last", [] {}, false, 2},
  };
  for (const auto& step : steps) {
    step.change();
    EXPECT_EQ(check().size(), step.rows) << step.what;
    EXPECT_EQ(written(), step.rewritten) << step.what;
    // The file must match the store even when nothing was written, so a skipped save may not hide
    // a difference.
    EXPECT_EQ(load_hash_store(cache), handle->store) << step.what;
  }

  // A save that failed is made by the next check, even one that changed nothing.
  fs::create_directory(t.root / "app" / "game-file-hashes.tmp");
  // The new time changes the store, so this check tries to save and runs into the folder that
  // takes the temporary file's name.
  fs::last_write_time(t.paks / "b.pak", fs::last_write_time(t.paks / "b.pak") + std::chrono::seconds(9));
  check();
  EXPECT_FALSE(written());
  // The store in memory has moved on while the file keeps its old entries.
  EXPECT_NE(load_hash_store(cache), handle->store);
  fs::remove(t.root / "app" / "game-file-hashes.tmp");
  check();
  // No file changed between the two checks, so this write can only come from the handle still
  // knowing that its last save failed.
  EXPECT_TRUE(written());
  EXPECT_EQ(load_hash_store(cache), handle->store);

  // A store the program has not saved yet (as loaded at start, perhaps from
  // a damaged file) is written by its first check.
  write_bytes(cache, "{\"entries\":{\"p\":[1,2]}}");
  auto fresh = std::make_shared<SharedHashStore>();
  // The entries are copied but the handle is new, so there is nothing to hash or prune. Only the
  // handle's not having been saved yet can cause the write that replaces the damaged file.
  fresh->store = handle->store;
  EXPECT_EQ(run_gamefile_check_blocking(nullptr, "scum", t.install, fresh, percent, cache).size(), 2u);
  EXPECT_EQ(load_hash_store(cache), fresh->store);
}

}  // namespace
}  // namespace zorvik
