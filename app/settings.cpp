#include "app/settings.h"

#include <mutex>

#include "core/util/json_record.h"
#include "core/util/path_text.h"
#include "core/util/read_file.h"
#include "core/util/synced_write.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::optional<fs::path> in_app_folder(const platform::Folders& folders, const char* name) {
  auto folder = platform::app_data_folder(folders);
  if (!folder) return std::nullopt;
  return *folder / path_from_utf8(name);
}

// Whether the text is one JSON object, however deep its nesting (the
// library's own check keeps its stack on the heap, not the call stack).
bool is_object_text(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\r");
  return first != std::string_view::npos && text[first] == '{' && json::accept(text);
}

// The file's object; none when the file exists and could not be read (as
// opposed to a missing file, or one whose content is not an object), or
// holds an object whose nesting is beyond what the reader takes: a save
// would write back fewer keys than the file has.
std::optional<json> read_settings_object(const fs::path& file) {
  // Only a regular file of bounded size is read: a FIFO or a device in its
  // place counts as unreadable instead of blocking or filling the memory.
  auto text = read_file_bytes(file, kSettingsFileBytes);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return json::object();
    return std::nullopt;
  }
  // The strict reader refuses a byte-order mark and nesting deeper than the
  // records allow (the object is copied and written out recursively).
  auto value = rec::parse_text(*text);
  if (!value) return is_object_text(*text) ? std::nullopt : std::optional<json>(json::object());
  if (!value->is_object()) return json::object();
  return std::move(*value);
}

// Saves in this process, one at a time: each one's read-modify-write sees
// the one before.
std::mutex& save_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Held while a reader has the file open and while a save renames its new
// file over it: on Windows the rename cannot replace a file that another
// handle holds open, and the save would be lost. A save holds it for the
// rename only, so that no read waits for a save's write to the disk.
std::mutex& open_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::error_code rename_over(const fs::path& temp, const fs::path& file) {
  std::error_code error;
  fs::rename(temp, file, error);
  return error;
}

std::error_code write_synced(const fs::path& temp, std::string_view text) {
  auto written = write_file_synced(temp, text);
  return written ? std::error_code() : written.error();
}

json lookup(const json& settings, const char* key) {
  auto it = settings.find(key);
  return it == settings.end() ? json() : *it;
}

}  // namespace

std::optional<fs::path> settings_path(const platform::Folders& folders) {
  return in_app_folder(folders, "settings.json");
}
std::optional<fs::path> game_hashes_path(const platform::Folders& folders) {
  return in_app_folder(folders, "game-file-hashes.json");
}
std::optional<fs::path> update_state_path(const platform::Folders& folders) {
  return in_app_folder(folders, "update-state.json");
}

json load_settings(const std::optional<fs::path>& file) {
  if (!file) return json::object();
  std::lock_guard open(open_file_mutex());
  return read_settings_object(*file).value_or(json::object());
}

void save_settings(const std::optional<fs::path>& file, std::string_view key, json value) {
  save_settings(file, key, std::move(value), SaveSteps{});
}

void save_settings(const std::optional<fs::path>& file, std::string_view key, json value, const ReplaceFile& replace) {
  save_settings(file, key, std::move(value), SaveSteps{.write = {}, .replace = replace});
}

namespace {

void rewrite_settings(const fs::path& file, const std::function<void(json&)>& edit, const SaveSteps& steps,
                      bool create_folder) {
  std::lock_guard saving(save_mutex());
  auto settings = read_settings_object(file);
  if (!settings) return;
  edit(*settings);

  std::error_code error;
  if (create_folder) fs::create_directories(file.parent_path(), error);
  // Compact; plain json objects keep their keys sorted; non-ASCII as UTF-8.
  const std::string text = settings->dump(-1, ' ', false, json::error_handler_t::replace);

  // A new temporary file (never written through a name left in its place),
  // then renamed over the settings file.
  const fs::path temp = replacement_temp_path(file);
  if ((steps.write ? steps.write : write_synced)(temp, text)) {
    fs::remove(temp, error);
    return;
  }
  std::error_code replaced;
  {
    std::lock_guard open(open_file_mutex());
    replaced = (steps.replace ? steps.replace : rename_over)(temp, file);
  }
  if (replaced) fs::remove(temp, error);
}

}  // namespace

void save_settings(const std::optional<fs::path>& file, std::string_view key, json value, const SaveSteps& steps) {
  if (!file) return;
  rewrite_settings(
      *file, [&](json& settings) { settings[std::string(key)] = std::move(value); }, steps, true);
}

void edit_settings(const std::optional<fs::path>& file, const std::function<void(json&)>& edit) {
  if (!file) return;
  rewrite_settings(*file, edit, SaveSteps{}, false);
}

std::string load_update_channel(const std::optional<fs::path>& file) {
  const json value = lookup(load_settings(file), "updateChannel");
  return value.is_string() ? value.get<std::string>() : std::string("stable");
}

NotifySettings load_notify_settings(const std::optional<fs::path>& file) {
  const json settings = load_settings(file);
  auto it = settings.find("notify");
  if (it == settings.end()) return NotifySettings{};
  return notify_settings_from_value(*it).value_or(NotifySettings{});
}

std::vector<std::string> load_optional_mods(const std::optional<fs::path>& file) {
  const json value = lookup(load_settings(file), "optionalMods");
  if (!value.is_array()) return {};
  std::vector<std::string> ids;
  for (const auto& element : value) {
    if (!element.is_string()) return {};
    ids.push_back(element.get<std::string>());
  }
  return ids;
}

json load_privacy_accepted(const std::optional<fs::path>& file) { return lookup(load_settings(file), "privacyAccepted"); }

Features load_features(const std::optional<fs::path>& file) {
  const json value = lookup(load_settings(file), "features");
  if (!value.is_object()) return Features::all_off();
  return rec::read_value<Features>(value).value_or(Features::all_off());
}

}  // namespace zorvik
