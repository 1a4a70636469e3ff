// A Steam registry answering scripted values.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/steam_registry.h"

namespace zorvik::test {

class FakeSteamRegistry final : public platform::SteamRegistry {
 public:
  std::optional<std::string> steam_path_value() const override {
    ++reads;
    return value;
  }
  std::vector<std::filesystem::path> fallback_steam_folders() const override { return fallbacks; }

  std::optional<std::string> value;
  std::vector<std::filesystem::path> fallbacks;
  // Counts every read of the value, including those that answer nullopt; asking for the fallback
  // folders is not counted. Mutable because the counting method is const.
  mutable int reads = 0;
};

}  // namespace zorvik::test
