// Where the launcher installs mods in a game folder, and the names a mod may be
// installed under. A mod from the service's list is only ever written to a
// path built here from a name that passed these checks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/mods/records.h"

namespace zorvik {

// The game keys that have a mod synchronisation.
inline constexpr std::string_view kScumKey = "scum";
inline constexpr std::string_view kIsleKey = "theisle";

// Folders of one game, relative to its install folder, with "/" separators.
struct GamePaths {
  std::string mods_folder;          // the launcher's own mods folder: paks and their signature copies
  std::string mods_root;            // the game's ~mods folder
  std::string paks_folder;          // the game's own paks and signature files
  std::string localization_folder;  // one folder per culture, each with a Game.locres
  bool operator==(const GamePaths&) const = default;
};

const GamePaths& scum_game_paths();
const GamePaths& isle_game_paths();
// The table of a game key; none for a game without mod synchronisation.
std::optional<GamePaths> game_paths_for(std::string_view game_key);

// The translation file of a culture folder.
inline constexpr std::string_view kLocresFileName = "Game.locres";
// The file that marks a culture folder as holding a translation we installed.
inline constexpr std::string_view kMarkerFileName = "Thalvoren.txt";
// The suffix of a pak's signature copy.
inline constexpr std::string_view kSigSuffix = ".sig";

// 1 to 120 bytes of ASCII letters, digits, '-', '.', '_', not starting with
// '.', ending in ".pak" in any letter case.
bool is_valid_pak_name(std::string_view name);
// A language tag: a first part of 2-3 lower-case letters, further parts of
// 2-4 ASCII letters or digits, joined by '-', at most 15 bytes.
bool is_valid_culture(std::string_view tag);

// The name a mod is installed and signed under: a valid pak's fileName, or
// "<culture>/Game.locres" for a translation; none for anything else.
std::optional<std::string> mod_install_name(const ModEntry& mod);
// The installed file of a mod inside the game folder; none without an install name.
std::optional<std::filesystem::path> mod_target_path(const ModEntry& mod, const GamePaths& paths,
                                                     const std::filesystem::path& game_dir);

// "<name without its last four characters>.sig": the signature copy of a pak
// (the name must be a valid pak name).
std::string sig_copy_name(std::string_view pak_name);

// A path or file name as text, every ill-formed sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// ASCII case-insensitive equality.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace zorvik
