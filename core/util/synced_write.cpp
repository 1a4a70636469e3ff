#include "core/util/synced_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zorvik {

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

std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path name = path.filename();
  name += std::filesystem::path(std::u8string(suffix.begin(), suffix.end()));
  return path.parent_path() / name;
}

}  // namespace zorvik
