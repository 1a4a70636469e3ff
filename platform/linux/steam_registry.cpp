// Linux has no registry: Steam is looked for in its usual folders under the
// home directory.
#include "platform/steam_registry.h"

#include "platform/folders.h"

namespace zorvik::platform {
namespace {

class LinuxSteamRegistry final : public SteamRegistry {
 public:
  explicit LinuxSteamRegistry(const Folders& folders) {
    if (auto home = folders.environment("HOME"); home && !home->empty()) {
      fallbacks_.push_back(std::filesystem::path(*home) / ".steam" / "steam");
    }
    if (auto local = folders.local_app_data()) {
      fallbacks_.push_back(*local / "Steam");
    }
  }

  std::optional<std::string> steam_path_value() const override { return std::nullopt; }
  std::vector<std::filesystem::path> fallback_steam_folders() const override { return fallbacks_; }

 private:
  std::vector<std::filesystem::path> fallbacks_;
};

}  // namespace

std::unique_ptr<SteamRegistry> make_system_steam_registry(const Folders& folders) {
  return std::make_unique<LinuxSteamRegistry>(folders);
}

}  // namespace zorvik::platform
