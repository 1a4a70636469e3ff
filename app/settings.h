// The launcher's settings file: one JSON object in settings.json of the
// launcher's roaming folder, read whole for every key that is read and
// rewritten whole, compact with sorted keys, for every key that is saved.
//
// Every function takes the file's path as settings_path gives it (none when
// the roaming folder is unknown), so tests use a folder of their own.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api/policy_records.h"
#include "core/ui_records/notify_settings.h"
#include "platform/folders.h"

namespace zorvik {

// Files of the launcher's roaming folder (com.zorvik.launcher); none when the
// roaming folder cannot be determined. They touch no file.
std::optional<std::filesystem::path> settings_path(const platform::Folders& folders);
std::optional<std::filesystem::path> game_hashes_path(const platform::Folders& folders);
std::optional<std::filesystem::path> update_state_path(const platform::Folders& folders);

// The whole settings object. No path, no file, a file that cannot be read or
// is larger than 4 MiB, a file that is not JSON (a byte-order mark included),
// holds another JSON value than an object, nests deeper than 128 levels or
// holds a number beyond double or a lone surrogate escape: an empty object.
nlohmann::json load_settings(const std::optional<std::filesystem::path>& file);

// The step that puts the fully written temporary file in place of the
// settings file; the default renames it over the old file.
using ReplaceFile = std::function<std::error_code(const std::filesystem::path& temp, const std::filesystem::path& file)>;
// The step that writes the temporary file whole and flushes it to the disk;
// the default is write_file_synced.
using WriteFile = std::function<std::error_code(const std::filesystem::path& temp, std::string_view text)>;
// The two steps of a save; an empty one takes its default.
struct SaveSteps {
  WriteFile write;
  ReplaceFile replace;
};

// Sets one key and rewrites the file. The file is written to
// "settings.json.zorvik.tmp" beside it and then replaces it, so a save that
// fails or is cut short leaves the old file whole. When the file exists but
// cannot be read, or holds an object that the reader refuses (nested deeper
// than it takes, a number beyond double, a lone surrogate escape), nothing is
// written: the save would lose the other keys. Nor is a file written that the
// reader would refuse (larger than its bound, nested too deep). Saves in this
// process are serialised, so two saves at once keep each other's keys; a read
// waits for a save's rename, never for its write to the disk.
//
// True when the file now holds the value; false when nothing was written (no
// path, a file kept as it was, a write or rename that failed). Nobody is told
// otherwise: callers go on as after any failed write.
bool save_settings(const std::optional<std::filesystem::path>& file, std::string_view key, nlohmann::json value);
bool save_settings(const std::optional<std::filesystem::path>& file, std::string_view key, nlohmann::json value,
                   const ReplaceFile& replace);
bool save_settings(const std::optional<std::filesystem::path>& file, std::string_view key, nlohmann::json value,
                   const SaveSteps& steps);

// Several keys changed in one rewrite of the existing file, as save_settings
// writes it but without creating the folder; true when it was written.
bool edit_settings(const std::optional<std::filesystem::path>& file,
                   const std::function<void(nlohmann::json&)>& edit);
// Key readers; each reads the file once.
// `updateChannel` when it is a string, else "stable".
std::string load_update_channel(const std::optional<std::filesystem::path>& file);
// `notify` read as NotifySettings; the whole default record when it is
// missing or cannot be read as one.
NotifySettings load_notify_settings(const std::optional<std::filesystem::path>& file);
// `optionalMods` when it is an array of strings only, else empty.
std::vector<std::string> load_optional_mods(const std::optional<std::filesystem::path>& file);
// `privacyAccepted` unchanged, whatever it holds; null when missing.
nlohmann::json load_privacy_accepted(const std::optional<std::filesystem::path>& file);
// `features`: an object reads as Features (absent switches on); missing,
// another JSON type or an object that does not read: all off.
Features load_features(const std::optional<std::filesystem::path>& file);

}  // namespace zorvik
