/*
 * Writes, replaces, renames, links and removes files so that callers get the same behaviour and
 * comparable error codes on Windows and POSIX systems. The durable writers share one order: remove
 * the old name, create the file exclusively, write in a loop, flush, close, and report the first
 * failure. The replacing writer does this on a temporary neighbour and renames it over the target
 * last, so a failure before the rename leaves the target untouched. Linking falls back to the
 * plain durable writer, while the last two functions report through errno and flush nothing.
 */
#include "core/util/synced_write.h"

#ifdef _WIN32
#include <windows.h>

#include "core/util/win_error.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/util/path_text.h"
#include "core/util/read_file.h"

namespace zorvik {

namespace {

// The largest file link_or_copy copies (above the largest update image).
constexpr std::size_t kCopiedFileBytes = 256u << 20;

// Process-wide; null means no hook, which opened() tests before calling.
SyncedWriteHook synced_write_hook = nullptr;

// Runs between creating the file and writing its first byte, so the hook sees an empty file that
// is still open.
void opened(const std::filesystem::path& path) {
  if (synced_write_hook != nullptr) synced_write_hook(path);
}

}  // namespace

void set_synced_write_hook(SyncedWriteHook hook) { synced_write_hook = hook; }

#ifdef _WIN32

namespace {

// Writes every byte to a file created new (CREATE_NEW never opens a file or a
// link already there) and flushes it to the disk.
std::expected<void, std::error_code> write_new_file(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> bytes) {
  // Others may read, write or delete it meanwhile (a virus scanner opening
  // the new file must not make the write fail).
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CREATE_NEW makes this fail when another process created the name after the delete.
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_windows_error());
  opened(path);
  std::error_code failure;
  std::size_t written = 0;
  while (written < bytes.size()) {
    // WriteFile takes a 32-bit count, so a piece is at most 1 << 30 bytes: a span of 2.5 GiB goes
    // out as 1, 1 and 0.5 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(file, bytes.data() + written, chunk, &n, nullptr)) {
      failure = last_windows_error();
      break;
    }
    // A successful call that wrote nothing would repeat this loop forever, so it counts as an I/O
    // error.
    if (n == 0) {
      failure = std::make_error_code(std::errc::io_error);
      break;
    }
    written += n;
  }
  // Flushing is pointless after a failed write, and its error would hide the first one.
  if (!failure && !::FlushFileBuffers(file)) failure = last_windows_error();
  // The handle is closed on every path; a close error counts only when nothing failed earlier.
  if (!::CloseHandle(file) && !failure) failure = last_windows_error();
  if (failure) return std::unexpected(failure);
  return {};
}

// Deletes the file at `path`; a missing file is no failure.
std::expected<void, std::error_code> delete_if_present(const std::filesystem::path& path) {
  if (::DeleteFileW(path.c_str())) return {};
  // Read at once, since a later API call may overwrite the thread's last error.
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
  return std::unexpected(windows_error(code));
}

}  // namespace

// The old file is gone before the new one is written, so a failure part way leaves no old content
// at the path. Use replace_file_synced where the old content must survive.
std::expected<void, std::error_code> write_file_synced(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes) {
  if (auto gone = delete_if_present(path); !gone) return gone;
  return write_new_file(path, bytes);
}

