#include "platform/restart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace zorvik::platform {

namespace {

std::error_code errno_error() { return {errno, std::generic_category()}; }

// The checks of execve(2) that can be made before: a regular file this user
// may execute.
std::error_code check_executable(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return errno_error();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::permission_denied);
  if (::access(path, X_OK) != 0) return errno_error();
  return {};
}

}  // namespace

// The new process must not start while this one still holds its
// single-instance name on the session bus, or it would hand itself over to
// this one and end. So a child waits on a pipe whose only writer is this
// process: the pipe reads end-of-file when this process is gone, and the
// child then becomes the new launcher.
std::error_code restart_executable(const std::filesystem::path& exe, const std::function<void()>&,
                                   const std::function<void()>&) {
  const char* path = exe.c_str();
  if (auto refused = check_executable(path)) return refused;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno_error();
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    const std::error_code error = errno_error();
    ::close(fds[0]);
    ::close(fds[1]);
    return error;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here to the exec.
    ::close(fds[1]);
    ::setsid();
    char byte;
    ssize_t n;
    do {
      n = ::read(fds[0], &byte, 1);
    } while (n > 0 || (n < 0 && errno == EINTR));
    ::close(fds[0]);
    char* const argv[] = {const_cast<char*>(path), nullptr};
    ::execv(path, argv);
    ::_exit(127);
  }
  ::close(fds[0]);
  std::_Exit(0);
}

}  // namespace zorvik::platform
