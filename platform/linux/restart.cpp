#include "platform/restart.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace zorvik::platform {

// The new process must not start while this one still holds its
// single-instance name on the session bus, or it would hand itself over to
// this one and end. So a child waits on a pipe whose only writer is this
// process: the pipe reads end-of-file when this process is gone, and the
// child then becomes the new launcher.
void restart_executable(const std::filesystem::path& exe, const std::function<void()>&) {
  std::fflush(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    const pid_t child = ::fork();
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
      const char* path = exe.c_str();
      char* const argv[] = {const_cast<char*>(path), nullptr};
      ::execv(path, argv);
      ::_exit(127);
    }
    ::close(fds[0]);
  }
  std::_Exit(0);
}

}  // namespace zorvik::platform