std::expected<void, std::error_code> write_file_synced(const std::filesystem::path& path,
                                                       std::string_view bytes) {
  // The span argument selects the byte overload; passing the view on would make this function call
  // itself.
  return write_file_synced(path,
                           std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::filesystem::path replacement_temp_path(const std::filesystem::path& path) {
  // The suffix keeps the temporary file in the target's folder, so the final rename stays on one
  // volume: "a/save.json" gives "a/save.json.zorvik.tmp".
  return path_with_suffix(path, ".zorvik.tmp");
}

std::expected<void, std::error_code> replace_file_synced(const std::filesystem::path& path, std::string_view bytes,
                                                         unsigned /*mode*/) {
  const std::filesystem::path temp = replacement_temp_path(path);
  // A leftover from an interrupted run would otherwise make CREATE_NEW fail each time.
  if (auto gone = delete_if_present(temp); !gone) return gone;
  auto written =
      write_new_file(temp, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!written) {
    ::DeleteFileW(temp.c_str());
    return written;
  }
  // The rename replaces a link at the path, not the file it leads to.
  if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Taken before the clean-up, because DeleteFileW may overwrite the last error.
    const std::error_code error = last_windows_error();
    ::DeleteFileW(temp.c_str());
    return std::unexpected(error);
  }
  return {};
}

#else

namespace {

// Call it straight after the failed call, before anything else can change errno. The generic
// category lets callers compare the result with std::errc.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

}  // namespace

std::expected<void, std::error_code> write_file_synced(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes) {
  // unlink removes only this name: other hard links keep the old content, and a symbolic link is
  // removed itself, not its target.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(last_error());
  }
  int fd = -1;
  do {
    // O_EXCL refuses any existing name, a symbolic link included; the process umask reduces the
    // 0666 permissions.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(last_error());
  }
  opened(path);
  std::error_code failure;
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      // Interrupted before any byte was taken, so the same range is tried again.
      if (errno == EINTR) continue;
      failure = last_error();
      break;
    }
    if (n == 0) {
      failure = std::make_error_code(std::errc::io_error);  // no progress
      break;
    }
    // A write may take fewer bytes than offered: if 4 of 10 are taken, the next call starts at
    // offset 4 with 6 left.
    written += static_cast<std::size_t>(n);
  }
  if (!failure && ::fsync(fd) != 0) {
    failure = last_error();
  }
  // EINTR from close is not counted as a failure: fsync has already succeeded by then, and Linux
  // has released the descriptor, so closing again could hit another file's.
  if (::close(fd) != 0 && !failure && errno != EINTR) {
    failure = last_error();
  }
  if (failure) {
    return std::unexpected(failure);
  }
  return {};
}

std::expected<void, std::error_code> write_file_synced(const std::filesystem::path& path,
                                                       std::string_view bytes) {
  return write_file_synced(path,
                           std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Same naming as on Windows; rename needs both names on one file system.
std::filesystem::path replacement_temp_path(const std::filesystem::path& path) {
  return path_with_suffix(path, ".zorvik.tmp");
}

std::expected<void, std::error_code> replace_file_synced(const std::filesystem::path& path, std::string_view bytes,
                                                         unsigned mode) {
  const std::filesystem::path temp = replacement_temp_path(path);
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  int fd = -1;
  do {
    // The mode applies at creation, less the umask, so the file never exists with wider
    // permissions than requested.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  // Shared exit once the descriptor is closed. The error is passed by value, so it is read from
  // errno before unlink can change it.
  auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
    ::unlink(temp.c_str());
    return std::unexpected(error);
  };
  std::error_code failure;
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = last_error();
      break;
    }
    if (n == 0) {
      failure = std::make_error_code(std::errc::io_error);
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // The data must be on the disk before the rename; otherwise a power cut could leave the new name
  // on a file without its content.
  if (!failure && ::fsync(fd) != 0) failure = last_error();
  if (::close(fd) != 0 && !failure && errno != EINTR) failure = last_error();
  if (failure) return fail(failure);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(last_error());
  return {};
}

#endif

#ifdef _WIN32

std::expected<void, std::error_code> rename_durably(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy,
  // which would not be a single step.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return std::unexpected(last_windows_error());
  return {};
}

std::expected<void, std::error_code> rename_over_in_one_step(const std::filesystem::path& from,
                                                             const std::filesystem::path& to) {
  std::error_code ec;
  // With RootDirectory null the rename takes the name as a full path, so a relative one is
  // resolved first.
  const std::filesystem::path target = std::filesystem::absolute(to, ec);
  if (ec) return std::unexpected(ec);
  // Renaming by handle needs DELETE access, and FlushFileBuffers needs write access.
  HANDLE file = ::CreateFileW(from.c_str(), DELETE | GENERIC_WRITE | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_windows_error());
  const std::wstring& name = target.native();
  // The name follows the fixed part of the structure in the same block. A name of 10 characters
  // adds 22 bytes: 20 for the text and 2 for the terminator.
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + (name.size() + 1) * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // The build targets Windows 10 before 1607, whose headers give the first
  // member as ReplaceIfExists alone: from 1607 on it is the flags word
  // (FILE_RENAME_FLAG_REPLACE_IF_EXISTS 1, FILE_RENAME_FLAG_POSIX_SEMANTICS 2)
  // of the class FileRenameInfoEx (22).
  const DWORD flags = 0x1 | 0x2;
  // Sets the first four bytes to 3, both flags together, whatever the headers call that member.
  std::memcpy(buffer.data(), &flags, sizeof flags);
  info->RootDirectory = nullptr;
  // Counted in bytes and without the terminator: 20 for 10 characters.
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), info->FileName);
  info->FileName[name.size()] = L'\0';
  std::error_code failure;
  if (!::SetFileInformationByHandle(file, static_cast<FILE_INFO_BY_HANDLE_CLASS>(22), info,
                                    static_cast<DWORD>(buffer.size()))) {
    const DWORD code = ::GetLastError();
    // Unknown to the system (before Windows 10 1607, or under wine), or the
    // target is a running program's image: nothing moved.
    if (code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
        code == ERROR_ACCESS_DENIED)
      failure = std::make_error_code(std::errc::operation_not_supported);
    else
      failure = windows_error(code);
  } else if (!::FlushFileBuffers(file)) {
    // The rename has already happened here, so this error means only that the flush failed.
    failure = last_windows_error();
  }
  ::CloseHandle(file);
  if (failure) return std::unexpected(failure);
  return {};
}

