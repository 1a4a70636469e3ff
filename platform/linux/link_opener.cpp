// xdg-open hands the target to the desktop's default program. It is started
// directly with an argument array (no shell in between) and reaped by a small
// detached thread, since it may stay until the program it starts returns.
#include "platform/link_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace zorvik::platform {
namespace {

class XdgLinkOpener final : public LinkOpener {
 public:
  explicit XdgLinkOpener(std::string program) : program_(std::move(program)) {}

  std::expected<void, std::string> open_link(std::string_view target) override {
    if (target.empty()) return std::unexpected(std::string("nothing to open"));
    if (target.find('\0') != std::string_view::npos) {
      return std::unexpected(std::string("the target holds a NUL character"));
    }
    // xdg-open would read a leading '-' as an option of its own.
    if (target.front() == '-') return std::unexpected("cannot open " + std::string(target) + ": not a link or path");

    std::string argument(target);
    char* argv[] = {program_.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, program_.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) return std::unexpected("cannot start " + program_ + ": " + std::strerror(error));
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }

 private:
  std::string program_;
};

}  // namespace

std::unique_ptr<LinkOpener> make_xdg_link_opener(std::string program) {
  return std::make_unique<XdgLinkOpener>(std::move(program));
}

std::unique_ptr<LinkOpener> make_system_link_opener() { return make_xdg_link_opener("xdg-open"); }

}  // namespace zorvik::platform
