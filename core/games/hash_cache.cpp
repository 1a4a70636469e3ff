#include "core/games/hash_cache.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_set>

#include "core/games/strict_json.h"
#include "core/util/crypto.h"
#include "core/util/path_text.h"
#include "core/util/read_file.h"
#include "core/util/folder_listing.h"
#include "core/util/synced_write.h"
#include "core/util/utf8.h"

namespace zorvik {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

struct Metadata {
  uint64_t size = 0;
  bool regular = false;
  bool before_1970 = false;
  FileTimeNs modified_ns = 0;  // 0 before 1970
};

#ifndef _WIN32
Metadata metadata_of(const struct stat& st);
#endif

// The file's metadata, following links.
std::optional<Metadata> read_metadata(const fs::path& path) {
#ifdef _WIN32
  // The attributes of the file a link or junction leads to.
  HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool got = ::GetFileInformationByHandle(file, &info) != 0;
  const bool disk = ::GetFileType(file) == FILE_TYPE_DISK;
  ::CloseHandle(file);
  if (!got) return std::nullopt;
  Metadata m;
  m.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  m.regular = disk && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  // FILETIME counts 100 ns steps from 1601; 1970 is 11644473600 s later.
  constexpr uint64_t kUnixEpoch = 116444736000000000ull;
  const uint64_t ticks = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                         info.ftLastWriteTime.dwLowDateTime;
  if (ticks < kUnixEpoch) {
    m.before_1970 = true;
  } else {
    m.modified_ns = static_cast<FileTimeNs>(ticks - kUnixEpoch) * 100u;
  }
  return m;
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return metadata_of(st);
#endif
}

#ifndef _WIN32
Metadata metadata_of(const struct stat& st) {
  Metadata m;
  m.size = static_cast<uint64_t>(st.st_size);
  m.regular = S_ISREG(st.st_mode);
  if (st.st_mtim.tv_sec < 0) {
    m.before_1970 = true;
  } else {
    m.modified_ns = static_cast<FileTimeNs>(st.st_mtim.tv_sec) * 1'000'000'000u +
                    static_cast<FileTimeNs>(st.st_mtim.tv_nsec);
  }
  return m;
}
#endif

// The folders of one pass, each opened once, so that a file's metadata is
// read relative to its folder: the folder's path is resolved once, not once
// per file. (On Windows each file is opened by its full path.)
class FolderHandles {
 public:
  FolderHandles() = default;
  FolderHandles(const FolderHandles&) = delete;
  FolderHandles& operator=(const FolderHandles&) = delete;
#ifdef _WIN32
  std::optional<Metadata> read(const fs::path& path) { return read_metadata(path); }
#else
  ~FolderHandles() {
    for (const auto& [folder, fd] : open_)
      if (fd >= 0) ::close(fd);
  }
  std::optional<Metadata> read(const fs::path& path) {
    const std::string& native = path.native();
    const auto slash = native.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == native.size()) return read_metadata(path);
    const int fd = folder(std::string_view(native.data(), slash));
    if (fd < 0) return read_metadata(path);
    struct stat st {};
    if (::fstatat(fd, native.c_str() + slash + 1, &st, 0) != 0) return std::nullopt;
    return metadata_of(st);
  }

