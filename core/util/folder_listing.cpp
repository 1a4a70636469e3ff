/*
 * Lists one level of a folder, with a Windows half and a POSIX half behind the same declarations.
 * On Windows both listings start from find_entries, which gathers names, attributes and reparse
 * tags in one search. On POSIX list_folder is built over list_folder_kinds, which feeds readdir
 * results through collect_entry_names. A folder that cannot be opened gives an error, while a read
 * that fails after some names were found still leaves those names in the result.
 */
#include "core/util/folder_listing.h"

#ifdef _WIN32
#include <windows.h>

#include "core/util/links.h"
#include "core/util/utf8.h"
#include "core/util/win_error.h"
#else
#include <dirent.h>

#include "core/util/utf8.h"
#endif

#include <cerrno>
#include <cstring>
#include <utility>

namespace zorvik {

std::vector<std::string> collect_entry_names(const std::function<FolderRead()>& read) {
  std::vector<std::string> names;
  std::size_t failures = 0;
  for (;;) {
    FolderRead step = read();
    if (std::holds_alternative<std::monostate>(step)) break;
    if (std::holds_alternative<std::error_code>(step)) {
      // The count goes up before the test, so 15 failures and then a name carry on, while the 16th
      // failure in a row ends the listing with the names read so far.
      if (++failures >= kMaxListingErrorsInARow) break;
      continue;
    }
    // Only an unbroken run counts: failures scattered between names do not add up to the limit.
    failures = 0;
    names.push_back(std::move(std::get<std::string>(step)));
  }
  return names;
}

#ifdef _WIN32

namespace {

struct FoundEntry {
  std::wstring name;
  DWORD attributes;
  DWORD reparse_tag;
};

// The folder's entries as the system names them (UTF-16, kept as they are:
// a name need not be valid UTF-16) with their attributes and reparse tags.
std::expected<std::vector<FoundEntry>, std::error_code> find_entries(
    const std::filesystem::path& folder) {
  WIN32_FIND_DATAW found{};
  const std::filesystem::path pattern = folder / L"*";
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
  std::vector<FoundEntry> entries;
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // An empty folder (a drive's root has no "." entry) lists nothing.
    if (code != ERROR_FILE_NOT_FOUND) return std::unexpected(windows_error(code));
    // Finding no match says nothing about the folder itself, so an empty result is returned only
    // after checking that the path exists and is a directory.
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_windows_error());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    return entries;
  }
  do {
    const std::wstring_view name(found.cFileName);
    // In a do-while loop continue jumps to the condition, so the search still moves on to the next
    // entry.
    if (name == L"." || name == L"..") continue;
    // dwReserved0 holds the reparse tag only when the attributes mark a reparse point, so the two
    // have to be judged together.
    entries.push_back(FoundEntry{std::wstring(name), found.dwFileAttributes, found.dwReserved0});
  } while (::FindNextFileW(search, &found));
  // Taken before FindClose, which may itself change the last error.
  const DWORD ended = ::GetLastError();
  ::FindClose(search);
  // A search that breaks off keeps what it found; it is an error only when no entry besides "."
  // and ".." had been seen.
  if (ended != ERROR_NO_MORE_FILES && entries.empty()) return std::unexpected(windows_error(ended));
  return entries;
}

}  // namespace

std::expected<std::vector<ListedEntry>, std::error_code> list_folder_kinds(const std::filesystem::path& folder) {
  auto found = find_entries(folder);
  if (!found) return std::unexpected(found.error());
  std::vector<ListedEntry> entries;
  entries.reserve(found->size());
  for (auto& [name, attributes, tag] : *found) {
    using std::filesystem::file_type;
    // A reparse point that is no link (a deduplicated file, a cloud
    // placeholder) is the file or folder its attributes say.
    const file_type kind = is_link_attributes(attributes, tag)       ? file_type::symlink
                           : (attributes & FILE_ATTRIBUTE_DIRECTORY) ? file_type::directory
                                                                     : file_type::regular;
    // The text is made first because the name is moved into file_name below; the cast works since
    // wchar_t is 16 bits wide on Windows.
    std::string text =
        utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), name.size()));
    // native: the name exactly as the system gave it.
    std::filesystem::path file_name(std::move(name));
    entries.push_back(ListedEntry{std::move(text), kind, std::move(file_name)});
  }
  return entries;
}

std::expected<std::vector<std::filesystem::directory_entry>, std::error_code> list_folder(
    const std::filesystem::path& folder) {
  auto found = find_entries(folder);
  if (!found) return std::unexpected(found.error());
  std::vector<std::filesystem::directory_entry> entries;
  entries.reserve(found->size());
  for (const auto& item : *found) {
    std::error_code ignored;
    entries.emplace_back(folder / item.name, ignored);
  }
  return entries;
}

#else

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
  // kinds grows only right before a name is returned, not on a failure or on "." and "..", so
  // kinds[i] belongs to names[i].
  auto names = collect_entry_names([dir, &kinds]() -> FolderRead {
    for (;;) {
      // readdir returns null both at the end and on failure, and leaves errno alone at the end, so
      // errno has to be zero beforehand to tell the two apart.
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) return std::error_code(errno, std::generic_category());
        return std::monostate{};
      }
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      kinds.push_back(kind_of(entry));
      // Copied because the next readdir on this stream may overwrite the entry.
      return std::string(entry->d_name);
    }
  });
  ::closedir(dir);
  entries.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::filesystem::path file_name(names[i]);
    entries.push_back(ListedEntry{utf8_lossy(names[i]), kinds[i], std::move(file_name)});
  }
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
    // Joined with file_name, not name: the text with replaced bytes might not match an entry in
    // the folder.
    entries.emplace_back(folder / item.file_name, ignored);
  }
  return entries;
}

#endif

}  // namespace zorvik
