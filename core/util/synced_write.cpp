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

namespace zorvik {

#ifdef _WIN32

namespace {

// Writes every byte to a file created new (CREATE_NEW never opens a file or a
// link already there) and flushes it to the disk.
std::expected<void, std::error_code> write_new_file(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> bytes) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_windows_error());
  std::error_code failure;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(file, bytes.data() + written, chunk, &n, nullptr)) {
      failure = last_windows_error();
      break;
    }
    if (n == 0) {
      failure = std::make_error_code(std::errc::io_error);
      break;
    }
    written += n;
  }
  if (!failure && !::FlushFileBuffers(file)) failure = last_windows_error();
  if (!::CloseHandle(file) && !failure) failure = last_windows_error();
  if (failure) return std::unexpected(failure);
  return {};
}

// Deletes the file at `path`; a missing file is no failure.
std::expected<void, std::error_code> delete_if_present(const std::filesystem::path& path) {
  if (::DeleteFileW(path.c_str())) return {};
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
  return std::unexpected(windows_error(code));
}

}  // namespace

std::expected<void, std::error_code> write_file_synced(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes) {
  if (auto gone = delete_if_present(path); !gone) return gone;
  return write_new_file(path, bytes);
}

std::expected<void, std::error_code> write_file_synced(const std::filesystem::path& path,
                                                       std::string_view bytes) {
  return write_file_synced(path,
                           std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::filesystem::path replacement_temp_path(const std::filesystem::path& path) {
  return path_with_suffix(path, ".zorvik.tmp");
}

std::expected<void, std::error_code> replace_file_synced(const std::filesystem::path& path, std::string_view bytes,
                                                         unsigned /*mode*/) {
  const std::filesystem::path temp = replacement_temp_path(path);
  if (auto gone = delete_if_present(temp); !gone) return gone;
  auto written =
      write_new_file(temp, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!written) {
    ::DeleteFileW(temp.c_str());
    return written;
  }
  // The rename replaces a link at the path, not the file it leads to.
  if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::error_code error = last_windows_error();
    ::DeleteFileW(temp.c_str());
    return std::unexpected(error);
  }
  return {};
}

#else

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

}  // namespace

std::expected<void, std::error_code> write_file_synced(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(last_error());
  }
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(last_error());
  }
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
      failure = std::make_error_code(std::errc::io_error);  // no progress
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (!failure && ::fsync(fd) != 0) {
    failure = last_error();
  }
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

std::filesystem::path replacement_temp_path(const std::filesystem::path& path) {
  return path_with_suffix(path, ".zorvik.tmp");
}

std::expected<void, std::error_code> replace_file_synced(const std::filesystem::path& path, std::string_view bytes,
                                                         unsigned mode) {
  const std::filesystem::path temp = replacement_temp_path(path);
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  int fd = -1;
  do {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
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
  if (!failure && ::fsync(fd) != 0) failure = last_error();
  if (::close(fd) != 0 && !failure && errno != EINTR) failure = last_error();
  if (failure) return fail(failure);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(last_error());
  return {};
}

#endif

std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path name = path.filename();
  name += std::filesystem::path(std::u8string(suffix.begin(), suffix.end()));
  return path.parent_path() / name;
}

int rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  const std::error_code error = last_windows_error();
  errno = error.category() == std::generic_category() ? error.value() : EACCES;
  return -1;
#else
  return std::rename(from.c_str(), to.c_str());
#endif
}

int remove_path(const std::filesystem::path& path) {
#ifdef _WIN32
  return ::_wremove(path.c_str());
#else
  return std::remove(path.c_str());
#endif
}

}  // namespace zorvik
