/*
 * Runs the whole policy scan against a scripted machine and real temporary folders, and checks the
 * report it produces. Machine supplies fake processes, windows, drivers, versions and file lockers
 * through a ScanSystem; run_policy_scan takes a state and a policy and returns the report, the
 * game's processes and the next state. Feeding that state into another scan is how replay files
 * are compared over time. IsleMachine adds the saved files of The Isle for the replay and settings
 * checks. Two helpers, find_running_game and check_game_files, are also tested directly.
 */
#include "core/scan/machine_scan.h"

#include <gtest/gtest.h>

#include "core/util/crypto.h"
#include "core/util/json_record.h"
#include "scan_fixture.h"
#include "tests/support/fake_drivers.h"
#include "tests/support/fake_file_lockers.h"
#include "tests/support/fake_file_version.h"
#include "tests/support/fake_processes.h"
#include "tests/support/fake_windows.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using platform::ProcessEntry;

// Answers just the LOCALAPPDATA variable and leaves the folder queries empty, so a scan that finds
// The Isle's files here got the path from the environment.
class FixedFolders final : public platform::Folders {
 public:
  std::optional<std::string> local;
  std::optional<fs::path> roaming_app_data() const override { return std::nullopt; }
  std::optional<fs::path> local_app_data() const override { return std::nullopt; }
  std::optional<std::string> environment(std::string_view name) const override {
    return name == "LOCALAPPDATA" ? local : std::nullopt;
  }
};

// A scripted machine.
struct Machine {
  std::vector<ProcessEntry> processes;
  test::FakeFileVersionReader versions;
  test::FakeWindowSystem windows;
  test::FakeDriverLister drivers;
  test::FakeRestartManager rm;
  FixedFolders folders;
  // Counts how often the factory below is called, which shows whether a process table is reused
  // between scans.
  int tables = 0;

  // The result holds pointers to this object's members and a lambda that captures this, so the
  // Machine must stay in place and outlive every ScanSystem made from it.
  ScanSystem system() {
    ScanSystem s;
    s.new_process_table = [this] {
      ++tables;
      return std::make_unique<test::FakeProcessTable>(processes);
    };
    s.versions = &versions;
    s.windows = &windows;
    s.drivers = &drivers;
    s.restart_manager = &rm;
    s.folders = &folders;
    // Process id 1 is the launcher itself; the scripted process list must use that id for its own
    // row.
    s.own_pid = 1;
    // The two probes give different answers, so swapping them in the report would show up.
    s.debugger_attached = [] { return false; };
    s.running_in_vm = [] { return true; };
    return s;
  }
};

GameEntry game(std::string key, std::string process) {
  GameEntry g;
  g.key = std::move(key);
  g.name = g.key;
  g.processName = std::move(process);
  g.installDirName = "Dir";
  return g;
}

// Pids count up from 10. The start time is taken after the increment, so the first row is pid 10
// with start time 1011 and the third is pid 12 with 1013.
std::vector<ProcessRow> rows_named(std::vector<std::string> names) {
  std::vector<ProcessRow> rows;
  uint32_t pid = 10;
  for (auto& n : names) {
    ProcessRow r;
    r.name = std::move(n);
    r.pid = pid++;
    r.start_time = 1000 + pid;
    rows.push_back(std::move(r));
  }
  return rows;
}

