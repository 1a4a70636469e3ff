// File-level steps of the mod synchronisation inside one game folder: the
// signature check of a mod, the tests that a path lies inside the game folder
// with no link on its way, writes that never follow a link standing in their
// place, the planned deletions, the signature copies beside mod paks, and the
// member's texts for write errors.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/mods/paths.h"
#include "core/update/update_error.h"

namespace zorvik {

// The text a mod's signature is made over: the mod-signing prefix, the install
// name, ":" and the digest in lower case.
std::string mod_signing_message(std::string_view prefix, std::string_view install_name, std::string_view sha256);

// Checks a mod's signature (standard Base64 of 64 bytes) over its signing
// text with the release key (standard Base64 of 32 bytes), strictly. A key
// that does not decode to a curve point is NoReleaseKey; every fault of the
// signature is NotSigned. The prefix is the build's mod-signing prefix unless
// given.
std::expected<void, UpdateError> verify_mod_signature(std::string_view install_name, std::string_view sha256,
                                                      std::string_view signature, std::string_view public_key);
std::expected<void, UpdateError> verify_mod_signature(std::string_view install_name, std::string_view sha256,
                                                      std::string_view signature, std::string_view public_key,
                                                      std::string_view prefix);

// The place `path` names once every link and junction on the way is
// followed: fs::canonical, on Windows the system's final name of the opened
// file or folder. Sets `ec` (and gives an empty path) when it cannot be found.
std::filesystem::path resolved_location(const std::filesystem::path& path, std::error_code& ec);

// Whether `path`, or its nearest existing parent, resolves (links followed) to
// a place inside the resolved root. Whole path parts are compared.
bool same_file_location(const std::filesystem::path& root, const std::filesystem::path& path);

// The test before any write or delete under the game folder: neither the path
// nor its parent is a link, and the path lies inside the game folder.
bool is_inside_game_dir(const std::filesystem::path& game_dir, const std::filesystem::path& path);

// Whether the entry itself (not followed) is a link: a symbolic link, or on
// Windows a junction (any name-surrogate reparse point).
bool is_link_entry(const std::filesystem::path& path);

// Writes the bytes to a new file renamed over the path: a link standing there
// is replaced, not followed, and no other name of the old file is touched.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view bytes);

// Moves `from` over `to` (a file there is replaced). On Windows the error
// keeps its Windows code, so a file held open by another program is told apart.
std::expected<void, std::error_code> move_file_replacing(const std::filesystem::path& from,
                                                         const std::filesystem::path& to);

// The game's signature file in its paks folder:
// "pakchunk0-WindowsNoEditor.sig", else the first (by path) other ".sig" file.
std::optional<std::filesystem::path> find_game_sig(const GamePaths& paths, const std::filesystem::path& game_dir);

// The bytes of the game's signature file.
std::expected<std::string, std::error_code> read_game_sig(const std::filesystem::path& path);

// Copies the game's signature file beside each named pak in the mods folder.
// Nothing to do without a signature file or when the mods folder fails
// is_inside_game_dir. The first error ends the call.
std::expected<void, std::error_code> write_mod_sigs(const GamePaths& paths, const std::filesystem::path& game_dir,
                                                    const std::vector<std::string>& pak_names);

struct RemovalOutcome {
  std::vector<std::pair<std::filesystem::path, std::error_code>> failures;
  size_t removed_count = 0;
};

// Deletes the planned removals: only files directly in the mods folder (while
// it passes is_inside_game_dir) and the two files of marked translation
// folders; then removes the culture folders that became empty.
RemovalOutcome remove_stale_files(const GamePaths& paths, const std::filesystem::path& game_dir,
                                  const std::vector<std::filesystem::path>& removals);

// The member's text for a write error: a file held open, no permission, a full
// disk, or "lỗi ghi file (<the system's message> (os error N))".
std::string write_error_text(const std::error_code& error);

// The system's display text of an error: its message and its number.
std::string system_error_text(const std::error_code& error);

// Windows API error codes carried by another route than the system category of
// a Windows build (the system category holds them there).
const std::error_category& win32_category();
inline std::error_code win32_error(int code) { return {code, win32_category()}; }

}  // namespace zorvik
