#include "core/mods/paths.h"

#include "core/util/path_text.h"

namespace zorvik {

namespace fs = std::filesystem;

const GamePaths& scum_game_paths() {
  static const GamePaths paths{"SCUM/Content/Paks/~mods/Thalvoren", "SCUM/Content/Paks/~mods", "SCUM/Content/Paks",
                               "SCUM/Content/Localization/Game"};
  return paths;
}

const GamePaths& isle_game_paths() {
  static const GamePaths paths{"TheIsle/Content/Paks/~mods/Thalvoren", "TheIsle/Content/Paks/~mods",
                               "TheIsle/Content/Paks", "TheIsle/Content/Localization/Game"};
  return paths;
}

std::optional<GamePaths> game_paths_for(std::string_view game_key) {
  if (game_key == kScumKey) return scum_game_paths();
  if (game_key == kIsleKey) return isle_game_paths();
  return std::nullopt;
}

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool is_valid_pak_name(std::string_view name) {
  if (name.empty() || name.size() > 120) return false;
  if (name.size() < 4 || !equals_ignore_ascii_case(name.substr(name.size() - 4), ".pak")) return false;
  for (char c : name)
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '-' && c != '.' && c != '_') return false;
  return name.front() != '.';
}

bool is_valid_culture(std::string_view tag) {
  if (tag.empty() || tag.size() > 15) return false;
  bool first = true;
  size_t start = 0;
  while (true) {
    size_t dash = tag.find('-', start);
    std::string_view part = tag.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (first) {
      if (part.size() < 2 || part.size() > 3) return false;
      for (char c : part)
        if (c < 'a' || c > 'z') return false;
    } else {
      if (part.size() < 2 || part.size() > 4) return false;
      for (char c : part)
        if (!is_ascii_alpha(c) && !is_ascii_digit(c)) return false;
    }
    if (dash == std::string_view::npos) return true;
    first = false;
    start = dash + 1;
  }
}

std::optional<std::string> mod_install_name(const ModEntry& mod) {
  switch (mod.kind) {
    case ModKind::pak:
      if (is_valid_pak_name(mod.fileName)) return mod.fileName;
      return std::nullopt;
    case ModKind::locres:
      if (mod.culture && is_valid_culture(*mod.culture) && mod.fileName == kLocresFileName)
        return *mod.culture + "/" + std::string(kLocresFileName);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<fs::path> mod_target_path(const ModEntry& mod, const GamePaths& paths, const fs::path& game_dir) {
  if (!mod_install_name(mod)) return std::nullopt;
  if (mod.kind == ModKind::locres)
    return game_dir / path_from_utf8(paths.localization_folder) / path_from_utf8(*mod.culture) /
           path_from_utf8(kLocresFileName);
  return game_dir / path_from_utf8(paths.mods_folder) / path_from_utf8(mod.fileName);
}

std::string sig_copy_name(std::string_view pak_name) {
  std::string name(pak_name.substr(0, pak_name.size() >= 4 ? pak_name.size() - 4 : 0));
  name += kSigSuffix;
  return name;
}

std::string path_text(const fs::path& path) { return path_to_utf8_lossy(path); }

}  // namespace zorvik