 private:
  int folder(std::string_view path) {
    for (const auto& [folder, fd] : open_)
      if (folder == path) return fd;
    std::string owned(path);
    const int fd = ::open(owned.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    open_.emplace_back(std::move(owned), fd);
    return fd;
  }
  std::vector<std::pair<std::string, int>> open_;
#endif
};

fs::path path_from_text(std::string_view text) { return path_from_utf8(text); }

// A JSON string literal of `s`, as nlohmann's compact dump writes it. Paths
// and digests are nearly always plain ASCII with nothing to escape; they are
// copied as they are, anything else takes the library's writer.
void append_json_string(std::string& out, std::string_view s) {
  const bool plain = std::ranges::all_of(s, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
  });
  if (!plain) {
    out += json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += s;
  out += '"';
}

// Whether the entry under `text` is missing or differs from the metadata.
bool needs_hashing_for(const HashStore& store, const std::optional<Metadata>& meta, const std::string& text) {
  if (!meta) return false;
  auto it = store.entries.find(text);
  return it == store.entries.end() || it->second.size != meta->size || it->second.modified_ns != meta->modified_ns;
}

// hash_file_cached with the path's text and its metadata already read.
std::optional<std::pair<uint64_t, std::string>> hash_file_cached_for(HashStore& store, const fs::path& path,
                                                                     const std::string& key,
                                                                     const std::optional<Metadata>& meta,
                                                                     const std::stop_token& stop) {
  if (!meta || meta->before_1970) return std::nullopt;
  if (auto it = store.entries.find(key); it != store.entries.end() && it->second.size == meta->size &&
                                         it->second.modified_ns == meta->modified_ns) {
    return std::pair{meta->size, it->second.sha256};
  }
  auto digest = hash_file_sha256(path, stop);
  if (!digest) return std::nullopt;
  store.entries[key] = HashEntry{meta->size, meta->modified_ns, *digest};
  return std::pair{meta->size, std::move(*digest)};
}

// Removes the entries whose path is not an existing regular file. The paths
// in `regular` were read as regular files during this run and are kept
// without asking again.
void prune_entries(HashStore& store, const std::unordered_set<std::string_view>& regular) {
  std::erase_if(store.entries, [&regular](const auto& entry) {
    if (regular.contains(entry.first)) return false;
    auto meta = read_metadata(path_from_text(entry.first));
    return !meta || !meta->regular;
  });
}

// hash_game_files; the path texts of the listed files whose metadata showed
// a regular file when their row was made go into `regular` (of `texts`, which
// holds every listed path's text and outlives it).
std::vector<HashedFile> hash_listed_files(std::string_view game_key, const fs::path& install_folder,
                                          HashStore& store, HashProgress& progress, const std::stop_token& stop,
                                          std::vector<std::string>& texts,
                                          std::unordered_set<std::string_view>* regular) {
  const auto list = game_file_list(game_key, install_folder);
  // Each file's path text, made once for the passes below.
  texts.clear();
  texts.reserve(list.size());
  for (const auto& item : list) texts.push_back(hash_path_text(item.path));
  FolderHandles folders;
  uint64_t total = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto meta = folders.read(list[i].path);
    if (needs_hashing_for(store, meta, texts[i])) total += meta->size;
  }
  uint64_t done = 0;
  std::vector<HashedFile> rows;
  rows.reserve(list.size());
  if (regular != nullptr) regular->reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& item = list[i];
    if (stop.stop_requested()) break;
    // One reading of the metadata serves both the question whether the file
    // needs hashing (asked before the store changes) and the cached lookup.
    const auto meta = folders.read(item.path);
    const bool need = needs_hashing_for(store, meta, texts[i]);
    auto result = hash_file_cached_for(store, item.path, texts[i], meta, stop);
    if (!result) continue;
    if (regular != nullptr && meta->regular) regular->insert(texts[i]);
    if (need) {
      done += result->first;
      uint64_t percent = total == 0 ? 100 : std::min<uint64_t>(done * 100 / total, 100);
      if (percent != progress.last_percent) {
        progress.last_percent = static_cast<uint8_t>(percent);
        if (progress.cell != nullptr) progress.cell->store(static_cast<uint8_t>(percent));
        if (progress.emit) progress.emit(static_cast<uint8_t>(percent));
      }
    }
    rows.push_back(HashedFile{item.key, result->first, std::move(result->second)});
  }
  return rows;
}

}  // namespace

std::string hash_path_text(const fs::path& path) { return path_to_utf8_lossy(path); }

std::vector<std::string_view> hashed_folders(std::string_view game_key) {
  if (game_key == "theisle") return {"TheIsle/Content/Paks", "TheIsle/Binaries/Win64"};
  if (game_key == "scum") return {"SCUM/Content/Paks", "SCUM/Binaries/Win64"};
  return {};
}

