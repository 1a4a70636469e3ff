/*
 * Follows replay files from the disk to the names of the programs holding them open. Listing gives
 * the files of the configured folders newest first; selection compares that list with a
 * ReplayMemory and picks the paths to ask about; a fake Restart Manager then reports the holders,
 * which become readers with a name and an optional hash. In the selection tests the order of calls
 * matters, because each call also updates the memory that the next one compares against.
 */
#include "core/scan/replays.h"

#include <gtest/gtest.h>

#include "core/util/crypto.h"
#include "scan_fixture.h"
#include "tests/support/fake_file_lockers.h"
#include "tests/support/fake_file_version.h"
#include "tests/support/fake_processes.h"
#include "tests/support/links.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;

// The file's modification time, `seconds` after 2023-11-14 22:13:20 UTC
// (through the system clock: the file clock's epoch differs by platform).
void set_time(const fs::path& p, int seconds) {
  const auto at = std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000 + seconds));
  // The cast names the file clock's own duration, which last_write_time takes; whole seconds lose
  // nothing in it.
  fs::last_write_time(p, std::chrono::time_point_cast<fs::file_time_type::duration>(std::chrono::file_clock::from_sys(at)));
}

TEST(ListReplayFiles, ConfiguredFoldersAndExtensionsNewestFirst) {
  test::ScanDir saved;
  set_time(saved.write("Demos/old.replay", "1"), 10);
  set_time(saved.write("Demos/NEW.REPLAY", "22"), 30);
  set_time(saved.write("Demos/b.replay", "333"), 20);
  set_time(saved.write("Demos/a.replay", "4444"), 20);
  set_time(saved.write("Demos/notes.txt", ""), 40);
  set_time(saved.write("Demos/plain.rep", ""), 40);
  // A folder whose name carries a watched extension must not be taken for a file.
  saved.mkdir("Demos/folder.replay");
  // The link leads to a file that is listed anyway, so following it would show up as a seventh
  // name.
  test::make_link(saved.path() / "Demos/old.replay", saved.path() / "Demos/link.replay");
  set_time(saved.write("Other/o.rep", ""), 5);
  // At 50 this is the newest file of all, so it would lead the list if a folder name starting with
  // two dots were admitted.
  set_time(saved.write("..hidden/x.replay", ""), 50);

  ReplayWatchClient client;
  // "Missing" is never created: a configured folder that does not exist adds nothing and does not
  // stop the others.
  client.folders = {"Demos", "Other", "..hidden", "Missing"};
  client.extensions = {".replay", "rep", ".REP"};  // "rep" without its dot never matches
  const auto files = list_replay_files(saved.path(), client);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.path.filename().string());
  // The times run 40, 30, 20, 20, 10, 5 across both folders. The two files at 20 come out by name,
  // although b.replay was written before a.replay. NEW.REPLAY and plain.rep show that letter case
  // is ignored in the file's extension and in the configured one.
  EXPECT_EQ(names, (std::vector<std::string>{"plain.rep", "NEW.REPLAY", "a.replay", "b.replay", "old.replay", "o.rep"}));
  EXPECT_EQ(files[1].size, 2u);
  EXPECT_EQ(files[1].path, saved.path() / "Demos" / "NEW.REPLAY");
  EXPECT_GT(files[1].modified, files[2].modified);
  EXPECT_EQ(files[2].modified, files[3].modified);
}

TEST(SelectReplayFiles, APathThatIsNotTextIsKeptExactAndComparedByItsTextForm) {
  // The comparison goes by text (U+FFFD for what is not text); the path asked
  // about is the file's own, so that the Restart Manager is given its name.
  const fs::path odd = fs::path("Demos") / test::name_that_is_not_text(".replay");
  ReplayMemory memory;
  // Each entry is path, size, modification time. The memory is still blank, so only the newest
  // file, at 50, is asked about.
  const auto first = select_replay_files(memory, {{odd, 10, 50}, {"Demos/b.replay", 10, 40}});
  EXPECT_EQ(first.paths, (std::vector<fs::path>{odd}));
  // Both sizes differ from the remembered ones (10 to 12 and 10 to 11). The odd path is both the
  // newest and changed, yet appears once; b.replay follows as changed.
  const auto second = select_replay_files(memory, {{odd, 12, 50}, {"Demos/b.replay", 11, 40}});
  EXPECT_EQ(second.paths, (std::vector<fs::path>{odd, fs::path("Demos/b.replay")}));
  EXPECT_TRUE(second.changed);
}

