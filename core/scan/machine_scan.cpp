/*
 * Turns a policy into one integrity report about the machine. system_scan_system binds the
 * platform services into a ScanSystem, and run_policy_scan reads the machine through that object.
 * The process rows are listed once at the start, because game detection, the process and hash
 * rules, the overlay check and the replay readers work from the same snapshot. ScanState holds the
 * caches, the replay memory and the process table: it goes in by value and comes back inside
 * ScanResult, and the caller must pass it to the next scan for that memory to last.
 */
#include "core/scan/machine_scan.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>

#include "core/api/policy_games.h"
#include "core/scan/foreign_paks.h"
#include "core/scan/isle_ini.h"
#include "core/scan/overlays.h"
#include "core/scan/text.h"
#include "core/util/path_text.h"

namespace zorvik {

namespace fs = std::filesystem;

// Asks CPUID leaf 1 and tests bit 31 of ECX, which hypervisors set for their guests. False can
// also mean that the leaf is not available or that the processor is not x86.
bool cpu_reports_hypervisor() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ecx & (1u << 31)) != 0;
#else
  return false;
#endif
}

ScanSystem system_scan_system(const platform::Folders& folders) {
  ScanSystem s;
  s.new_process_table = [] { return platform::new_process_table(); };
  s.versions = &platform::system_file_versions();
  s.windows = &platform::system_windows();
  s.drivers = &platform::system_drivers();
  s.restart_manager = &platform::system_restart_manager();
  // Kept by address, so the caller's Folders object must live as long as the returned ScanSystem
  // is used.
  s.folders = &folders;
  s.own_pid = platform::current_process_id();
  s.own_executable = platform::current_executable_path();
  s.debugger_attached = [] { return platform::debugger_attached(); };
  s.running_in_vm = [] { return cpu_reports_hypervisor(); };
  return s;
}

ScanState new_scan_state(const ScanSystem& system) {
  ScanState state;
  state.process_table = system.new_process_table();
  return state;
}

std::optional<RunningGame> find_running_game(const std::vector<GameEntry>& games, const std::vector<ProcessRow>& rows) {
  for (const auto& game : games) {
    // Built anew for each game, so the processes of two games do not mix. With games A and B both
    // running, A is returned and the rows are not searched for B.
    RunningGame running{game.key, {}};
    for (const auto& row : rows) {
      if (equal_ignoring_ascii_case(row.name, game.processName)) running.processes.push_back({row.pid, row.start_time});
    }
    if (!running.processes.empty()) return running;
  }
  return std::nullopt;
}

namespace {

// The policy path below the folder, or none when it could leave it.
std::optional<fs::path> game_file_path(const fs::path& folder, std::string_view path) {
  while (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
  fs::path joined = folder;
  size_t start = 0;
  // Ends once start passes the end: "a/b" has size 3 and yields parts at 0 and 2, then start
  // becomes 4. Empty and "." parts are skipped, so "a//./b" joins like "a/b".
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    // A drive prefix ("C:", "C:rest") in any part: joined on Windows, it
    // would replace the folder.
    if (part.size() >= 2 && part[1] == ':' &&
        ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'))) {
      return std::nullopt;
    }
    // Any other part the platform reads as a root or a prefix of its own.
    const fs::path piece = path_from_utf8(part);
    if (piece.has_root_path()) return std::nullopt;
    joined /= piece;
  }
  return joined;
}

}  // namespace

GameFilesCheck check_game_files(FileHashCache& cache, const fs::path& game_folder, const std::vector<GameFile>& files) {
  GameFilesCheck check;
  for (const auto& file : files) {
    auto path = game_file_path(game_folder, file.path);
    if (!path) {
      check.missing.push_back(file.path);
      continue;
    }
    auto digest = cached_file_hash(cache, *path);
    // Two optionals are unwrapped: if either is empty there is no digest to compare, and the file
    // is reported as missing, just like a refused path above.
    if (!digest || !*digest) {
      check.missing.push_back(file.path);
      continue;
    }
    // Counts the hashed files, mismatches included. Of five files with one missing and one
    // altered, checked is 4, and missing and mismatched hold one entry each.
    ++check.checked;
    if (!equal_ignoring_ascii_case(**digest, file.sha256)) check.mismatched.push_back(file.path);
  }
  return check;
}

