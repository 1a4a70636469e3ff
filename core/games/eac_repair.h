// The anti-cheat repair's file-side steps: finding the game's Easy
// Anti-Cheat setup program and running it elevated.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/powershell/powershell.h"

namespace zorvik {

// The time the elevated setup run may take, the administrator prompt included.
inline constexpr std::chrono::seconds kEacSetupLimit{300};

// The first existing regular file of EasyAntiCheat/EasyAntiCheat_EOS_Setup.exe
// and EasyAntiCheat/EasyAntiCheat_Setup.exe under the game folder.
std::optional<std::filesystem::path> find_eac_setup(const std::filesystem::path& game_folder);

// Runs the setup program through the elevated wrapper (no arguments, its own
// folder as working folder) under kEacSetupLimit. A run that gave no output
// is the failure "hết thời gian".
ElevatedOutcome run_elevated_installer(platform::ScriptRunner& runner,
                                       const std::filesystem::path& powershell,
                                       const std::filesystem::path& setup);

}  // namespace zorvik