TEST(ListReplayFiles, AReplayWhoseNameIsNotTextIsListedByItsOwnName) {
  test::ScanDir saved;
  const fs::path odd = saved.path() / "Demos" / test::name_that_is_not_text(".replay");
  test::write_bytes(odd, "r");
  // Where the name was altered on writing, the listed path could not equal `odd`, so the test has
  // nothing to compare.
  if (!test::written_as_named(odd)) GTEST_SKIP() << "this file system cannot hold a name that is not text (wine)";
  // The default client has to cover the Demos folder and the .replay extension for this file to be
  // found.
  const auto files = list_replay_files(saved.path(), ReplayWatchClient{});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, odd);
  EXPECT_EQ(files[0].size, 1u);
}

TEST(ListReplayFiles, AFolderNamedInVietnameseByThePolicyIsListed) {
  test::ScanDir saved;
  const auto replay = saved.write(fs::path(u8"Bản ghi/a.replay"), "1");
  ReplayWatchClient client;
  // The policy's folder name is UTF-8 bytes (E1 BA A3 is the accented letter), while the folder on
  // disk was made from a char8_t path. Both must lead to the same folder whatever the platform's
  // narrow encoding is.
  client.folders = {"B\xe1\xba\xa3n ghi"};
  const auto files = list_replay_files(saved.path(), client);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, replay);
}

TEST(ListReplayFiles, KeepsTheNewest32) {
  test::ScanDir saved;
  // File r<i> is i seconds past the base time, so a higher number means a newer file.
  for (int i = 0; i < 40; ++i) set_time(saved.write("Demos/r" + std::to_string(i) + ".replay", ""), i);
  const auto files = list_replay_files(saved.path(), ReplayWatchClient{});
  ASSERT_EQ(files.size(), 32u);
  EXPECT_EQ(files.front().path.filename(), "r39.replay");
  // Of r39 down to r0 the first 32 stay, and 39 - 31 = 8 is the last of them; r7 to r0 are
  // dropped.
  EXPECT_EQ(files.back().path.filename(), "r8.replay");
}

TEST(SelectReplayFiles, FirstScanAsksForTheNewestOnlySecondScanAddsTheChanged) {
  ReplayMemory memory;
  std::vector<ReplayFile> files = {{"/s/Demos/c.replay", 300, 30}, {"/s/Demos/b.replay", 200, 20},
                                   {"/s/Demos/a.replay", 100, 10}};
  // With nothing recorded there is nothing to differ from, so the flag stays false. All three
  // files are still remembered, not just the one asked about.
  auto first = select_replay_files(memory, files);
  EXPECT_EQ(first.paths, (std::vector<fs::path>{"/s/Demos/c.replay"}));
  EXPECT_FALSE(first.changed);
  EXPECT_TRUE(memory.recorded);
  EXPECT_EQ(memory.files.size(), 3u);

  files[1].size = 250;  // b grew
  // The newest file is asked about on every scan, changed or not, and comes first; b.replay joins
  // because 250 differs from the remembered 200.
  auto second = select_replay_files(memory, files);
  EXPECT_EQ(second.paths, (std::vector<fs::path>{"/s/Demos/c.replay", "/s/Demos/b.replay"}));
  EXPECT_TRUE(second.changed);

  // A newer time alone counts; a new file never sets the flag.
  files[2].modified = 11;
  files.push_back({"/s/Demos/new.replay", 1, 1});
  // b.replay is gone again, since the second scan remembered its size of 250. a.replay moved from
  // 10 to 11 and is asked about; new.replay has no earlier entry to differ from, so it is only
  // remembered.
  auto third = select_replay_files(memory, files);
  EXPECT_EQ(third.paths, (std::vector<fs::path>{"/s/Demos/c.replay", "/s/Demos/a.replay"}));
  EXPECT_TRUE(third.changed);
  // The same list again: the third call stored every difference, so only the newest is left to ask
  // about.
  auto fourth = select_replay_files(memory, files);
  EXPECT_EQ(fourth.paths, (std::vector<fs::path>{"/s/Demos/c.replay"}));
  EXPECT_FALSE(fourth.changed);
  EXPECT_EQ(memory.files.size(), 4u);
}

