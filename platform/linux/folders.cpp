// XDG base folders: the roaming folder is the user's configuration home, the
// local one the data home, each with the XDG default under the home folder.
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/unicode.h"

namespace zorvik::platform {
namespace {

// An XDG variable counts only when it holds an absolute path.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_folder() {
  if (auto home = absolute_env("HOME")) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* default_below_home) {
  if (auto folder = absolute_env(variable)) return folder;
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / default_below_home;
}

class LinuxFolders final : public Folders {
 public:
  std::optional<std::filesystem::path> roaming_app_data() const override {
    return xdg_folder("XDG_CONFIG_HOME", ".config");
  }
  std::optional<std::filesystem::path> local_app_data() const override {
    return xdg_folder("XDG_DATA_HOME", ".local/share");
  }
  std::optional<std::string> environment(std::string_view name) const override {
    if (name.empty() || name.find('\0') != std::string_view::npos || name.find('=') != std::string_view::npos) {
      return std::nullopt;
    }
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !unicode::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  }
};

}  // namespace

std::unique_ptr<Folders> make_system_folders() { return std::make_unique<LinuxFolders>(); }

}  // namespace zorvik::platform
