#include "core/steam/steam.h"

#include "core/util/path_text.h"
#include "core/util/read_file.h"
#include "core/util/utf8.h"

namespace zorvik {

namespace fs = std::filesystem;

namespace {

fs::path path_from_text(std::string_view text) { return path_from_utf8(text); }

// The whole file as UTF-8 text; none when it cannot be read or is not UTF-8.
// Steam's lists are small: a larger file, or anything but a regular file,
// counts as unreadable.
std::optional<std::string> read_utf8_file(const fs::path& path) {
  auto text = read_file_bytes(path, kSmallFileBytes);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// The pieces of a line cut at every double quote, one at a time: a line of
// many quotes is walked without holding all its pieces.
class QuotePieces {
 public:
  explicit QuotePieces(std::string_view line) : rest_(line) {}
  std::optional<std::string_view> next() {
    if (done_) return std::nullopt;
    std::size_t quote = rest_.find('"');
    if (quote == std::string_view::npos) {
      done_ = true;
      return rest_;
    }
    std::string_view piece = rest_.substr(0, quote);
    rest_.remove_prefix(quote + 1);
    return piece;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

// Calls visit for each line as split_lines cuts them, without a list of them.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t feed = text.find('\n', start);
    std::size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
    std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    if (feed != std::string_view::npos && end > start && text[end - 1] == '\r') --end;
    visit(text.substr(start, end - start));
    start = next;
  }
}

bool is_existing_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = feed;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = feed + 1;
  }
  return lines;
}

std::optional<fs::path> find_steam_path(const platform::SteamRegistry& registry) {
  if (auto value = registry.steam_path_value()) {
    return path_from_text(*value);
  }
  for (const auto& folder : registry.fallback_steam_folders()) {
    std::error_code ec;
    if (fs::exists(folder, ec)) return folder;
  }
  return std::nullopt;
}

bool is_safe_folder_name(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  std::size_t i = 0;
  while (i < name.size()) {
    auto c = next_code_point(name, i);
    if (!c) return false;
    if (*c == '/' || *c == '\\' || *c == ':') return false;
    if (*c <= 31 || (*c >= 127 && *c <= 159)) return false;
  }
  auto edge = [](char c) { return c == '.' || c == ' '; };
  return !edge(name.front()) && !edge(name.back());
}

std::optional<std::string> vdf_library_path(std::string_view line) {
  // Tokens are the pieces after an odd number of quotes: 1, 3, 5, ...; a
  // third token already decides, so the rest of the line is not looked at.
  QuotePieces pieces(line);
  std::string_view tokens[2];
  std::size_t count = 0;
  std::size_t index = 0;
  while (auto piece = pieces.next()) {
    if (index++ % 2 == 0) continue;
    if (count == 2) return std::nullopt;
    tokens[count++] = *piece;
  }
  if (count != 2 || tokens[0] != "path") return std::nullopt;
  std::string out;
  std::string_view value = tokens[1];
  for (std::size_t i = 0; i < value.size(); ++i) {
    out.push_back(value[i]);
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
  }
  return out;
}

std::vector<fs::path> steam_library_folders(const fs::path& steam_folder) {
  std::vector<fs::path> folders{steam_folder};
  std::string text = read_utf8_file(steam_folder / "steamapps" / "libraryfolders.vdf").value_or("");
  for_each_line(text, [&](std::string_view line) {
    auto library = vdf_library_path(line);
    // A path holding a NUL byte names no folder: the system would read it
    // only up to the NUL ("/\0x" as "/").
    if (library && library->find('\0') == std::string::npos) folders.push_back(path_from_text(*library));
  });
  return folders;
}

std::optional<fs::path> find_in_steam_libraries(const fs::path& steam_folder,
                                                std::string_view install_dir_name) {
  if (!is_safe_folder_name(install_dir_name)) return std::nullopt;
  const fs::path name = path_from_text(install_dir_name);
  for (const auto& library : steam_library_folders(steam_folder)) {
    fs::path candidate = library / "steamapps" / "common" / name;
    if (is_existing_folder(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> acf_value(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  for_each_line(text, [&](std::string_view line) {
    if (found) return;
    // Only the first two tokens count.
    QuotePieces pieces(line);
    std::string_view tokens[2];
    std::size_t count = 0;
    while (count < 2) {
      auto piece = pieces.next();
      if (!piece) break;
      if (!is_unicode_blank(*piece)) tokens[count++] = *piece;
    }
    if (count == 2 && tokens[0] == key) found = std::string(tokens[1]);
  });
  return found;
}

std::optional<std::string> read_app_build(const fs::path& game_folder, uint32_t app_id) {
  auto ancestor = [](const fs::path& p) -> std::optional<fs::path> {
    if (!p.has_relative_path()) return std::nullopt;  // a root or an empty path has no parent
    fs::path parent = p.parent_path();
    if (parent.empty()) return std::nullopt;
    return parent;
  };
  auto parent = ancestor(game_folder);
  if (!parent) return std::nullopt;
  auto grandparent = ancestor(*parent);
  if (!grandparent) return std::nullopt;
  auto text = read_utf8_file(*grandparent / path_from_text("appmanifest_" + std::to_string(app_id) + ".acf"));
  if (!text) return std::nullopt;
  if (acf_value(*text, "StateFlags") != "4") return std::nullopt;
  return acf_value(*text, "buildid");
}

}  // namespace zorvik
