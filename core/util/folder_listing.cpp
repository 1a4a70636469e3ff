#include "core/util/folder_listing.h"

#ifdef _WIN32
#include <windows.h>

#include "core/util/win_error.h"
#else
#include <dirent.h>
#endif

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

#ifdef _WIN32

std::expected<std::vector<std::filesystem::directory_entry>, std::error_code> list_folder(
    const std::filesystem::path& folder) {
  WIN32_FIND_DATAW found{};
  const std::filesystem::path pattern = folder / L"*";
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
  std::vector<std::wstring> names;
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // An empty folder (a drive's root has no "." entry) lists nothing.
    if (code != ERROR_FILE_NOT_FOUND) return std::unexpected(windows_error(code));
    DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_windows_error());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    return std::vector<std::filesystem::directory_entry>{};
  }
  // The wide names are kept as they are (a name need not be valid UTF-16).
  do {
    const std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") continue;
    names.emplace_back(name);
  } while (::FindNextFileW(search, &found));
  const DWORD ended = ::GetLastError();
  ::FindClose(search);
  if (ended != ERROR_NO_MORE_FILES && names.empty()) return std::unexpected(windows_error(ended));

  std::vector<std::filesystem::directory_entry> entries;
  entries.reserve(names.size());
  for (auto& name : names) {
    std::error_code ignored;
    entries.emplace_back(folder / name, ignored);
  }
  return entries;
}

#else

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

#endif

}  // namespace zorvik
