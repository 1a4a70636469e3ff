/*
 * Checks the record that ties running game processes to the last press of play: its JSON text, its
 * file, and the matching that updates it. Matching edits the tracker in place: it drops processes
 * that have ended, forgets a press older than 900 s, adopts processes started no earlier than 5 s
 * before a remembered press, and answers whether all the running ones are now listed. The reader
 * yields nothing for text it refuses, and the file loader turns that refusal into an empty
 * tracker.
 */
#include "core/games/launch_tracker.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::TempFolder;
using test::write_bytes;

TEST(LaunchTrackerFile, WrittenCompactInKeyOrder) {
  // A missing press is written as an explicit null, though the reader also accepts text without
  // the key.
  EXPECT_EQ(launch_tracker_text({}), R"({"playPressedAt":null,"launched":[]})");
  // The second entry holds the largest 32-bit pid and the largest 64-bit time; passing either
  // through a narrower, signed or floating-point number could change it and break the round trip
  // below.
  LaunchTracker t{1750000000, {{4120, 1750000000}, {4294967295u, 18446744073709551615u}}};
  EXPECT_EQ(launch_tracker_text(t),
            R"({"playPressedAt":1750000000,"launched":[{"pid":4120,"started":1750000000},)"
            R"({"pid":4294967295,"started":18446744073709551615}]})");
  EXPECT_EQ(parse_launch_tracker(launch_tracker_text(t)), t);
}

// The list must be present as an array, while the press may be absent or null. Unknown keys are
// skipped at both levels, yet a key given twice is refused even when it is unknown. Numbers must
// be non-negative integers that fit: 4294967296 is one past the largest pid, 18446744073709551616
// one past the largest time, and 1.0 is refused despite its whole value.
TEST(LaunchTrackerFile, ReaderTable) {
  struct Case {
    std::string text;
    std::optional<LaunchTracker> tracker;  // none: refused
  };
  const Case cases[] = {
      {R"({"launched":[]})", LaunchTracker{}},
      {R"({"playPressedAt":null,"launched":[]})", LaunchTracker{}},
      {" \t\r\n{\"launched\":[],\"playPressedAt\":5} \n", LaunchTracker{5, {}}},
      {R"({"launched":[{"pid":1,"started":2,"x":3}],"y":true})", LaunchTracker{std::nullopt, {{1, 2}}}},
      {R"({"launched":[{"started":2,"pid":1},{"pid":0,"started":0}]})",
       LaunchTracker{std::nullopt, {{1, 2}, {0, 0}}}},
      {R"({"playPressedAt":1750000000})", std::nullopt},
      {R"({"launched":{}})", std::nullopt},
      {R"({"launched":null})", std::nullopt},
      {R"({"launched":[{"pid":1}]})", std::nullopt},
      {R"({"launched":[{"started":1}]})", std::nullopt},
      {R"({"launched":[{"pid":4294967296,"started":1}]})", std::nullopt},
      {R"({"launched":[{"pid":-1,"started":1}]})", std::nullopt},
      {R"({"launched":[{"pid":1.0,"started":1}]})", std::nullopt},
      {R"({"launched":[{"pid":1,"started":18446744073709551616}]})", std::nullopt},
      {R"({"launched":[{"pid":1,"started":"2"}]})", std::nullopt},
      {R"({"launched":[1]})", std::nullopt},
      {R"({"playPressedAt":-5,"launched":[]})", std::nullopt},
      {R"({"playPressedAt":"5","launched":[]})", std::nullopt},
      {R"({"launched":[],"launched":[]})", std::nullopt},
      {R"({"playPressedAt":1,"playPressedAt":2,"launched":[]})", std::nullopt},
      {R"({"launched":[{"pid":1,"pid":1,"started":2}]})", std::nullopt},
      {R"({"x":1,"x":2,"launched":[]})", std::nullopt},
      {R"({"launched":[]} x)", std::nullopt},
      {R"({"launched":[]}})", std::nullopt},
      {"[]", std::nullopt},
      {"", std::nullopt},
      {"\xEF\xBB\xBF{\"launched\":[]}", std::nullopt},  // only JSON whitespace may lead
      {"\f{\"launched\":[]}", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_launch_tracker(c.text), c.tracker) << c.text;
  }
}

TEST(LaunchTrackerFile, LoadNeverFailsAndSaveCreatesTheFolder) {
  TempFolder root{"zorvik-launch"};
  const fs::path path = root / "com.zorvik.launcher" / "launch.json";
  // Neither the file nor its folder exists yet, and that reads as an empty tracker.
  EXPECT_EQ(load_launch_tracker(path), LaunchTracker{});
  LaunchTracker t{1000, {{7, 995}}};
  ASSERT_TRUE(save_launch_tracker(t, path).has_value());
  EXPECT_EQ(read_bytes(path), R"({"playPressedAt":1000,"launched":[{"pid":7,"started":995}]})");
  EXPECT_EQ(load_launch_tracker(path), t);

  write_bytes(path, R"({"playPressedAt":1000})");  // damaged: the press is lost too
  EXPECT_EQ(load_launch_tracker(path), LaunchTracker{});
  EXPECT_EQ(read_bytes(path), R"({"playPressedAt":1000})");  // loading does not touch the file
  // A folder in the file's place cannot be read and also gives an empty tracker.
  EXPECT_EQ(load_launch_tracker(root.path()), LaunchTracker{});

  // With a plain file where the parent folder should be, the folder cannot be created, so the save
  // reports an error.
  write_bytes(root / "file", "x");
  EXPECT_FALSE(save_launch_tracker(t, root / "file" / "launch.json").has_value());
}