namespace {

// CreateHardLinkW takes the new name first and the existing file second, the reverse of link() on
// POSIX.
bool link_made(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error) {
  if (::CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return true;
  error = last_windows_error();
  return false;
}

}  // namespace

#else

namespace {

// Flushes the folder that holds the path, so that a rename in it is on the disk.
std::error_code sync_folder_of(const std::filesystem::path& path) {
  // A bare file name has an empty parent, which open() would reject; "." stands for the current
  // folder.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code failure;
  // The error is stored before close() can change errno.
  if (::fsync(fd) != 0) failure = last_error();
  ::close(fd);
  return failure;
}

bool link_made(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error) {
  if (::link(from.c_str(), to.c_str()) == 0) return true;
  error = last_error();
  return false;
}

}  // namespace

std::expected<void, std::error_code> rename_durably(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  // At this point `to` already names the new file; an error says only that its durability is not
  // confirmed.
  if (const std::error_code error = sync_folder_of(to)) return std::unexpected(error);
  return {};
}

std::expected<void, std::error_code> rename_over_in_one_step(const std::filesystem::path& from,
                                                             const std::filesystem::path& to) {
  // rename(2) replaces the target in one step.
  return rename_durably(from, to);
}

#endif

std::expected<void, std::error_code> link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  if (link_made(from, to, error)) return {};
  // A copy cannot help when the source is missing. An existing target must stop here too, because
  // write_file_synced would delete it. Other link errors go on to the copy.
  if (error == std::errc::no_such_file_or_directory || error == std::errc::file_exists) return std::unexpected(error);
  // A file system without hard links: a copy, flushed to the disk.
  auto bytes = read_file_bytes(from, kCopiedFileBytes);
  if (!bytes) return std::unexpected(bytes.error());
  return write_file_synced(to, *bytes);
}

std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path name = path.filename();
  // += appends to the name itself, where /= would start a new path component: "a/b.txt" with
  // ".bak" becomes "a/b.txt.bak".
  name += path_from_utf8(suffix);
  return path.parent_path() / name;
}

int rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  const std::error_code error = last_windows_error();
  // errno can hold only errno values. A code that windows_error leaves in the system category,
  // such as a sharing violation, is reported as EACCES.
  errno = error.category() == std::generic_category() ? error.value() : EACCES;
  return -1;
#else
  return std::rename(from.c_str(), to.c_str());
#endif
}

int remove_path(const std::filesystem::path& path) {
#ifdef _WIN32
  // The wide form takes the path's native UTF-16, so names outside the current code page work.
  return ::_wremove(path.c_str());
#else
  return std::remove(path.c_str());
#endif
}

}  // namespace zorvik
