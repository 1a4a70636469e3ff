// Which other programs hold The Isle's replay files open: the replay files,
// the choice of the ones worth asking about, the file-holder query and the
// rows of the report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/heartbeat_records.h"
#include "core/api/policy_records.h"
#include "core/scan/file_hash_cache.h"
#include "core/scan/rules.h"
#include "platform/file_lockers.h"
#include "platform/folders.h"

namespace zorvik {

inline constexpr size_t kMaxReplayFiles = 32;
inline constexpr size_t kMaxReplayReaders = 10;
inline constexpr size_t kMaxReplayReaderName = 260;

// LOCALAPPDATA/TheIsle/Saved (it need not exist); none without LOCALAPPDATA.
std::optional<std::filesystem::path> isle_saved_dir(const platform::Folders& folders);

struct ReplayFile {
  std::filesystem::path path;
  uint64_t size = 0;
  uint64_t modified = 0;  // last-write time, 100 ns units since 1601
  bool operator==(const ReplayFile&) const = default;
};

struct ReplayStamp {
  uint64_t size = 0;
  uint64_t modified = 0;
  bool operator==(const ReplayStamp&) const = default;
};

// The replay files of the last scan in which The Isle ran.
struct ReplayMemory {
  std::map<std::filesystem::path, ReplayStamp> files;
  bool recorded = false;  // a scan has been remembered
  bool operator==(const ReplayMemory&) const = default;
};

// The replay files of the configured folders with the configured extensions,
// newest first (equal times by path), at most 32.
std::vector<ReplayFile> list_replay_files(const std::filesystem::path& saved_dir, const ReplayWatchClient& client);

struct ReplaySelection {
  std::vector<std::filesystem::path> paths;
  bool changed = false;
};

// The newest file, and every other that grew or is newer than remembered;
// `changed` when one did. Replaces the memory with this list.
ReplaySelection select_replay_files(ReplayMemory& memory, const std::vector<ReplayFile>& files);

struct LockHolder {
  std::string name;
  uint32_t pid = 0;
  bool operator==(const LockHolder&) const = default;
};

// The processes that hold the files open, through one restart-manager
// session; empty on any failure.
std::vector<LockHolder> list_file_lockers(platform::RestartManager& manager,
                                          const std::vector<std::filesystem::path>& paths);

LockHolder lock_holder_from_rm_info(const platform::RmProcessRecord& record);

// One row per holder that is not excluded, named by its process row (else by
// the holder's name, else "pid N"), with its executable's digest when it can
// be had; equal rows once; at most 10.
std::vector<ReplayReader> collect_replay_readers(const std::vector<LockHolder>& holders,
                                                 const std::vector<ProcessRow>& rows,
                                                 const std::vector<uint32_t>& excluded, FileHashCache& cache);

// What one poll of the replay watch needs from the system.
struct ReplayPollSystem {
  platform::RestartManager* restart_manager = nullptr;
  std::function<std::unique_ptr<platform::ProcessTable>()> new_process_table;
  platform::FileVersionReader* versions = nullptr;
};

// One watch poll: the holders of the paths and, only when one is not
// excluded, a fresh process list, version cache and hash cache for the rows.
std::vector<ReplayReader> scan_replay_readers(const std::vector<std::filesystem::path>& paths,
                                              const std::vector<uint32_t>& excluded, const ReplayPollSystem& system);

// Appends the rows not already held, keeping at most `limit`.
void merge_replay_readers(std::vector<ReplayReader>& into, const std::vector<ReplayReader>& rows, size_t limit);

}  // namespace zorvik