std::vector<GameFileItem> game_file_list(std::string_view game_key, const fs::path& install_folder) {
  std::vector<GameFileItem> items;
  for (std::string_view folder : hashed_folders(game_key)) {
    const fs::path dir = install_folder / path_from_text(folder);
    auto entries = list_folder_kinds(dir);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      fs::path path = dir / entry.file_name;
      // The listing tells a regular file from anything else; only a link,
      // or an entry it gives no kind for, is looked up, through the link.
      if (entry.kind != fs::file_type::regular) {
        if (entry.kind != fs::file_type::symlink && entry.kind != fs::file_type::unknown) continue;
        std::error_code type_ec;
        if (!fs::is_regular_file(path, type_ec)) continue;
      }
      items.push_back(GameFileItem{std::string(folder) + "/" + hash_path_text(path.filename()), std::move(path)});
    }
  }
  std::ranges::sort(items, [](const GameFileItem& a, const GameFileItem& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.path < b.path;
  });
  return items;
}

bool needs_hashing(const HashStore& store, const fs::path& path) {
  return needs_hashing_for(store, read_metadata(path), hash_path_text(path));
}

std::optional<std::pair<uint64_t, std::string>> hash_file_cached(HashStore& store, const fs::path& path,
                                                                 const std::stop_token& stop) {
  return hash_file_cached_for(store, path, hash_path_text(path), read_metadata(path), stop);
}

void prune_hash_store(HashStore& store) { prune_entries(store, {}); }

std::optional<HashStore> parse_hash_store(std::string_view text) {
  // `entries` given twice refuses the file; a path given twice keeps its last value.
  auto doc = strict_json::parse(
      text, [](std::size_t depth, std::string_view key) { return depth == 1 && key == "entries"; });
  if (!doc || !doc->is_object()) return std::nullopt;
  auto entries = doc->find("entries");
  if (entries == doc->end() || !entries->is_object()) return std::nullopt;
  HashStore store;
  for (const auto& [path, value] : entries->items()) {
    if (!value.is_array() || value.size() != 3 || !value[2].is_string()) return std::nullopt;
    auto size = strict_json::read_u64(value[0]);
    auto modified = strict_json::read_u128(value[1]);
    if (!size || !modified) return std::nullopt;
    store.entries[path] = HashEntry{*size, *modified, value[2].get<std::string>()};
  }
  return store;
}

HashStore load_hash_store(const fs::path& path) {
  auto text = read_file_bytes(path, kLargeFileBytes);
  if (!text) return {};
  return parse_hash_store(*text).value_or(HashStore{});
}

std::string hash_store_text(const HashStore& store) {
  std::string out = "{\"entries\":{";
  std::size_t length = 0;
  for (const auto& [path, entry] : store.entries) length += path.size() + entry.sha256.size() + 64;
  out.reserve(length + 16);
  bool first = true;
  for (const auto& [path, entry] : store.entries) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, path);
    out += ":[";
    out += std::to_string(entry.size);
    out += ',';
    out += strict_json::u128_text(entry.modified_ns);
    out += ',';
    append_json_string(out, entry.sha256);
    out += "]";
  }
  out += "}}";
  return out;
}

std::expected<void, std::error_code> save_hash_store(const HashStore& store, const fs::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec);
  }
  fs::path temp = path;
  temp.replace_extension("tmp");
  if (auto written = write_file_synced(temp, hash_store_text(store)); !written) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(written.error());
  }
  fs::rename(temp, path, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

std::vector<HashedFile> hash_game_files(std::string_view game_key, const fs::path& install_folder,
                                        HashStore& store, HashProgress& progress, const std::stop_token& stop) {
  std::vector<std::string> texts;
  return hash_listed_files(game_key, install_folder, store, progress, stop, texts, nullptr);
}

std::vector<HashedFile> run_gamefile_check_blocking(std::function<void(uint8_t)> emit_progress,
                                                    std::string_view game_key, const fs::path& install_folder,
                                                    const HashStoreHandle& store,
                                                    const ScanPercentCell& percent,
                                                    const std::optional<fs::path>& cache_path,
                                                    const std::stop_token& stop) {
  std::lock_guard lock(store->mutex);
  HashProgress progress{101, percent.get(), std::move(emit_progress)};
  std::vector<std::string> texts;
  std::unordered_set<std::string_view> regular;
  auto rows = hash_listed_files(game_key, install_folder, store->store, progress, stop, texts, &regular);
  prune_entries(store->store, regular);
  if (cache_path) {
    (void)save_hash_store(store->store, *cache_path);
  }
  return rows;
}

}  // namespace zorvik
