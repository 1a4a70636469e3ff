// Mod packages in a game's ~mods folder that the launcher did not put there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/mods/paths.h"

namespace zorvik {

// Folders below the ~mods folder deeper than this are not entered.
inline constexpr unsigned kForeignPakDepth = 8;

// SCUM's layout when the folder has SCUM/Content/Paks, else The Isle's when
// it has TheIsle/Content/Paks, else none.
std::optional<GamePaths> detect_game_layout(const std::filesystem::path& game_folder);

// The .pak files below the ~mods folder (at most 8 folders deep) outside the
// launcher's own mods folder, as paths relative to ~mods with "/" separators,
// in byte order. Each real folder is read once, so link loops end.
std::vector<std::string> find_foreign_paks(const GamePaths& paths, const std::filesystem::path& game_folder);

// Whether two paths name the same folder part by part: "/" and "\" both
// separate, empty and "." parts do not count, a drive letter's case does not
// count, every other byte must match.
bool same_path_parts(const std::filesystem::path& a, const std::filesystem::path& b);

// A found pak's line in the list: its path below the walk root as text (what
// is not text becomes U+FFFD), every "\\" turned into "/".
std::string foreign_pak_text(const std::filesystem::path& relative);

}  // namespace zorvik
