// The status snapshot: the session's state as the pages see it, built from
// Inner under its lock and written as JSON with its keys in fixed order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/state.h"

namespace zorvik {

struct GameScan {
  std::string state;
  std::string game;
  bool operator==(const GameScan&) const = default;
};

struct StatusSnapshot {
  bool loggedIn = false;
  std::optional<Me> me;
  std::optional<HeartbeatResponse> heartbeat;
  std::optional<std::string> gameDir;
  std::vector<GameEntry> games;
  std::string selectedGame;
  uint32_t privacyRequired = 0;
  uint32_t privacyAccepted = 0;
  Features features;
  bool gameRunning = false;
  std::string version;
  GameScan gameScan;
  uint8_t scanPercent = 0;
  bool operator==(const StatusSnapshot&) const = default;
};

// The caller holds the Inner lock; the client's token lock is taken inside.
StatusSnapshot build_status_snapshot(const Inner& inner);
// {"loggedIn":…,"me":…,"heartbeat":…,"gameDir":…,"games":[…],"selectedGame":…,
//  "privacyRequired":…,"privacyAccepted":…,"features":{…},"gameRunning":…,
//  "version":"0.28.0","gameScan":{"state":…,"game":…},"scanPercent":…}
std::string serialize_status_snapshot(const StatusSnapshot& snapshot);
std::string serialize_game_scan(const GameScan& scan);

}  // namespace zorvik
