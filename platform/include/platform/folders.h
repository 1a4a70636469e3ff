// Where the launcher keeps its files, and the environment values the game
// code reads its folders from. An interface, so tests point every folder at a
// fixture.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik::platform {

// The application identifier; the launcher's own folders are named after it.
inline constexpr std::string_view kAppIdentifier = "com.zorvik.launcher";

class Folders {
 public:
  virtual ~Folders() = default;
  // The current user's roaming application-data folder (Windows RoamingAppData;
  // Linux $XDG_CONFIG_HOME, else ~/.config). None when it cannot be determined.
  virtual std::optional<std::filesystem::path> roaming_app_data() const = 0;
  // The current user's local application-data folder (Windows LocalAppData;
  // Linux $XDG_DATA_HOME, else ~/.local/share).
  virtual std::optional<std::filesystem::path> local_app_data() const = 0;
  // The value of an environment variable such as "LOCALAPPDATA", "APPDATA" or
  // "SystemRoot"; none when it is not set or is not valid text.
  virtual std::optional<std::string> environment(std::string_view name) const = 0;
};

// The launcher's roaming folder: roaming_app_data() / "com.zorvik.launcher".
std::optional<std::filesystem::path> app_data_folder(const Folders& folders);
// The launcher's cache folder: local_app_data() / "com.zorvik.launcher".
std::optional<std::filesystem::path> app_cache_folder(const Folders& folders);

// The folders of this system and of the current user.
std::unique_ptr<Folders> make_system_folders();

}  // namespace zorvik::platform
