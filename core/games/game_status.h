// The selected game's local status as the pages and the heartbeat see it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/games/hash_cache.h"

namespace zorvik {

// The state words, compared byte for byte.
inline constexpr std::string_view kGameIdle = "idle";
inline constexpr std::string_view kGameNoGame = "no_game";
inline constexpr std::string_view kGameNone = "none";
inline constexpr std::string_view kGameUpdating = "updating";
inline constexpr std::string_view kGameHashing = "hashing";
inline constexpr std::string_view kGameReady = "ready";

struct GameStatus {
  std::string state{kGameIdle};
  std::string game;
  std::vector<HashedFile> files;  // empty except in "ready"
  std::optional<std::filesystem::path> folder;
  std::optional<std::string> build;  // only in "ready"
  bool operator==(const GameStatus&) const = default;
};

// A status with that state, key and folder, no files and no build.
GameStatus new_game_status(std::string_view state, std::string_view game,
                           std::optional<std::filesystem::path> folder = std::nullopt);

// Whether a key gets a file check: exactly "scum" and "theisle".
bool has_file_check(std::string_view game_key);

// Install folder name and Steam app id used when the policy names no entry.
inline constexpr std::string_view kDefaultInstallDir = "SCUM";
inline constexpr uint32_t kDefaultSteamAppId = 513710;

}  // namespace zorvik
