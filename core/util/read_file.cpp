#include "core/util/read_file.h"

#ifdef _WIN32
#include <windows.h>

#include "core/util/links.h"
#include "core/util/win_error.h"
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>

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

// A large file (the launcher's own image above all) is read once into memory
// first touched by the read: in pages of 2 MiB where the system offers them
// on request, that costs a few faults instead of one for every 4 KiB.
void advise_huge_pages([[maybe_unused]] char* data, [[maybe_unused]] std::size_t size) {
#ifdef __linux__
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (size < 2 * kHuge) return;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (begin < end) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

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

  // Straight into the string, with one byte of room beyond the size the file
  // had: a file that grew since is read on below.
  std::string bytes;
  std::error_code failure;
  bool ended = false;
  bytes.resize_and_overwrite(static_cast<std::size_t>(info.st_size) + 1, [&](char* data, std::size_t room) {
    advise_huge_pages(data, room);
    std::size_t have = 0;
    while (have < room) {
      const ssize_t n = ::read(fd.get(), data + have, room - have);
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = errno_code(errno);
        break;
      }
      if (n == 0) {
        ended = true;
        break;
      }
      have += static_cast<std::size_t>(n);
    }
    return have;
  });
  if (failure) return std::unexpected(failure);
  if (bytes.size() > max_bytes) return std::unexpected(errno_code(EFBIG));
  char buffer[65536];
  while (!ended) {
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
