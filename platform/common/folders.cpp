/*
 * Appends the application identifier to the system's roaming or local data folder, passing on a
 * missing base as none.
 */
#include "platform/folders.h"

namespace zorvik::platform {

std::optional<std::filesystem::path> app_data_folder(const Folders& folders) {
  auto roaming = folders.roaming_app_data();
  if (!roaming) return std::nullopt;
  // The u8string makes the path constructor read the identifier as UTF-8.
  return *roaming / std::filesystem::path(std::u8string(kAppIdentifier.begin(), kAppIdentifier.end()));
}

std::optional<std::filesystem::path> app_cache_folder(const Folders& folders) {
  auto local = folders.local_app_data();
  if (!local) return std::nullopt;
  return *local / std::filesystem::path(std::u8string(kAppIdentifier.begin(), kAppIdentifier.end()));
}

}  // namespace zorvik::platform
