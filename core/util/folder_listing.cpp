#include "core/util/folder_listing.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>

namespace zorvik {

std::vector<std::string> collect_entry_names(const std::function<FolderRead()>& read) {
  std::vector<std::string> names;
  std::size_t failures = 0;
  for (;;) {
    FolderRead step = read();
    if (std::holds_alternative<std::monostate>(step)) break;
    if (std::holds_alternative<std::error_code>(step)) {
      if (++failures >= kMaxListingErrorsInARow) break;
      continue;
    }
    failures = 0;
    names.push_back(std::move(std::get<std::string>(step)));
  }
  return names;
}

namespace {

std::filesystem::file_type kind_of(const dirent* entry) {
#ifdef _DIRENT_HAVE_D_TYPE
  using std::filesystem::file_type;
  switch (entry->d_type) {
    case DT_REG: return file_type::regular;
    case DT_DIR: return file_type::directory;
    case DT_LNK: return file_type::symlink;
    case DT_FIFO: return file_type::fifo;
    case DT_SOCK: return file_type::socket;
    case DT_BLK: return file_type::block;
    case DT_CHR: return file_type::character;
    default: return file_type::unknown;
  }
#else
  (void)entry;
  return std::filesystem::file_type::unknown;
#endif
}

}  // namespace

std::expected<std::vector<ListedEntry>, std::error_code> list_folder_kinds(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::vector<ListedEntry> entries;
  // The names go through collect_entry_names, which skips failed reads; the
  // kind of each name is noted on the way.
  std::vector<std::filesystem::file_type> kinds;
  auto names = collect_entry_names([dir, &kinds]() -> FolderRead {
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) return std::error_code(errno, std::generic_category());
        return std::monostate{};
      }
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      kinds.push_back(kind_of(entry));
      return std::string(entry->d_name);
    }
  });
  ::closedir(dir);
  entries.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) entries.push_back(ListedEntry{std::move(names[i]), kinds[i]});
  return entries;
}

std::expected<std::vector<std::filesystem::directory_entry>, std::error_code> list_folder(
    const std::filesystem::path& folder) {
  auto listed = list_folder_kinds(folder);
  if (!listed) return std::unexpected(listed.error());
  std::vector<std::filesystem::directory_entry> entries;
  entries.reserve(listed->size());
  for (auto& item : *listed) {
    // The entry's own kind is looked up here; one that cannot be is kept
    // with an unknown kind and its callers ask again.
    std::error_code ignored;
    entries.emplace_back(folder / item.name, ignored);
  }
  return entries;
}

}  // namespace zorvik
