/*
 * Tells whether the entry at a path is itself a link, and deletes whole trees without going
 * through links, with one implementation for Windows and one for POSIX. Each platform reads the
 * entry's own kind first, and remove_below lists and recurses only into a real folder, deleting
 * the entry after its children. Errors travel up as the first one met, while the remaining
 * siblings are still tried. The shared functions at the end only adapt these results for callers.
 */
#include "core/util/links.h"

#ifdef _WIN32
#include <windows.h>

#include "core/util/win_error.h"
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "core/util/folder_listing.h"

namespace zorvik {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

constexpr DWORD kNameSurrogateBit = 0x20000000;

// The entry's own attributes and, for a reparse point, its tag.
struct OwnEntry {
  DWORD attributes = 0;
  DWORD tag = 0;
};

// Reads the attributes first and looks for a tag only on a reparse point, by a directory search
// and, if that fails, through a handle opened on the entry itself.
std::expected<OwnEntry, std::error_code> own_entry(const fs::path& path) {
  // GetFileAttributesW does not follow a link at the path's last part.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_windows_error());
  OwnEntry entry{attributes, 0};
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return entry;
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search != INVALID_HANDLE_VALUE) {
    ::FindClose(search);
    // The find data holds the reparse tag in dwReserved0 only when the entry is a reparse point,
    // which the check above has established.
    entry.tag = found.dwReserved0;
    return entry;
  }
  // A path the search cannot name (a drive's root): the tag of the entry
  // opened itself.
  HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_windows_error());
  FILE_ATTRIBUTE_TAG_INFO info{};
  const bool got = ::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info) != 0;
  // The error is taken before CloseHandle, which may overwrite the thread's last error.
  const std::error_code error = got ? std::error_code() : last_windows_error();
  ::CloseHandle(file);
  if (!got) return std::unexpected(error);
  entry.tag = info.ReparseTag;
  return entry;
}

// Deletes the entry itself: a folder (or a link to one) with RemoveDirectoryW,
// which removes a junction or a link without touching its target.
std::error_code delete_entry(const fs::path& path, DWORD attributes) {
  const BOOL done = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str())
                                                            : ::DeleteFileW(path.c_str());
  if (done) return {};
  return last_windows_error();
}

}  // namespace

bool is_link_attributes(unsigned long attributes, unsigned long reparse_tag) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  // A symbolic link's tag 0xA000000C contains 0x20000000 and gives true; a deduplicated file's
  // 0x80000013 does not and gives false.
  return reparse_tag == 0 || (reparse_tag & kNameSurrogateBit) != 0;
}

std::expected<bool, std::error_code> entry_is_link(const fs::path& path) {
  auto entry = own_entry(path);
  if (!entry) return std::unexpected(entry.error());
  return is_link_attributes(entry->attributes, entry->tag);
}

namespace {

std::error_code remove_below(const fs::path& path) {
  auto entry = own_entry(path);
  // An entry that vanished between the parent's listing and this call counts as deleted.
  if (!entry) return entry.error() == std::errc::no_such_file_or_directory ? std::error_code() : entry.error();
  const bool link = is_link_attributes(entry->attributes, entry->tag);
  std::error_code first;
  // A junction or a link to a folder also has the directory attribute, so without the link test
  // the target's contents would be deleted.
  if (!link && (entry->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    auto listed = list_folder_kinds(path);
    if (!listed) return listed.error();
    for (const ListedEntry& item : *listed) {
      const std::error_code error = remove_below(path / item.file_name);
      if (error && !first) first = error;
    }
  }
  // The folder comes last because RemoveDirectoryW takes only an empty one. After a failed child
  // this fails too, but the child's error is the one kept.
  if (const std::error_code error = delete_entry(path, entry->attributes);
      error && error != std::errc::no_such_file_or_directory && !first)
    first = error;
  return first;
}

}  // namespace

#else

std::expected<bool, std::error_code> entry_is_link(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return S_ISLNK(info.st_mode);
}

namespace {

// lstat describes the link, not its target, so a link to a folder fails S_ISDIR and goes to the
// unlink branch.
std::error_code remove_below(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0)
    return errno == ENOENT ? std::error_code() : std::error_code(errno, std::generic_category());
  std::error_code first;
  if (S_ISDIR(info.st_mode)) {
    auto listed = list_folder_kinds(path);
    // A folder that cannot be listed is left in place, and its error goes up at once.
    if (!listed) return listed.error();
    for (const ListedEntry& item : *listed) {
      const std::error_code error = remove_below(path / item.file_name);
      if (error && !first) first = error;
    }
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT && !first) first = {errno, std::generic_category()};
  } else if (::unlink(path.c_str()) != 0 && errno != ENOENT && !first) {
    // A link is unlinked itself, never followed.
    first = {errno, std::generic_category()};
  }
  return first;
}

}  // namespace

#endif

bool is_link(const fs::path& path) { return entry_is_link(path).value_or(false); }

std::expected<void, std::error_code> remove_tree(const fs::path& path) {
  if (const std::error_code error = remove_below(path)) return std::unexpected(error);
  return {};
}

}  // namespace zorvik
