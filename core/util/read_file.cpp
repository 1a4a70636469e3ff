#include "core/util/read_file.h"

#ifdef _WIN32
#include <windows.h>

#include "core/util/links.h"
#include "core/util/win_error.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>

namespace zorvik {

#ifdef _WIN32

namespace {

std::error_code errno_code(int value) { return {value, std::generic_category()}; }

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

}  // namespace

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path,
                                                            std::size_t max_bytes, LinkRule links) {
  // Folders open too (backup semantics), so that they give "is a directory";
  // with the reparse-point flag a link or junction is opened itself.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN;
  if (links == LinkRule::refuse) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  Handle file{::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, flags, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return std::unexpected(last_windows_error());

  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.h, &info)) return std::unexpected(last_windows_error());
  // A link opened itself (LinkRule::refuse) is refused; any other reparse
  // point (a deduplicated file, a cloud placeholder) is an ordinary file.
  if (links == LinkRule::refuse && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const DWORD reparse_tag =
        ::GetFileInformationByHandleEx(file.h, FileAttributeTagInfo, &tag, sizeof tag) ? tag.ReparseTag : 0;
    if (is_link_attributes(info.dwFileAttributes, reparse_tag)) return std::unexpected(errno_code(ELOOP));
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::unexpected(errno_code(EISDIR));
  if (::GetFileType(file.h) != FILE_TYPE_DISK) return std::unexpected(errno_code(EINVAL));
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_bytes) return std::unexpected(errno_code(EFBIG));

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.h, buffer, sizeof buffer, &n, nullptr)) return std::unexpected(last_windows_error());
    if (n == 0) break;
    // The file may grow while it is read: the bound holds for what is read.
    if (bytes.size() + n > max_bytes) return std::unexpected(errno_code(EFBIG));
    bytes.append(buffer, n);
  }
  return bytes;
}

#else

namespace {

std::error_code errno_code(int value) { return {value, std::generic_category()}; }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path,
                                                            std::size_t max_bytes, LinkRule links) {
  // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == LinkRule::refuse) flags |= O_NOFOLLOW;
  int raw = -1;
  do {
    raw = ::open(path.c_str(), flags);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(errno_code(errno));
  FileDescriptor fd(raw);

  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno_code(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(errno_code(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(errno_code(EINVAL));
  if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > max_bytes)
    return std::unexpected(errno_code(EFBIG));

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_code(errno));
    }
    if (n == 0) break;
    // The file may grow while it is read: the bound holds for what is read.
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return std::unexpected(errno_code(EFBIG));
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

#endif

}  // namespace zorvik
