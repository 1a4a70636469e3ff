// The policy scan of the machine: the state kept between heartbeats, the
// system it looks at, and the scan that fills the report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/heartbeat_records.h"
#include "core/api/policy_records.h"
#include "core/games/launch_tracker.h"
#include "core/scan/file_hash_cache.h"
#include "core/scan/replays.h"
#include "core/scan/rules.h"
#include "platform/drivers.h"
#include "platform/file_lockers.h"
#include "platform/file_version.h"
#include "platform/folders.h"
#include "platform/processes.h"
#include "platform/windows.h"

namespace zorvik {

// What the scan reads of the machine. The pointers outlive every scan.
struct ScanSystem {
  std::function<std::unique_ptr<platform::ProcessTable>()> new_process_table;
  platform::FileVersionReader* versions = nullptr;
  platform::WindowSystem* windows = nullptr;
  platform::DriverLister* drivers = nullptr;
  platform::RestartManager* restart_manager = nullptr;
  const platform::Folders* folders = nullptr;  // LOCALAPPDATA for The Isle's saved data
  uint32_t own_pid = 0;
  // The launcher's own integrity values.
  std::optional<std::filesystem::path> own_executable;
  std::function<bool()> debugger_attached;
  std::function<bool()> running_in_vm;

  ReplayPollSystem replay_poll_system() const { return {restart_manager, new_process_table, versions}; }
};

// This machine, with the given folders.
ScanSystem system_scan_system(const platform::Folders& folders);

// Whether the processor says it runs under a hypervisor.
bool cpu_reports_hypervisor();

// The scan's memory from one heartbeat to the next.
struct ScanState {
  std::unique_ptr<platform::ProcessTable> process_table;
  std::vector<std::filesystem::path> replay_files;  // chosen by the last scan, for the replay watch
  bool replay_changed = false;
  ReplayMemory replay_memory;
  VersionCache version_cache;
  FileHashCache exe_hash_cache;
  FileHashCache game_file_hash_cache;
};

ScanState new_scan_state(const ScanSystem& system);

struct ScanResult {
  ScanState state;
  IntegrityReport report;
  std::vector<GameProcess> game_processes;  // of the running game, in row order
};

// The whole scan, in the order the report is built; never fails. The
// exchange's own fields of the report are left empty.
ScanResult run_policy_scan(ScanState state, Policy policy, std::optional<std::filesystem::path> game_folder,
                           const ScanSystem& system);

// The policy's game files below the folder, hashed through the cache.
GameFilesCheck check_game_files(FileHashCache& cache, const std::filesystem::path& game_folder,
                                const std::vector<GameFile>& files);

// The running game: the first entry (in list order) whose processName some
// row's name equals, ASCII case ignored; its processes in row order.
struct RunningGame {
  std::string key;
  std::vector<GameProcess> processes;
};
std::optional<RunningGame> find_running_game(const std::vector<GameEntry>& games, const std::vector<ProcessRow>& rows);

}  // namespace zorvik