TEST(SelectReplayFiles, PathsEqualIgnoringAsciiCaseAreAskedOnce) {
  // The memory starts as if a scan had already run. Both entries go from 1 to 5, so the second
  // spelling would be added as a changed file if paths were compared exactly; the first spelling
  // is the one kept.
  ReplayMemory memory{{{"/s/a.replay", {1, 1}}, {"/s/A.REPLAY", {1, 1}}}, true};
  auto sel = select_replay_files(memory, {{"/s/a.replay", 5, 5}, {"/s/A.REPLAY", 5, 5}});
  EXPECT_EQ(sel.paths, (std::vector<fs::path>{"/s/a.replay"}));
  EXPECT_TRUE(sel.changed);
}

TEST(ListFileLockers, RetriesMoreDataTwiceWithRoomForWhatWasAskedPlusFour) {
  test::FakeRestartManager rm;
  rm.more_data_times = 2;
  rm.reported_needed = 9;
  rm.holders = {test::rm_record(10, u"Replay Viewer"), test::rm_record(11, u"")};
  const std::vector<fs::path> paths = {"/s/Demos/a.replay", "/s/Demos/b.replay"};
  const auto holders = list_file_lockers(rm, paths);
  EXPECT_EQ(holders, (std::vector<LockHolder>{{"Replay Viewer", 10}, {"", 11}}));
  // The first call has room for 8. The fake then reports 9 needed, so the next two calls offer 9 +
  // 4 = 13, and the third one succeeds.
  EXPECT_EQ(rm.capacities, (std::vector<size_t>{8, 13, 13}));
  // Retrying repeats only the list call; the files are registered once, in one session.
  EXPECT_EQ(rm.register_calls, 1);
  EXPECT_EQ(rm.registered, paths);
  EXPECT_EQ(rm.sessions_ended, 1);
}

TEST(ListFileLockers, FailuresGiveNoHoldersAndAlwaysEndTheSession) {
  struct Case {
    const char* what;
    // How many list calls in a row answer that there is more data: 3 uses up every try, 100 checks
    // that the trying stops.
    int more_data;
    bool fail_list;
    bool refuse_register;
    bool refuse_session;
  } cases[] = {
      {"more data three times", 3, false, false, false},
      {"more data at every call", 100, false, false, false},
      {"the list fails", 0, true, false, false},
      {"more data, then the list fails", 1, true, false, false},
      {"the registration is refused", 0, false, true, false},
      {"no session", 0, false, false, true},
  };
  for (const auto& c : cases) {
    test::FakeRestartManager rm;
    rm.more_data_times = c.more_data;
    rm.reported_needed = 2;
    rm.fail_list = c.fail_list;
    rm.refuse_register = c.refuse_register;
    rm.refuse_session = c.refuse_session;
    rm.holders = {test::rm_record(10, u"x")};
    EXPECT_TRUE(list_file_lockers(rm, {"/s/a.replay"}).empty()) << c.what;
    // Compared with the number started instead of 1, so the same check also fits the case where
    // the session is refused.
    EXPECT_EQ(rm.sessions_ended, rm.sessions_started) << c.what;
    EXPECT_LE(rm.capacities.size(), 3u) << c.what;
  }
}

TEST(LockHolderFromRmInfo, NameEndsAtTheFirstNulAndBadUnitsBecomeReplacementCharacters) {
  EXPECT_EQ(lock_holder_from_rm_info(test::rm_record(4, u"Viewer\0junk")), (LockHolder{"Viewer", 4}));
  std::u16string bad = u"a";
  bad.push_back(static_cast<char16_t>(0xD800));  // unpaired surrogate
  bad += u"b";
  // EF BF BD is U+FFFD in UTF-8. The literal is split because a following "b" would be read as one
  // more hex digit of the escape.
  EXPECT_EQ(lock_holder_from_rm_info(test::rm_record(5, bad)).name, "a\xEF\xBF\xBD" "b");
  // A full field without a NUL is read to its 256 units.
  platform::RmProcessRecord full{6, std::u16string(256, u'x')};
  EXPECT_EQ(lock_holder_from_rm_info(full).name, std::string(256, 'x'));
}

