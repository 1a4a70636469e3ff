/*
 * Creates a file under a name it has first cleared, writes it in full and closes it, on Windows
 * handles or POSIX descriptors. The calls run create, then write as often as needed, then finish,
 * which alone reports flush and close errors. Both kinds of handle are kept in native_, where
 * kClosed marks an object that owns nothing, so that each open file is closed once.
 */
#include "core/util/new_file.h"

#ifdef _WIN32
#include <windows.h>

#include "core/util/win_error.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <utility>

namespace zorvik {

#ifdef _WIN32

namespace {

HANDLE handle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

}  // namespace

std::expected<NewFile, std::error_code> NewFile::create(const std::filesystem::path& path) {
  // DeleteFileW removes a link itself; CREATE_NEW never opens a file or a
  // link already there.
  if (!::DeleteFileW(path.c_str())) {
    const DWORD code = ::GetLastError();
    // A missing file is the usual case. A missing folder passes here as well and is reported by
    // CreateFileW below.
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return std::unexpected(windows_error(code));
  }
  // While the file is open others may read, rename or delete it, but cannot open it for writing.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_windows_error());
  return NewFile(reinterpret_cast<Native>(file));
}

std::expected<void, std::error_code> NewFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile counts in a 32-bit DWORD, so the bytes go in pieces of at most 1 GiB: 2.5 GiB
    // takes pieces of 1, 1 and 0.5 GiB when each is written whole.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(handle(native_), bytes.data(), chunk, &n, nullptr)) return std::unexpected(last_windows_error());
    // A success that wrote nothing would otherwise repeat this loop forever.
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes.remove_prefix(n);
  }
  return {};
}

// Closes the handle even when the flush failed, and keeps the flush error over a later close
// error. The file must still be open.
std::expected<void, std::error_code> NewFile::finish() {
  std::error_code failure;
  if (!::FlushFileBuffers(handle(native_))) failure = last_windows_error();
  if (!::CloseHandle(handle(native_)) && !failure) failure = last_windows_error();
  native_ = kClosed;
  if (failure) return std::unexpected(failure);
  return {};
}

void NewFile::close() {
  if (native_ != kClosed) ::CloseHandle(handle(native_));
  native_ = kClosed;
}

#else

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::expected<NewFile, std::error_code> NewFile::create(const std::filesystem::path& path) {
  // unlink removes a link itself; O_EXCL never opens a file or a link
  // already there.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  int fd = -1;
  do {
    // O_CREAT with O_EXCL fails on any existing name, a dangling link included. The process's
    // umask narrows the 0666 mode.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  return NewFile(static_cast<Native>(fd));
}

std::expected<void, std::error_code> NewFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(native_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));  // no progress
    // write may accept fewer bytes than asked; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::error_code> NewFile::finish() {
  std::error_code failure;
  if (::fsync(static_cast<int>(native_)) != 0) failure = last_error();
  // An interrupted close is neither retried nor reported: on Linux the descriptor is already
  // released, and a second close could hit another thread's new file.
  if (::close(static_cast<int>(native_)) != 0 && !failure && errno != EINTR) failure = last_error();
  native_ = kClosed;
  if (failure) return std::unexpected(failure);
  return {};
}

void NewFile::close() {
  if (native_ != kClosed) ::close(static_cast<int>(native_));
  native_ = kClosed;
}

#endif

// The source is left at kClosed, so its destructor does not close the handle that moved here.
NewFile::NewFile(NewFile&& other) noexcept : native_(std::exchange(other.native_, kClosed)) {}

// Neither flushes nor reports an error; after finish or a move it does nothing.
NewFile::~NewFile() { close(); }

}  // namespace zorvik
