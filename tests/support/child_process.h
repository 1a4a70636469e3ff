// Starting and watching child processes from the end-to-end tests: the real
// launcher, the fake service, helper programs. POSIX only; header-only so that
// the end-to-end programs need link nothing but GoogleTest.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zorvik::test {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Polls `done` every 10 ms until it holds or `limit` has passed.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A child with this process's environment, `env` added over it; its stdout
// and stderr are appended to `log`. -1 when it could not be started.
inline pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                   const std::filesystem::path& log) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
  }
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit code (128 + the signal for a killed child) once the child has
// ended within `limit`; nothing while it still runs.
inline std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<int> code;
  wait_until(
      [&] {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit);
  return code;
}

inline bool running(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

// Kills the child and reaps it.
inline void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The whole of a file under /proc, or nothing when it cannot be read. A
// process's files fail to read once it has ended (ESRCH), also when they were
// opened before: a stream would throw there, a process ending during a scan
// of /proc is not a fault of the scan.
inline std::optional<std::string> read_proc_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return text;
}

// The live processes below `root` (children, grandchildren, ...) whose name
// is `name` as the system keeps it (at most 15 characters); a process that
// has ended and is not yet reaped is none.
inline std::vector<pid_t> descendants_named(pid_t root, const std::string& name) {
  std::map<pid_t, std::pair<pid_t, std::string>> procs;  // pid -> parent, name
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::directory_entry& entry = *it;
    const std::string pid = entry.path().filename();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::optional<std::string> read = read_proc_file(entry.path() / "stat");
    if (!read) continue;  // it ended since the listing
    const std::string& stat = *read;
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    const pid_t parent = std::atoi(stat.c_str() + close + 4);  // after ") S "
    const bool ended = stat[close + 2] == 'Z' || stat[close + 2] == 'X';
    procs[std::stoi(pid)] = {parent, ended ? std::string() : stat.substr(open + 1, close - open - 1)};
  }
  std::vector<pid_t> found;
  for (const auto& [pid, info] : procs) {
    if (info.second != name) continue;
    for (pid_t up = info.first; up > 1;) {
      if (up == root) {
        found.push_back(pid);
        break;
      }
      auto it = procs.find(up);
      if (it == procs.end()) break;
      up = it->second.first;
    }
  }
  return found;
}

}  // namespace zorvik::test