// A listed process is recognised by pid and start time together, so a known pid with another start
// time is judged as new. Recognised entries need no press: {1, 990} stays under a press at 1000
// although the window opens at 995. The press is aged before new processes are judged: at 1900 it
// is exactly 900 s old and still counts, at 1901 it is gone and the process started at 1900 is not
// adopted.
TEST(MatchLaunchedProcesses, PressWindowAndAdoption) {
  struct Case {
    const char* name;
    LaunchTracker before;
    std::vector<GameProcess> running;
    uint64_t now;
    // None when no game runs, true when every running process is listed after matching, false when
    // at least one is not.
    std::optional<bool> result;
    LaunchTracker after;
  };
  // The last case guards the arithmetic: in 64 bits its start time plus 5 would wrap to 4 and its
  // press plus 900 to 899, making the process look too early and the press too old.
  const Case cases[] = {
      {"no game running empties the list", {1000, {{1, 995}}}, {}, 1001, std::nullopt, {1000, {}}},
      {"started 5 s before the press is adopted", {1000, {}}, {{1, 995}}, 1001, true, {1000, {{1, 995}}}},
      {"started 6 s before the press is not", {1000, {}}, {{1, 994}}, 1001, false, {1000, {}}},
      {"started 900 s after, seen at 1900", {1000, {}}, {{1, 1900}}, 1900, true, {1000, {{1, 1900}}}},
      {"press forgotten at 1901 before matching", {1000, {}}, {{1, 1900}}, 1901, false, {std::nullopt, {}}},
      {"a press exactly 900 s old is remembered", {1000, {}}, {{1, 1000}}, 1900, true, {1000, {{1, 1000}}}},
      {"no press, no adoption", {std::nullopt, {}}, {{1, 1000}}, 1000, false, {std::nullopt, {}}},
      {"two processes of one press",
       {1000, {}},
       {{1, 1001}, {2, 1002}},
       1003,
       true,
       {1000, {{1, 1001}, {2, 1002}}}},
      {"adopted one plus one without a press",
       {std::nullopt, {{1, 500}}},
       {{2, 600}, {1, 500}},
       2000,
       false,
       {std::nullopt, {{1, 500}}}},
      {"adopted ones stay without the press",
       {std::nullopt, {{1, 500}}},
       {{1, 500}},
       99999,
       true,
       {std::nullopt, {{1, 500}}}},
      {"a reused pid is judged afresh",
       {std::nullopt, {{1, 500}}},
       {{1, 700}},
       800,
       false,
       {std::nullopt, {}}},
      {"a reused pid inside a new press is adopted",
       {1000, {{1, 500}}},
       {{1, 1001}},
       1002,
       true,
       {1000, {{1, 1001}}}},
      {"ended entries dropped, order kept",
       {1000, {{1, 990}, {2, 991}, {3, 992}}},
       {{3, 992}, {1, 990}},
       1001,
       true,
       {1000, {{1, 990}, {3, 992}}}},
      {"a duplicate in the scan is adopted once",
       {1000, {}},
       {{1, 1000}, {1, 1000}},
       1001,
       true,
       {1000, {{1, 1000}}}},
      {"times near the top do not wrap",
       {18446744073709551615u, {}},
       {{1, 18446744073709551615u}},
       18446744073709551615u,
       true,
       {18446744073709551615u, {{1, 18446744073709551615u}}}},
  };
  for (const auto& c : cases) {
    LaunchTracker t = c.before;
    EXPECT_EQ(match_launched_processes(t, c.running, c.now), c.result) << c.name;
    EXPECT_EQ(t, c.after) << c.name;
  }
}

TEST(MatchLaunchedProcesses, ChangeTestSeesOnlyRealChanges) {
  LaunchTracker t{1000, {{1, 1000}}};
  const LaunchTracker before = t;
  // The press is 500 s old and the process is already listed, so nothing is dropped, adopted or
  // forgotten.
  match_launched_processes(t, {{1, 1000}}, 1500);
  EXPECT_EQ(t, before);  // a heartbeat in which nothing changes
  match_launched_processes(t, {{1, 1000}}, 1901);
  EXPECT_NE(t, before);  // the press was forgotten
}

// Milliseconds are cut, not rounded, so 999 ms add no second. A negative time gives 0 instead of
// wrapping to a huge unsigned value.
TEST(UnixSeconds, TruncatedAndZeroBefore1970) {
  EXPECT_EQ(unix_seconds_from_ms(1'750'000'000'999), 1'750'000'000u);
  EXPECT_EQ(unix_seconds_from_ms(0), 0u);
  EXPECT_EQ(unix_seconds_from_ms(-5000), 0u);
}

}  // namespace
}  // namespace zorvik
