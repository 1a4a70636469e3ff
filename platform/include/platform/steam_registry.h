// Where Steam says it lives: the value Steam keeps of its own folder, and the
// folders to look at when that value is missing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorvik::platform {

class Folders;

class SteamRegistry {
 public:
  virtual ~SteamRegistry() = default;
  // Windows: the value `SteamPath` of HKEY_CURRENT_USER\Software\Valve\Steam
  // as text (REG_SZ, REG_EXPAND_SZ not expanded, REG_MULTI_SZ with its inner
  // NULs as line feeds; unpaired surrogates become U+FFFD, trailing NULs are
  // dropped). None when the key or value is missing, unreadable or of another
  // type. Linux keeps no such value: always none.
  virtual std::optional<std::string> steam_path_value() const = 0;
  // Where Steam is looked for when there is no value, in order of preference.
  // Windows: "C:\Program Files (x86)\Steam". Linux: ~/.steam/steam, then
  // Steam in the local data folder (~/.local/share/Steam).
  virtual std::vector<std::filesystem::path> fallback_steam_folders() const = 0;
};

// Registry value types as Windows numbers them.
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegMultiSz = 7;

// The text of registry data of the given type by the rules above (data is
// UTF-16LE as the registry returns it); none for another type or an odd length.
std::optional<std::string> steam_path_from_registry_data(uint32_t type, std::span<const uint8_t> data);

std::unique_ptr<SteamRegistry> make_system_steam_registry(const Folders& folders);

}  // namespace zorvik::platform