ScanResult run_policy_scan(ScanState state, Policy policy, std::optional<fs::path> game_folder,
                           const ScanSystem& system) {
  ScanResult result;
  IntegrityReport& report = result.report;

  // 1-4: the process rows, the running game and its processes.
  if (!state.process_table) state.process_table = system.new_process_table();
  const auto rows = list_processes(*state.process_table, state.version_cache, *system.versions);
  const auto running = find_running_game(policy_games(policy), rows);
  if (running) result.game_processes = running->processes;

  // 5: replay-file readers, only while The Isle runs and the watch is on.
  const auto saved = system.folders != nullptr ? isle_saved_dir(*system.folders) : std::nullopt;
  if (running && running->key == "theisle" && saved && policy.isleReplayWatch.enabled) {
    const auto files = list_replay_files(*saved, policy.isleReplayWatch.client);
    auto selection = select_replay_files(state.replay_memory, files);
    state.replay_files = std::move(selection.paths);
    state.replay_changed = selection.changed;
    // The launcher and the game's own processes are left out, so the rows name other programs that
    // hold the replays.
    std::vector<uint32_t> excluded{system.own_pid};
    for (const auto& p : result.game_processes) excluded.push_back(p.pid);
    std::vector<LockHolder> holders;
    if (!state.replay_files.empty()) holders = list_file_lockers(*system.restart_manager, state.replay_files);
    report.replayReaders = collect_replay_readers(holders, rows, excluded, state.exe_hash_cache);
  } else {
    // Emptied so that paths and the flag from an earlier game session do not linger. replay_memory
    // stays, so the next scan with the game running compares against the last recorded list.
    state.replay_files.clear();
    state.replay_changed = false;
  }

  // 6: The Isle's settings files, whether the game runs or not.
  if (saved && policy.isleIniCheck.enabled) report.isleIniViolations = check_isle_ini(*saved / "Config", policy.isleIniCheck);

  // 7-11: the rule lists and the overlay windows.
  report.processMatches = match_process_rules(rows, policy.processBlacklist);
  report.windowMatches = match_name_rules(list_window_texts(*system.windows), policy.windowBlacklist);
  report.driverMatches = match_name_rules(system.drivers->list_loaded_drivers(), policy.driverBlacklist);
  report.hashMatches = match_hash_rules(rows, policy.fileHashBlacklist, state.exe_hash_cache);
  report.overlayMatches = find_overlay_windows(list_overlay_candidates(*system.windows), rows,
                                               policy.overlays.allowedProcesses, system.own_pid);

  // 12: the game folder's files and foreign mod packages.
  if (game_folder) {
    report.integrity = check_game_files(state.game_file_hash_cache, *game_folder, policy.gameFiles);
    if (auto layout = detect_game_layout(*game_folder)) report.foreignPaks = find_foreign_paks(*layout, *game_folder);
  }

  // 13: the launcher's own integrity values.
  if (system.own_executable) {
    auto digest = cached_file_hash(state.exe_hash_cache, *system.own_executable);
    if (digest && *digest) report.launcherHash = **digest;
  }
  // Calling an empty std::function throws, so the callback is tested first; an unset one reports
  // false.
  report.debugger = system.debugger_attached && system.debugger_attached();
  report.vm = system.running_in_vm && system.running_in_vm();

  // 14: the verdict on the running game.
  report.gameRunning = running.has_value();
  if (running) report.runningGame = running->key;
  // Moved last, since the steps above still use the caches in state.
  result.state = std::move(state);
  return result;
}

}  // namespace zorvik
