// Steam library discovery: Steam's folder, the library folders it lists, a
// game's install folder in them and the installed build from its app manifest.
// Nothing is cached; every call reads the registry and Steam's files afresh,
// and every failure is the empty result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/steam_registry.h"

namespace zorvik {

// Steam's folder: the registry's text unchanged when there is one; otherwise
// the first fall-back folder that exists; none otherwise.
std::optional<std::filesystem::path> find_steam_path(const platform::SteamRegistry& registry);

// The first existing <library>/steamapps/common/<install_dir_name>, trying
// the Steam folder first and then the libraryfolders.vdf entries in file order.
std::optional<std::filesystem::path> find_in_steam_libraries(const std::filesystem::path& steam_folder,
                                                             std::string_view install_dir_name);

// The library folders searched, in order: the Steam folder and the `path`
// entries of its libraryfolders.vdf (duplicates kept).
std::vector<std::filesystem::path> steam_library_folders(const std::filesystem::path& steam_folder);

// A folder name that cannot step out of the folder it is joined to: 1 to 100
// bytes, no "/", "\" or ":", no control character, no dot or space at either end.
bool is_safe_folder_name(std::string_view name);

// The library path of one libraryfolders.vdf line `"path" "<value>"` with
// doubled backslashes halved; none for any other line.
std::optional<std::string> vdf_library_path(std::string_view line);

// The value of the first line of an app manifest whose first quoted token is
// the key and that has a second token.
std::optional<std::string> acf_value(std::string_view text, std::string_view key);

// The installed build of a game ("buildid") when the manifest two folders
// above the game folder says the install is complete (StateFlags "4").
std::optional<std::string> read_app_build(const std::filesystem::path& game_folder, uint32_t app_id);

// The lines of a text: cut at line feeds, a carriage return before a line
// feed dropped with it.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace zorvik
