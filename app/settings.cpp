#include "app/settings.h"

#include <cctype>
#include <cstdint>
#include <mutex>
#include <vector>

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

// Whether the text is one JSON object by the grammar of JSON alone: UTF-8,
// with no byte-order mark, whatever the magnitude of its numbers, the code
// units of its \u escapes or the depth of its nesting (the stack of open
// containers lives on the heap). The reader refuses some such texts (a
// number beyond double, a lone surrogate escape, nesting beyond its limit);
// they are objects all the same, whose keys a save must not drop.
bool is_object_text(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  auto skip_space = [&] {
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  };
  auto literal = [&](std::string_view word) {
    if (text.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  };
  auto is_digit = [&](size_t k) { return k < n && text[k] >= '0' && text[k] <= '9'; };
  auto number = [&] {
    if (i < n && text[i] == '-') ++i;
    if (!is_digit(i)) return false;
    if (text[i] == '0') ++i;
    else
      while (is_digit(i)) ++i;
    if (i < n && text[i] == '.') {
      ++i;
      if (!is_digit(i)) return false;
      while (is_digit(i)) ++i;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
      if (!is_digit(i)) return false;
      while (is_digit(i)) ++i;
    }
    return true;
  };
  auto string = [&] {
    ++i;  // the opening quotation mark
    while (i < n) {
      const unsigned char c = byte(i);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i >= n) return false;
        const char e = text[i];
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k)
            if (i + k >= n || !std::isxdigit(byte(i + k))) return false;
          i += 5;
        } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
          ++i;
        } else {
          return false;
        }
        continue;
      }
      if (c < 0x80) {
        ++i;
        continue;
      }
      // One UTF-8 sequence: no overlong form, no surrogate, nothing past U+10FFFF.
      size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
      if (length == 0 || i + length > n) return false;
      uint32_t cp = c & (length == 2 ? 0x1f : length == 3 ? 0x0f : 0x07);
      for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return false;
        cp = (cp << 6) | (byte(i + k) & 0x3f);
      }
      if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
          (cp >= 0xd800 && cp <= 0xdfff))
        return false;
      i += length;
    }
    return false;
  };

  skip_space();
  if (i >= n || text[i] != '{') return false;
  std::vector<char> open;  // '{' or '['
  // After an opening bracket or a comma: a value (or a key) is due; after a
  // value: a comma or the closing bracket.
  bool value_due = true;
  bool first = true;
  for (;;) {
    skip_space();
    if (i >= n) return false;
    if (value_due) {
      const bool in_object = !open.empty() && open.back() == '{';
      if (first && ((in_object && text[i] == '}') || (!in_object && !open.empty() && text[i] == ']'))) {
        value_due = false;  // an empty container: closed below
      } else {
        if (in_object) {  // the key and its colon come first
          if (text[i] != '"' || !string()) return false;
          skip_space();
          if (i >= n || text[i] != ':') return false;
          ++i;
          skip_space();
          if (i >= n) return false;
        }
        const char c = text[i];
        if (c == '{' || c == '[') {
          open.push_back(c);
          ++i;
          first = true;
          continue;
        }
        const bool ok = c == '"'   ? string()
                        : c == 't' ? literal("true")
                        : c == 'f' ? literal("false")
                        : c == 'n' ? literal("null")
                                   : number();
        if (!ok) return false;
        value_due = false;
        continue;
      }
    }
    // A value ended (or a container is empty): a comma or a closing bracket.
    if (open.empty()) return false;
    const char close = open.back() == '{' ? '}' : ']';
    if (text[i] == ',') {
      ++i;
      value_due = true;
      first = false;
      continue;
    }
    if (text[i] != close) return false;
    ++i;
    open.pop_back();
    if (open.empty()) {
      skip_space();
      return i == n;
    }
    value_due = false;
    first = false;
  }
}

// The file's object; none when the file exists and could not be read (as
// opposed to a missing file, or one whose content is not an object), or
// holds an object that the reader refuses: a save would write back fewer
// keys than the file has.
std::optional<json> read_settings_object(const fs::path& file) {
  // Only a regular file of bounded size is read: a FIFO or a device in its
  // place counts as unreadable instead of blocking or filling the memory.
  auto text = read_file_bytes(file, kSettingsFileBytes);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return json::object();
    return std::nullopt;
  }
  // The strict reader refuses a byte-order mark, nesting deeper than the
  // records allow (the object is copied and written out recursively), a
  // number beyond double and a lone surrogate escape.
  auto value = rec::parse_text(*text);
  if (!value) return is_object_text(*text) ? std::nullopt : std::optional<json>(json::object());
  if (!value->is_object()) return json::object();
  return std::move(*value);
}

// Whether the reader takes the text back as the object it was made from:
// within the size bound and the nesting limit.
bool reads_back(std::string_view text) {
  if (text.size() > kSettingsFileBytes) return false;
  auto value = rec::parse_text(text);
  return value && value->is_object();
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

bool save_settings(const std::optional<fs::path>& file, std::string_view key, json value) {
  return save_settings(file, key, std::move(value), SaveSteps{});
}

bool save_settings(const std::optional<fs::path>& file, std::string_view key, json value, const ReplaceFile& replace) {
  return save_settings(file, key, std::move(value), SaveSteps{.write = {}, .replace = replace});
}

namespace {

bool rewrite_settings(const fs::path& file, const std::function<void(json&)>& edit, const SaveSteps& steps,
                      bool create_folder) {
  std::lock_guard saving(save_mutex());
  auto settings = read_settings_object(file);
  if (!settings) return false;
  edit(*settings);

  // Compact; plain json objects keep their keys sorted; non-ASCII as UTF-8.
  const std::string text = settings->dump(-1, ' ', false, json::error_handler_t::replace);
  // A file the reader would refuse (too large, nested too deep) would read as
  // empty from then on and lose every key: the old file stays instead.
  if (!reads_back(text)) return false;

  std::error_code error;
  if (create_folder) fs::create_directories(file.parent_path(), error);
  // A new temporary file (never written through a name left in its place),
  // then renamed over the settings file.
  const fs::path temp = replacement_temp_path(file);
  if ((steps.write ? steps.write : write_synced)(temp, text)) {
    fs::remove(temp, error);
    return false;
  }
  std::error_code replaced;
  {
    std::lock_guard open(open_file_mutex());
    replaced = (steps.replace ? steps.replace : rename_over)(temp, file);
  }
  if (replaced) fs::remove(temp, error);
  return !replaced;
}

}  // namespace

bool save_settings(const std::optional<fs::path>& file, std::string_view key, json value, const SaveSteps& steps) {
  if (!file) return false;
  return rewrite_settings(
      *file, [&](json& settings) { settings[std::string(key)] = std::move(value); }, steps, true);
}

bool edit_settings(const std::optional<fs::path>& file, const std::function<void(json&)>& edit) {
  if (!file) return false;
  return rewrite_settings(*file, edit, SaveSteps{}, false);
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
