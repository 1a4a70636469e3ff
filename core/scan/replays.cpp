/*
 * Finds the processes that hold The Isle's replay files open and describes them as report rows.
 * list_replay_files gives a newest-first list, select_replay_files narrows it by comparing with
 * the ReplayMemory of the previous call, list_file_lockers asks the restart manager who holds the
 * chosen paths, and collect_replay_readers turns the holders into rows. scan_replay_readers is the
 * shorter route for paths chosen earlier: it starts at the holder query and uses its own temporary
 * caches. The list order matters, since the selection treats the first entry as the newest file.
 */
#include "core/scan/replays.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/scan/text.h"
#include "core/util/folder_listing.h"
#include "core/steam/steam.h"
#include "core/util/links.h"
#include "core/util/path_text.h"
#include "core/util/utf8.h"

namespace zorvik {

namespace fs = std::filesystem;

namespace {

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeEpochDelta = 116444736000000000LL;

// One second after the 1970 epoch is 10000000 ticks plus the delta, 116444736010000000. Times
// before 1601 come out negative and are clamped to 0, as the result is unsigned.
uint64_t windows_file_time(fs::file_time_type t) {
  auto sys = std::chrono::file_clock::to_sys(t);
  int64_t ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count() / 100 +
                  kFileTimeEpochDelta;
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

// Gives paths a form in which ASCII case, separator style and "." parts make no difference:
// "C:\Rep\.\A.x" and "c:/rep/a.x" both become "c:", "rep", "a.x". A ".." part is kept as it
// stands.
std::vector<std::string> lowered_parts(const fs::path& p) {
  std::vector<std::string> parts;
  std::string part;
  // Compared as text: a part that is not text compares by its U+FFFD form.
  for (char c : path_to_utf8_lossy(p)) {
    if (c == '/' || c == '\\') {
      if (!part.empty() && part != ".") parts.push_back(ascii_lower(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty() && part != ".") parts.push_back(ascii_lower(part));
  return parts;
}

}  // namespace

std::optional<fs::path> isle_saved_dir(const platform::Folders& folders) {
  auto local = folders.environment("LOCALAPPDATA");
  if (!local) return std::nullopt;
  return path_from_utf8(*local) / "TheIsle" / "Saved";
}

std::vector<ReplayFile> list_replay_files(const fs::path& saved_dir, const ReplayWatchClient& client) {
  std::vector<ReplayFile> files;
  for (const auto& folder : client.folders) {
    if (!is_safe_folder_name(folder)) continue;
    const fs::path dir = saved_dir / path_from_utf8(folder);
    auto entries = list_folder_kinds(dir);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      // The extension must be text; the rest of the name need not be (the
      // file is reopened by its own name, never by its text).
      const fs::path path = dir / entry.file_name;
      auto extension = entry.file_name.extension();
      if (extension.empty()) continue;
      auto extension_text = path_to_utf8(extension);
      if (!extension_text) continue;
      const std::optional<std::string_view> ext = std::string_view(*extension_text).substr(1);
      const bool wanted = std::any_of(client.extensions.begin(), client.extensions.end(), [&](const std::string& e) {
        // The length test comes first and also proves e non-empty before front() is called. For a
        // file ending in ".abc" ext is "abc", so a configured ".ABC" matches while "abc" without
        // its dot does not.
        return e.size() == ext->size() + 1 && e.front() == '.' && equal_ignoring_ascii_case(e.substr(1), *ext);
      });
      if (!wanted) continue;
      if (entry.kind == fs::file_type::directory || entry.kind == fs::file_type::symlink) continue;
      // The listing could not tell the kind, so it is looked up here; if the link test gives no
      // answer, the entry is left out.
      if (entry.kind == fs::file_type::unknown) {
        auto link = entry_is_link(path);
        std::error_code kind_ec;
        if (!link || *link || fs::is_directory(path, kind_ec)) continue;
      }
      std::error_code entry_ec;
      const uint64_t size = fs::file_size(path, entry_ec);
      if (entry_ec) continue;
      const auto time = fs::last_write_time(path, entry_ec);
      if (entry_ec) continue;
      files.push_back(ReplayFile{path, size, windows_file_time(time)});
    }
  }
  std::stable_sort(files.begin(), files.end(), [](const ReplayFile& a, const ReplayFile& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.path.compare(b.path) < 0;
  });
  // Cut after sorting, so the files lost are the oldest ones.
  if (files.size() > kMaxReplayFiles) files.resize(kMaxReplayFiles);
  return files;
}

ReplaySelection select_replay_files(ReplayMemory& memory, const std::vector<ReplayFile>& files) {
  ReplaySelection selection;
  // With no earlier list, or an empty one, there is nothing to compare with: changed stays false
  // and the first file alone is chosen.
  const bool counts = memory.recorded && !memory.files.empty();
  std::vector<std::vector<std::string>> chosen_parts;
  for (size_t i = 0; i < files.size(); ++i) {
    const ReplayFile& f = files[i];
    bool grew = false;
    bool newer = false;
    if (counts) {
      auto it = memory.files.find(f.path);
      if (it != memory.files.end()) {
        grew = f.size > it->second.size;
        newer = f.modified > it->second.modified;
        if (grew || newer) selection.changed = true;
      }
    }
    // Index 0 is the newest and is taken regardless. If memory holds b at 50 bytes and b now has
    // 80, b is taken too and changed is set; a file absent from memory counts as neither grown nor
    // newer.
    if (i != 0 && !grew && !newer) continue;
    auto parts = lowered_parts(f.path);
    if (std::find(chosen_parts.begin(), chosen_parts.end(), parts) != chosen_parts.end()) continue;
    chosen_parts.push_back(std::move(parts));
    selection.paths.push_back(f.path);
  }
  // Remembers the whole list, not just the chosen files, so the next call can notice growth in the
  // others; files no longer listed are forgotten.
  memory.files.clear();
  for (const auto& f : files) memory.files.insert_or_assign(f.path, ReplayStamp{f.size, f.modified});
  memory.recorded = true;
  return selection;
}

LockHolder lock_holder_from_rm_info(const platform::RmProcessRecord& record) {
  std::u16string_view name(record.app_name);
  if (name.size() > 256) name = name.substr(0, 256);
  if (size_t nul = name.find(u'\0'); nul != std::u16string_view::npos) name = name.substr(0, nul);
  return LockHolder{utf16_to_utf8_lossy(name), record.pid};
}

std::vector<LockHolder> list_file_lockers(platform::RestartManager& manager, const std::vector<fs::path>& paths) {
  auto session = manager.start_session();
  if (!session) return {};
  if (!session->register_files(paths)) return {};
  size_t capacity = 8;
  std::vector<platform::RmProcessRecord> records;
  for (int attempt = 0; attempt < 3; ++attempt) {
    size_t needed = 0;
    switch (session->get_list(capacity, records, needed)) {
      case platform::RmListStatus::Success: {
        std::vector<LockHolder> holders;
        holders.reserve(records.size());
        for (const auto& r : records) holders.push_back(lock_holder_from_rm_info(r));
        return holders;
      }
      case platform::RmListStatus::MoreData:
        // The spare 4 leave room for processes that open a file between the calls: 12 needed gives
        // a capacity of 16.
        capacity = needed + 4;
        break;
      case platform::RmListStatus::Failed:
        return {};
    }
  }
  return {};  // still "more data" at the third call
}

std::vector<ReplayReader> collect_replay_readers(const std::vector<LockHolder>& holders,
                                                 const std::vector<ProcessRow>& rows,
                                                 const std::vector<uint32_t>& excluded, FileHashCache& cache) {
  std::vector<ReplayReader> readers;
  for (const auto& h : holders) {
    if (readers.size() >= kMaxReplayReaders) break;
    if (std::find(excluded.begin(), excluded.end(), h.pid) != excluded.end()) continue;
    auto row = std::find_if(rows.begin(), rows.end(), [&](const ProcessRow& r) { return r.pid == h.pid; });
    std::string name = row != rows.end() && !row->name.empty() ? row->name : h.name;
    if (is_unicode_blank(name)) name = "pid " + std::to_string(h.pid);
    name = first_scalars(name, kMaxReplayReaderName);
    std::optional<std::string> digest;
    if (row != rows.end() && row->exe_path) {
      std::error_code ec;
      const auto size = fs::file_size(*row->exe_path, ec);
      // An executable that is too large or whose size cannot be read goes unhashed, but its holder
      // still gets a row without a digest.
      if (!ec && size <= kMaxHashedExecutable) {
        auto hashed = cached_file_hash(cache, *row->exe_path);
        if (hashed && *hashed) digest = **hashed;
      }
    }
    ReplayReader reader{std::move(name), std::move(digest)};
    // Two processes with the same name and digest become one row; the same name with another
    // digest stays apart.
    if (std::find(readers.begin(), readers.end(), reader) == readers.end()) readers.push_back(std::move(reader));
  }
  return readers;
}

std::vector<ReplayReader> scan_replay_readers(const std::vector<fs::path>& paths, const std::vector<uint32_t>& excluded,
                                              const ReplayPollSystem& system) {
  if (paths.empty()) return {};
  auto holders = list_file_lockers(*system.restart_manager, paths);
  const bool someone_else = std::any_of(holders.begin(), holders.end(), [&](const LockHolder& h) {
    return std::find(excluded.begin(), excluded.end(), h.pid) == excluded.end();
  });
  // Stops before the process listing and hashing, which are needed just for rows about other
  // programs.
  if (!someone_else) return {};
  auto table = system.new_process_table();
  VersionCache versions;
  auto rows = list_processes(*table, versions, *system.versions);
  FileHashCache cache;
  return collect_replay_readers(holders, rows, excluded, cache);
}

void merge_replay_readers(std::vector<ReplayReader>& into, const std::vector<ReplayReader>& rows, size_t limit) {
  for (const auto& r : rows) {
    if (into.size() >= limit) break;
    if (std::find(into.begin(), into.end(), r) == into.end()) into.push_back(r);
  }
  // The loop adds nothing once the limit is reached, but into may have come in longer: with a
  // limit of 10, a list of 12 is cut to 10.
  if (into.size() > limit) into.resize(limit);
}

}  // namespace zorvik
