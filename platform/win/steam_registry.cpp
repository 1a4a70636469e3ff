#include "platform/steam_registry.h"

#include <windows.h>

#include <vector>

namespace zorvik::platform {
namespace {

class WinSteamRegistry final : public SteamRegistry {
 public:
  std::optional<std::string> steam_path_value() const override {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::vector<BYTE> data(512);
    DWORD type = 0;
    LSTATUS status = ERROR_SUCCESS;
    for (;;) {
      DWORD size = static_cast<DWORD>(data.size());
      status = RegQueryValueExW(key, L"SteamPath", nullptr, &type, data.data(), &size);
      if (status == ERROR_MORE_DATA) {
        data.resize(size);
        continue;
      }
      if (status == ERROR_SUCCESS) data.resize(size);
      break;
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return steam_path_from_registry_data(type, std::span<const uint8_t>(data.data(), data.size()));
  }

  std::vector<std::filesystem::path> fallback_steam_folders() const override {
    return {std::filesystem::path(L"C:\\Program Files (x86)\\Steam")};
  }
};

}  // namespace

std::unique_ptr<SteamRegistry> make_system_steam_registry(const Folders&) {
  return std::make_unique<WinSteamRegistry>();
}

}  // namespace zorvik::platform
