// The game-file hashes: which files of a game are hashed, the cache of their
// digests kept in game-file-hashes.json, and the hashing pass with progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

// HashedFile, one hashed game file as the status and the heartbeat report carry it.
#include "core/api/heartbeat_records.h"

namespace zorvik {

// Nanoseconds since 1970-01-01 UTC; file times need more than 64 bits.
__extension__ typedef unsigned __int128 FileTimeNs;

// A cached digest, valid while the file's size and last-write time are these.
struct HashEntry {
  uint64_t size = 0;
  FileTimeNs modified_ns = 0;
  std::string sha256;
  bool operator==(const HashEntry&) const = default;
};

// The cache: full path text -> entry, for every game at once.
struct HashStore {
  std::unordered_map<std::string, HashEntry> entries;
  bool operator==(const HashStore&) const = default;
};

// The one store of the program behind its own blocking lock (never held
// together with the application state's lock).
struct SharedHashStore {
  std::mutex mutex;
  HashStore store;
  // Whether the cache file may not hold `store`: true until a check has
  // saved it, and again after a check changed it and its save failed.
  bool unsaved = true;
};
using HashStoreHandle = std::shared_ptr<SharedHashStore>;

// The scan-percent cell: 0..100, written by the file check, read by snapshots,
// no lock.
using ScanPercentCell = std::shared_ptr<std::atomic<uint8_t>>;

// One file of a game's list: its key ("SCUM/Content/Paks/x.pak") and full path.
struct GameFileItem {
  std::string key;
  std::filesystem::path path;
  bool operator==(const GameFileItem&) const = default;
};

// How a hashing pass reports progress.
struct HashProgress {
  uint8_t last_percent = 101;  // per run; 101 so the first percentage differs
  std::atomic<uint8_t>* cell = nullptr;
  // Sends `gamefiles-progress` with the percent; failures are the sender's.
  std::function<void(uint8_t)> emit;
};

// The text form of a path used as a cache key (invalid parts replaced by U+FFFD).
std::string hash_path_text(const std::filesystem::path& path);

// The folders hashed for a game key, relative to its installation folder.
std::vector<std::string_view> hashed_folders(std::string_view game_key);

// The regular files directly inside the key's folders, sorted by key as bytes.
std::vector<GameFileItem> game_file_list(std::string_view game_key,
                                         const std::filesystem::path& install_folder);

// Whether the store lacks an up-to-date entry for the file (no when the
// file's metadata cannot be read).
bool needs_hashing(const HashStore& store, const std::filesystem::path& path);

// (size, digest) from the cache when the size and time match, otherwise hashed
// and stored; none when the metadata or the file cannot be read, or `stop`
// ended the hashing (the store is then unchanged).
std::optional<std::pair<uint64_t, std::string>> hash_file_cached(HashStore& store,
                                                                 const std::filesystem::path& path,
                                                                 const std::stop_token& stop = {});

// Removes every entry whose path is no longer an existing regular file.
void prune_hash_store(HashStore& store);

// The cache file's content; an empty store for a missing, unreadable or
// malformed file. Never fails.
HashStore load_hash_store(const std::filesystem::path& path);
// Reads the cache file's text (strict; see load_hash_store). None when malformed.
std::optional<HashStore> parse_hash_store(std::string_view text);
// The compact JSON text of the store: {"entries":{path:[size,time,sha256],...}}.
std::string hash_store_text(const HashStore& store);
// Writes "<name>.tmp" beside the file, flushes it to the disk and renames it
// over the file, so the file is always one whole store or the other.
std::expected<void, std::error_code> save_hash_store(const HashStore& store,
                                                     const std::filesystem::path& path);

// At most this many files are read at once by one pass.
inline constexpr std::size_t kMaxHashReaders = 8;

// How many files a pass over the folder reads at once: one when the disk
// that holds it says it seeks (a second stream would slow the first), else
// one per processor this process may use, at most kMaxHashReaders.
std::size_t hash_readers_for(const std::filesystem::path& folder);

// Hashes the key's files (cached where unchanged) and reports the percentage
// of the bytes that needed hashing. Rows in list order; unreadable files left out.
// A requested `stop` ends the pass at the next block (the rows are then
// incomplete; the store keeps every digest finished before).
//
// The files to read are read by `readers` threads at once, each file whole
// by one of them; 0 takes hash_readers_for the installation folder. Their
// digests are taken in list order, so the store, the rows and the progress
// events are the same as when the files are read one after another.
std::vector<HashedFile> hash_game_files(std::string_view game_key,
                                        const std::filesystem::path& install_folder, HashStore& store,
                                        HashProgress& progress, const std::stop_token& stop = {},
                                        std::size_t readers = 0);

// The whole file check, run on the pool for blocking work: under the store's
// lock, hash, prune and (when a path is given) save; the save's error is ignored.
// The file is saved only when the store may differ from it (a digest was
// added or replaced, an entry pruned, or an earlier save did not happen).
// When `stop` ends the hashing the digests finished so far are still saved.
std::vector<HashedFile> run_gamefile_check_blocking(std::function<void(uint8_t)> emit_progress,
                                                    std::string_view game_key,
                                                    const std::filesystem::path& install_folder,
                                                    const HashStoreHandle& store,
                                                    const ScanPercentCell& percent,
                                                    const std::optional<std::filesystem::path>& cache_path,
                                                    const std::stop_token& stop = {}, std::size_t readers = 0);

}  // namespace zorvik
