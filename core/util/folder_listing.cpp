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

std::expected<std::vector<std::filesystem::directory_entry>, std::error_code> list_folder(
    const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::unexpected(std::error_code(errno, std::generic_category()));
  auto names = collect_entry_names([dir]() -> FolderRead {
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) return std::error_code(errno, std::generic_category());
        return std::monostate{};
      }
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      return std::string(entry->d_name);
    }
  });
  ::closedir(dir);

  std::vector<std::filesystem::directory_entry> entries;
  entries.reserve(names.size());
  for (auto& name : names) {
    // The entry's own kind is looked up here; one that cannot be is kept
    // with an unknown kind and its callers ask again.
    std::error_code ignored;
    entries.emplace_back(folder / name, ignored);
  }
  return entries;
}

}  // namespace zorvik
