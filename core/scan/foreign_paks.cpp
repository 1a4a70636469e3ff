#include "core/scan/foreign_paks.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "core/mods/file_ops.h"
#include "core/scan/text.h"
#include "core/util/folder_listing.h"
#include "core/util/path_text.h"
#include "core/util/utf8.h"

namespace zorvik {

namespace fs = std::filesystem;

namespace {

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::vector<std::string> path_parts(const fs::path& p) {
  const std::string text = path_to_utf8_lossy(p);
  std::vector<std::string> parts;
  std::string part;
  auto flush = [&] {
    if (!part.empty() && part != ".") parts.push_back(part);
    part.clear();
  };
  for (char c : text) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      part += c;
    }
  }
  flush();
  if (!parts.empty() && parts[0].size() == 2 && parts[0][1] == ':') parts[0] = ascii_lower(parts[0]);
  return parts;
}

// The text after the last "." of a name; none when there is no ".", or the
// only "." is the first character.
std::optional<std::string_view> extension_of(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

bool same_path_parts(const fs::path& a, const fs::path& b) { return path_parts(a) == path_parts(b); }

std::string foreign_pak_text(const fs::path& relative) {
  std::string text = path_to_utf8_lossy(relative);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::optional<GamePaths> detect_game_layout(const fs::path& game_folder) {
  if (is_dir(game_folder / path_from_utf8(scum_game_paths().paks_folder))) return scum_game_paths();
  if (is_dir(game_folder / path_from_utf8(isle_game_paths().paks_folder))) return isle_game_paths();
  return std::nullopt;
}

std::vector<std::string> find_foreign_paks(const GamePaths& paths, const fs::path& game_folder) {
  const fs::path root = game_folder / path_from_utf8(paths.mods_root);
  const fs::path own = game_folder / path_from_utf8(paths.mods_folder);
  std::error_code ec;
  std::optional<fs::path> own_location;
  if (fs::path c = resolved_location(own, ec); !ec) own_location = std::move(c);

  struct Item {
    fs::path folder;
    fs::path relative;  // below the walk root
    unsigned depth;
  };
  std::vector<Item> stack{{root, fs::path(), 0}};
  std::set<fs::path> visited;
  std::vector<std::string> found;

  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    // The folder's place with links followed (junctions too, on Windows): a
    // folder reached by a second route, or round a loop, is read once.
    fs::path key = resolved_location(item.folder, ec);
    if (ec) key = item.folder;
    if (same_path_parts(item.folder, own)) continue;
    if (own_location && *own_location == key) continue;
    if (!visited.insert(key).second) continue;

    auto entries = list_folder_kinds(item.folder);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      // The name as the system gives it, for the walk; as text (U+FFFD for
      // what is not text) only in the list.
      const fs::path& name = entry.file_name;
      const fs::path path = item.folder / name;
      if (is_dir(path)) {
        if (item.depth < kForeignPakDepth) stack.push_back({path, item.relative / name, item.depth + 1});
        continue;
      }
      auto ext = extension_of(entry.name);
      if (!ext || !equal_ignoring_ascii_case(*ext, "pak")) continue;
      found.push_back(foreign_pak_text(item.relative / name));
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace zorvik