TEST(FindRunningGame, RecognitionTable) {
  // The order of this list matters: when several games run, the earliest entry is chosen.
  const std::vector<GameEntry> games = {game("scum", "SCUM.exe"), game("theisle", "TheIsleClient-Win64-Shipping.exe"),
                                        game("viet", "\xC4\x90\xE1\xBB\x92.exe")};  // ĐỒ.exe
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::optional<std::string> key;
  } cases[] = {
      {"nothing runs", {}, std::nullopt},
      {"ASCII case differs only", {"scum.EXE"}, "scum"},
      {"both run: the earlier entry wins whatever the row order",
       {"TheIsleClient-Win64-Shipping.exe", "SCUM.exe"},
       "scum"},
      {"the name differs outside A-Z only", {"\xC4\x91\xE1\xBB\x93.exe"}, std::nullopt},  // đồ.exe
      {"exactly the non-ASCII name", {"\xC4\x90\xE1\xBB\x92.exe"}, "viet"},
      {"a longer name is no match", {"SCUM.exe.bak", "xSCUM.exe"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto running = find_running_game(games, rows_named(c.names));
    // Comparing optional keys covers both outcomes in one check: nullopt when no game is
    // recognised, otherwise the key of the chosen entry.
    EXPECT_EQ(running ? std::optional(running->key) : std::nullopt, c.key) << c.what;
  }

  // Every process of the game, in row order.
  auto running = find_running_game(games, rows_named({"SCUM.exe", "other.exe", "scum.exe"}));
  ASSERT_TRUE(running.has_value());
  // Pid 11 belongs to other.exe and is left out, while scum.exe is included although its case
  // differs from the entry.
  EXPECT_EQ(running->processes, (std::vector<GameProcess>{{10, 1011}, {12, 1013}}));
}

TEST(CheckGameFiles, PathsDigestsAndMissingFiles) {
  test::ScanDir folder;
  folder.write("SCUM/Binaries/SCUM.exe", "exe");
  folder.write("SCUM/Content/a.pak", "pak");
  const std::string exe_digest = sha256_hex(std::string_view("exe"));
  std::string upper = exe_digest;
  // The cast to unsigned char is required, since std::toupper has undefined behaviour for negative
  // values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  folder.write("outside.txt", "x");
#ifndef _WIN32
  // On Windows these would name another drive; here they are real folders,
  // so only the path rule keeps them out. (Windows cannot make them: a colon
  // in a name there is a stream, and under wine the host folder "C:" lists
  // itself, so that the clean-up recursed until it ran out of handles.)
  folder.write("SCUM/C:/win.ini", "exe");
  // Both files hold "exe", whose digest the list below expects. If the path rule let one through,
  // it would match and raise the checked count instead of landing in missing.
  folder.write("SCUM/d:rest/win.ini", "exe");
#endif

  // Each path is split into parts and judged before any file is opened. Unusable paths are
  // reported as missing, not as a separate kind, and every path is reported in the policy's own
  // spelling.
  const std::vector<GameFile> files = {
      {"SCUM/Binaries/SCUM.exe", upper},               // capitals match
      {"//\\SCUM\\Content/./a.pak", std::string(64, '0')},  // leading separators dropped; mismatched
      {"SCUM/missing.pak", exe_digest},                // missing
      {"SCUM/../outside.txt", exe_digest},             // a ".." part: unusable
      {"C:/Windows/win.ini", exe_digest},              // a drive prefix: unusable
      {"SCUM/C:/win.ini", exe_digest},                 // a drive prefix in a later part: unusable
      {"SCUM\\d:rest/win.ini", exe_digest},            // also with a relative drive path
      {"", exe_digest},                                // the folder itself: missing
      {"SCUM/Binaries/SCUM.exe", exe_digest},          // listed twice: checked twice
  };
  FileHashCache cache;
  const GameFilesCheck check = check_game_files(cache, folder.path(), files);
  // The count covers files that were actually hashed: SCUM.exe twice and a.pak once. Missing
  // entries do not add to it.
  EXPECT_EQ(check.checked, 3u);
  EXPECT_EQ(check.mismatched, (std::vector<std::string>{"//\\SCUM\\Content/./a.pak"}));
  EXPECT_EQ(check.missing,
            (std::vector<std::string>{"SCUM/missing.pak", "SCUM/../outside.txt", "C:/Windows/win.ini",
                                      "SCUM/C:/win.ini", "SCUM\\d:rest/win.ini", ""}));
  // Two files were hashed, SCUM.exe and a.pak. The repeated entry shares the cached digest, and a
  // third element would mean that outside.txt or another refused path had been read.
  EXPECT_EQ(cache.size(), 2u);  // nothing outside was hashed
}

// Carries both the single game record and the list. Tests rely on the list order: games[1] is The
// Isle.
Policy base_policy() {
  Policy p;
  p.version = 3;
  p.game = GamePolicy{"SCUM", 513710, "SCUM.exe", "SCUM"};
  p.games = {game("scum", "SCUM.exe"), game("theisle", "TheIsleClient-Win64-Shipping.exe")};
  return p;
}

TEST(CheckGameFiles, APolicyPathInVietnameseNamesItsFile) {
  test::ScanDir folder;
  folder.write(fs::path(u8"SCUM/Nội dung/tệp.pak"), "pak");
  FileHashCache cache;
  // The same path as UTF-8 bytes, the form a policy uses. Reading it in another code page would
  // name a different file, and the entry would end up in missing.
  const std::string path = "SCUM/N\xe1\xbb\x99i dung/t\xe1\xbb\x87p.pak";
  const auto check = check_game_files(cache, folder.path(), {{path, sha256_hex(std::string_view("pak"))}});
  EXPECT_EQ(check.checked, 1u);
  EXPECT_TRUE(check.missing.empty());
  EXPECT_TRUE(check.mismatched.empty());
}

TEST(RunPolicyScan, ReportOfAScriptedMachineInKeyOrder) {
  test::ScanDir dir;
  const auto cheat = dir.write("tools/cheat.exe", "cheat bytes");
  const auto launcher = dir.write("launcher.exe", "launcher bytes");
  test::ScanDir game_dir;
  game_dir.write("SCUM/Content/Paks/~mods/Other/x.pak", "");
  game_dir.write("SCUM/Content/Paks/~mods/Thalvoren/ours.pak", "");
  game_dir.write("SCUM/Binaries/Win64/SCUM.exe", "game");

  Machine m;
  // SCUM.exe has no path, as when a process cannot be opened, yet it is still recognised by name.
  // The other two point to real files so that they can be hashed.
  m.processes = {{"SCUM.exe", 40, 1700000100, std::nullopt},
                 {"cheat.exe", 41, 1700000000, cheat},
                 {"launcher.exe", 1, 1700000000, launcher}};
  // The process rule below looks for "memory tool", which appears in this version string and not
  // in the file name cheat.exe.
  m.versions.strings[cheat] = {"Memory Tool", std::nullopt};
  test::FakeWindow w;
  w.title_text = "Trainer";
  w.class_text = "TWin";
  w.pid = 41;
  // This one window serves two checks: its title meets the window rule, and being hidden from
  // capture makes it an overlay match as well.
  w.affinity = platform::kAffinityExcludeFromCapture;
  m.windows.windows = {w};
  m.drivers.names = {"kprocesshacker.sys", "ntfs.sys"};

  Policy p = base_policy();
  p.processBlacklist = {{"memory tool", "mem", "flag"}};
  p.windowBlacklist = {{"trainer", "win", "flag"}};
  // Driver rules match part of a name, so "processhacker" finds kprocesshacker.sys and leaves
  // ntfs.sys alone.
  p.driverBlacklist = {{"processhacker", "drv", "flag"}};
  p.fileHashBlacklist = {{sha256_hex(std::string_view("cheat bytes")), "hash", "ban"}};
  p.gameFiles = {{"SCUM/Binaries/Win64/SCUM.exe", sha256_hex(std::string_view("game"))}};

  ScanSystem system = m.system();
  // Machine leaves this unset; without it the report has no launcher digest to compare.
  system.own_executable = launcher;
  ScanResult r = run_policy_scan(new_scan_state(system), p, game_dir.path(), system);

  EXPECT_EQ(r.game_processes, (std::vector<GameProcess>{{40, 1700000100}}));
  const std::string launcher_digest = sha256_hex(std::string_view("launcher bytes"));
  // The comparison is on the written text, so it fixes the key order and the null or empty form of
  // unused fields as well as the values. Matches carry the rule's label but not its "flag" or
  // "ban" action. The Thalvoren pak is absent from foreignPaks.
  EXPECT_EQ(rec::write_text(r.report),
            R"({"gameRunning":true,)"
            R"("processMatches":[{"name":"cheat.exe","label":"mem"}],)"
            R"("windowMatches":[{"name":"Trainer [TWin]","label":"win"}],)"
            R"("driverMatches":[{"name":"kprocesshacker.sys","label":"drv"}],)"
            R"("hashMatches":[{"name":"cheat.exe","label":"hash"}],)"
            R"("launcherHash":")" + launcher_digest + R"(",)"
            R"("runningGame":"scum",)"
            R"("overlayMatches":[{"name":"cheat.exe: Trainer","label":"Window hidden from screen capture"}],)"
            R"("integrity":{"checked":1,"mismatched":[],"missing":[]},)"
            R"("debugger":false,"vm":true,)"
            R"("foreignPaks":["Other/x.pak"],)"
            R"("gameBuild":null,"gameFiles":[],"launchedByLauncher":null,"filesGame":null,)"
            R"("replayReaders":[],"isleIniViolations":[]})");
}

TEST(RunPolicyScan, NothingRunningAndNoGameFolder) {
  Machine m;
  ScanSystem system = m.system();
  // With std::nullopt as the game folder, the checks that need one come back empty and the scan
  // still completes.
  ScanResult r = run_policy_scan(new_scan_state(system), base_policy(), std::nullopt, system);
  EXPECT_FALSE(r.report.gameRunning);
  EXPECT_EQ(r.report.runningGame, std::nullopt);
  EXPECT_EQ(r.report.integrity, (GameFilesCheck{0, {}, {}}));
  EXPECT_TRUE(r.report.foreignPaks.empty());
  // No own_executable was given, so there is no digest; the field is empty and not a digest of
  // nothing.
  EXPECT_EQ(r.report.launcherHash, std::nullopt);
  EXPECT_TRUE(r.game_processes.empty());
}

TEST(RunPolicyScan, WithoutAGameListTheSingleGameRecordIsScum) {
  Machine m;
  m.processes = {{"scum.exe", 40, 7, std::nullopt}};
  Policy p = base_policy();
  // With the list empty, the scan falls back on the policy's single game record and reports it
  // under the key "scum". The lower-case process name still matches SCUM.exe.
  p.games.clear();
  ScanSystem system = m.system();
  ScanResult r = run_policy_scan(new_scan_state(system), p, std::nullopt, system);
  EXPECT_EQ(r.report.runningGame, "scum");
  EXPECT_EQ(r.game_processes, (std::vector<GameProcess>{{40, 7}}));
}

// A machine on which The Isle runs while a second program holds the same replay open. The policy
// has the replay watch on and one settings rule that the written Engine.ini breaks, so each test
// can remove one condition and see what disappears.
struct IsleMachine {
  test::ScanDir saved_root;
  Machine m;
  Policy policy = base_policy();

  // The local application-data folder is the fixture's folder, or a folder
  // of that name in it.
  fs::path sub;

  explicit IsleMachine(fs::path local_name = {}) : sub(std::move(local_name)) {
    // The variable is set as UTF-8 text, the form the folders interface returns. An empty sub
    // leaves the fixture's folder itself as the base.
    m.folders.local = test::utf8_of(saved_root.path() / sub);
    const fs::path saved = saved_root.path() / "TheIsle" / "Saved";
    for (int i = 0; i < 3; ++i) {
      // All replays start at 10 bytes, so a later append is visible as a change in size.
      auto p = saved_root.write(sub / ("TheIsle/Saved/Demos/r" + std::to_string(i) + ".replay"), std::string(10, 'r'));
      // A day ahead, so that a file written during the test is older than
      // these; through the system clock (the file clock's epoch differs by
      // platform).
      const auto at = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                      std::chrono::hours(24) + std::chrono::seconds(i);
      // The times differ by one second each, which makes r2 the newest, r1 the second and r0 the
      // oldest. Flooring to whole seconds keeps that order on file systems with coarse timestamps.
      fs::last_write_time(p, std::chrono::time_point_cast<fs::file_time_type::duration>(
                                 std::chrono::file_clock::from_sys(at)));
    }
    saved_root.write(sub / "TheIsle/Saved/Config/WindowsClient/Engine.ini", "[SystemSettings]\nr.Fog=0\n");
    policy.isleReplayWatch.enabled = true;
    policy.isleIniCheck = IniCheck{true, {"WindowsClient/Engine.ini"}, {"SystemSettings"}, {{"r.Fog", "eq", 0}}};
    m.processes = {{"TheIsleClient-Win64-Shipping.exe", 60, 5, std::nullopt}, {"viewer.exe", 70, 5, std::nullopt}};
    // The restart manager reports both holders, the game with pid 60 and the viewer with pid 70,
    // so the scan itself has to leave out the game.
    m.rm.holders = {test::rm_record(60, u"The Isle"), test::rm_record(70, u"Viewer")};
  }
  fs::path demo(int i) const {
    return saved_root.path() / sub / "TheIsle/Saved/Demos" / ("r" + std::to_string(i) + ".replay");
  }
};

TEST(RunPolicyScan, TheIsleRunningFindsReplayReadersAndRemembersTheFiles) {
  IsleMachine isle;
  ScanSystem system = isle.m.system();
  ScanResult first = run_policy_scan(new_scan_state(system), isle.policy, std::nullopt, system);
  EXPECT_EQ(first.report.runningGame, "theisle");
  // The game's own process is dropped by pid, and the reader is named after its process row,
  // viewer.exe, not after the restart manager's "Viewer".
  EXPECT_EQ(first.report.replayReaders, (std::vector<ReplayReader>{{"viewer.exe", std::nullopt}}));
  EXPECT_EQ(first.state.replay_files, (std::vector<fs::path>{isle.demo(2)}));
  // The first scan has no earlier sizes or times to compare with, so it asks about the newest
  // replay and reports no change.
  EXPECT_FALSE(first.state.replay_changed);
  EXPECT_EQ(isle.m.rm.registered, (std::vector<fs::path>{isle.demo(2)}));
  EXPECT_EQ(first.report.isleIniViolations,
            (std::vector<IniViolation>{{"WindowsClient/Engine.ini", "SystemSettings", "r.Fog", "0"}}));

  // The second-newest grows: both are asked about and the change is flagged.
  std::ofstream(isle.demo(1), std::ios::app) << "more";
  // The state is moved in because it carries the remembered sizes and the process table. The
  // append gives r1 a present-day time, still about a day older than r2, so the newest file stays
  // first and the grown one follows.
  ScanResult second = run_policy_scan(std::move(first.state), isle.policy, std::nullopt, system);
  EXPECT_EQ(second.state.replay_files, (std::vector<fs::path>{isle.demo(2), isle.demo(1)}));
  EXPECT_TRUE(second.state.replay_changed);
  EXPECT_EQ(isle.m.tables, 1);  // the process table lives with the state
}

TEST(RunPolicyScan, AVietnameseLocalAppDataFolderFindsTheReplayReadersAndSettingsRows) {
  // A Windows account named in Vietnamese puts its letters in LOCALAPPDATA.
  IsleMachine isle(test::kVietnameseName);
  ScanSystem system = isle.m.system();
  ScanResult r = run_policy_scan(new_scan_state(system), isle.policy, std::nullopt, system);
  EXPECT_EQ(r.state.replay_files, (std::vector<fs::path>{isle.demo(2)}));
  EXPECT_EQ(isle.m.rm.registered, (std::vector<fs::path>{isle.demo(2)}));
  EXPECT_EQ(r.report.replayReaders, (std::vector<ReplayReader>{{"viewer.exe", std::nullopt}}));
  EXPECT_EQ(r.report.isleIniViolations,
            (std::vector<IniViolation>{{"WindowsClient/Engine.ini", "SystemSettings", "r.Fog", "0"}}));
}

TEST(RunPolicyScan, RestartManagerAnsweringMoreDataThreeTimesGivesNoReaders) {
  IsleMachine isle;
  // Every attempt is answered with "more data", the reply that asks for a larger buffer.
  isle.m.rm.more_data_times = 3;
  isle.m.rm.reported_needed = 1;
  ScanSystem system = isle.m.system();
  ScanResult r = run_policy_scan(new_scan_state(system), isle.policy, std::nullopt, system);
  EXPECT_TRUE(r.report.replayReaders.empty());
  // The scan gives up after three tries, and the single session is still closed on that path, so
  // no restart manager session leaks.
  EXPECT_EQ(isle.m.rm.capacities.size(), 3u);
  EXPECT_EQ(isle.m.rm.sessions_ended, 1);
  // The file is remembered although nobody could be named, because the choice of files does not
  // depend on the answer.
  EXPECT_EQ(r.state.replay_files.size(), 1u);
}

TEST(RunPolicyScan, ReplayCheckNeedsTheIsleByExactKeyAndTheWatchSwitchedOn) {
  struct Case {
    const char* what;
    std::string key;
    bool watch;
    bool isle_runs;
  } cases[] = {
      {"key differs in letter case", "TheIsle", true, true},
      {"watch switched off", "theisle", false, true},
      {"The Isle not running", "theisle", true, false},
  };
  for (const auto& c : cases) {
    IsleMachine isle;
    // The process still matches and the game is recognised, but the replay check compares the key
    // exactly, so "TheIsle" does not switch it on.
    isle.policy.games[1].key = c.key;
    isle.policy.isleReplayWatch.enabled = c.watch;
    // The game is the first scripted process; erasing it leaves the viewer, which still holds the
    // replay.
    if (!c.isle_runs) isle.m.processes.erase(isle.m.processes.begin());
    ScanSystem system = isle.m.system();
    ScanState state = new_scan_state(system);
    // The state is filled with leftovers from an imagined earlier scan. When the check does not
    // run, the file list and the change flag must be cleared so that old results are not taken for
    // new ones, while the memory of sizes and times is kept for the next run.
    state.replay_files = {"/stale.replay"};
    state.replay_changed = true;
    state.replay_memory = ReplayMemory{{{"/kept.replay", {1, 1}}}, true};
    ScanResult r = run_policy_scan(std::move(state), isle.policy, std::nullopt, system);
    EXPECT_TRUE(r.report.replayReaders.empty()) << c.what;
    EXPECT_TRUE(r.state.replay_files.empty()) << c.what;
    EXPECT_FALSE(r.state.replay_changed) << c.what;
    EXPECT_EQ(r.state.replay_memory.files.size(), 1u) << c.what;
    // No session is started at all, so the check is skipped before the restart manager is
    // involved.
    EXPECT_EQ(isle.m.rm.sessions_started, 0) << c.what;
    // The settings-file check does not depend on the game.
    EXPECT_EQ(r.report.isleIniViolations.size(), 1u) << c.what;
  }
}

TEST(RunPolicyScan, WithoutLocalAppDataNeitherIsleCheckRuns) {
  IsleMachine isle;
  // Both checks build their paths from this folder. Recognising the game does not need it, so
  // runningGame is still set.
  isle.m.folders.local = std::nullopt;
  ScanSystem system = isle.m.system();
  ScanResult r = run_policy_scan(new_scan_state(system), isle.policy, std::nullopt, system);
  EXPECT_EQ(r.report.runningGame, "theisle");
  EXPECT_TRUE(r.report.replayReaders.empty());
  EXPECT_TRUE(r.report.isleIniViolations.empty());
}

}  // namespace
}  // namespace zorvik