TEST(CollectReplayReaders, NamesHashesExclusionsAndLimits) {
  test::ScanDir dir;
  const auto viewer = dir.write("viewer.exe", "viewer bytes");
  ProcessRow viewer_row;
  viewer_row.name = "viewer.exe";
  viewer_row.pid = 20;
  viewer_row.exe_path = viewer;
  ProcessRow unnamed_row;
  unnamed_row.pid = 21;
  ProcessRow game_row;
  game_row.name = "TheIsleClient-Win64-Shipping.exe";
  game_row.pid = 30;
  const std::vector<ProcessRow> rows = {viewer_row, unnamed_row, game_row};

  const std::vector<LockHolder> holders = {
      {"Launcher", 1},          // excluded: the launcher
      {"Game", 30},             // excluded: the game
      {"RM Viewer", 20},        // named by its row, hashed
      {"RM Viewer", 20},        // the same program again: once
      {"From RM", 21},          // row with an empty name: the holder's name
      {"Unknown App", 40},      // no row: the holder's name, no hash
      {" \t", 41},              // no row and a blank name: "pid 41"
  };
  FileHashCache cache;
  // Pids 1 and 30 are the excluded ones; pid 30 is dropped even though it has a row. The readers
  // keep the order of the holders.
  const auto readers = collect_replay_readers(holders, rows, {1, 30}, cache);
  const std::vector<ReplayReader> expected = {
      {"viewer.exe", sha256_hex(std::string_view("viewer bytes"))},
      {"From RM", std::nullopt},
      {"Unknown App", std::nullopt},
      {"pid 41", std::nullopt},
  };
  EXPECT_EQ(readers, expected);

  std::vector<LockHolder> twelve;
  // Pids 100 to 111 have no row, so each holder keeps its own name and all twelve are distinct;
  // only the limit can shorten the list to ten.
  for (uint32_t i = 0; i < 12; ++i) twelve.push_back({"App " + std::to_string(i), 100 + i});
  const auto capped = collect_replay_readers(twelve, rows, {}, cache);
  ASSERT_EQ(capped.size(), 10u);
  EXPECT_EQ(capped.back().name, "App 9");

  std::string long_name;
  // 300 two-byte letters make 600 bytes. The cut counts characters, so no letter is split in half.
  for (int i = 0; i < 300; ++i) long_name += "\xC3\xA9";
  const auto cut = collect_replay_readers({{long_name, 50}}, rows, {}, cache);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].name.size(), 520u);  // 260 two-byte characters
}

TEST(ScanReplayReaders, BuildsAProcessListOnlyWhenSomeoneElseHoldsTheFiles) {
  test::FakeRestartManager rm;
  test::FakeFileVersionReader versions;
  // Counts how often the process list is built, the step the scan has to avoid when it can.
  int tables = 0;
  // Holds pointers to the fakes, and its lambda refers to `tables`, so all of them have to outlive
  // it.
  ReplayPollSystem system{&rm,
                          [&] {
                            ++tables;
                            return std::make_unique<test::FakeProcessTable>(std::vector<platform::ProcessEntry>{
                                {"viewer.exe", 20, 5, std::nullopt}});
                          },
                          &versions};
  // Without paths the Restart Manager is not even asked for a session.
  EXPECT_TRUE(scan_replay_readers({}, {1}, system).empty());
  EXPECT_EQ(rm.sessions_started, 0);

  rm.holders = {test::rm_record(1, u"Launcher")};
  // The only holder is the excluded pid 1, so no name has to be looked up and no process list is
  // built.
  EXPECT_TRUE(scan_replay_readers({"/s/a.replay"}, {1}, system).empty());
  EXPECT_EQ(tables, 0);

  rm.holders.push_back(test::rm_record(20, u"RM name"));
  // Pid 20 is not excluded, so the list is built once. The name comes from the process entry, not
  // from "RM name", and without an executable path there is no hash.
  EXPECT_EQ(scan_replay_readers({"/s/a.replay"}, {1}, system),
            (std::vector<ReplayReader>{{"viewer.exe", std::nullopt}}));
  EXPECT_EQ(tables, 1);
}

TEST(MergeReplayReaders, AddsOnlyNewRowsUpToTheLimit) {
  std::vector<ReplayReader> into = {{"a", std::nullopt}, {"b", "h"}};
  // "a" is already there. "b" without a hash is a different row from "b" with one, so it is added
  // and fills the third place; "c" finds no room.
  merge_replay_readers(into, {{"a", std::nullopt}, {"b", std::nullopt}, {"c", "h"}}, 3);
  EXPECT_EQ(into, (std::vector<ReplayReader>{{"a", std::nullopt}, {"b", "h"}, {"b", std::nullopt}}));
}

}  // namespace
}  // namespace zorvik
