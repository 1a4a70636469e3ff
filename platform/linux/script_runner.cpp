// The runner on Linux: posix_spawn with the output on a pipe, polled with
// waitpid every 100 ms, killed with SIGKILL past its limit.
#include "platform/script_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/folders.h"

extern char** environ;

namespace zorvik::platform {
namespace {

// Owns one descriptor and closes it once: reset() stores -1, so the destructor does nothing after
// an early reset. Copying is disabled because two owners would close the same number twice.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Returns an empty string when the stream ends without data, and nullopt only when a read fails.
std::optional<std::string> read_to_end(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

class LinuxScriptRunner final : public ScriptRunner {
 public:
  // The exit status is not examined: a program that ends with an error still yields its output.
  std::optional<std::string> run_captured(const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments,
                                          std::chrono::nanoseconds limit) override {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    Fd read_end(fds[0]);
    Fd write_end(fds[1]);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
    // The pipe is close-on-exec, but the duplicate made by dup2 is not, so the child keeps only
    // its standard output.
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // Owns the strings that argv points into, so it must be complete before the pointers are taken
    // and outlive the spawn.
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv_text[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before read_to_end, which would otherwise never see
    // end-of-file.
    write_end.reset();
    if (spawned != 0) return std::nullopt;

    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      int status = 0;
      pid_t ended = ::waitpid(pid, &status, WNOHANG);
      if (ended < 0 && errno == EINTR) continue;
      if (ended < 0) {
        ::kill(pid, SIGKILL);
        return std::nullopt;
      }
      if (ended == pid) return read_to_end(read_end.get());
      // Checked only after waitpid and between sleeps, so a limit of 250 ms takes effect at about
      // 300 ms. Output written before the kill is dropped.
      if (std::chrono::steady_clock::now() - start >= limit) {
        ::kill(pid, SIGKILL);
        // A killed child ends at once; reaping it keeps no zombie behind.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
};

}  // namespace

std::unique_ptr<ScriptRunner> make_system_script_runner() {
  return std::make_unique<LinuxScriptRunner>();
}

// A bare name, which posix_spawnp looks up on PATH.
std::filesystem::path powershell_program(const Folders&) {
  return "pwsh";
}

}  // namespace zorvik::platform
