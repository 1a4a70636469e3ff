#include "core/mods/plan.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/mods/file_ops.h"
#include "core/util/crypto.h"
#include "core/util/folder_listing.h"
#include "core/util/links.h"
#include "core/util/path_text.h"

namespace zorvik {

namespace fs = std::filesystem;

std::vector<ModEntry> wanted_mods(const std::vector<ModEntry>& mods, const std::vector<std::string>& optional_ids) {
  std::vector<ModEntry> wanted;
  for (const ModEntry& mod : mods) {
    bool switched_off = mod.optional && mod.kind == ModKind::locres &&
                        std::find(optional_ids.begin(), optional_ids.end(), mod.id) == optional_ids.end();
    if (!switched_off) wanted.push_back(mod);
  }
  return wanted;
}

std::vector<ModEntry> select_wanted_mods(const std::vector<ModEntry>& mods,
                                         const std::vector<std::string>& optional_ids) {
  return wanted_mods(mods, optional_ids);
}

namespace {

bool is_regular_followed(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

// The entries of a folder, one level; an empty list when it cannot be opened.
// Entries whose own kind cannot be read, and links (junctions included), are
// left out.
std::vector<fs::path> list_plain_entries(const fs::path& dir) {
  std::vector<fs::path> entries;
  auto listed = list_folder_kinds(dir);
  if (!listed) return entries;
  for (const auto& entry : *listed) {
    fs::path path = dir / entry.file_name;
    if (entry.kind == fs::file_type::symlink) continue;
    if (entry.kind == fs::file_type::unknown) {
      auto link = entry_is_link(path);
      if (!link || *link) continue;
    }
    entries.push_back(std::move(path));
  }
  return entries;
}

}  // namespace

std::vector<std::string> marked_culture_dirs(const std::string& localization_folder, const fs::path& game_dir) {
  std::vector<std::string> names;
  fs::path localization = game_dir / path_from_utf8(localization_folder);
  if (!same_file_location(game_dir, localization)) return names;
  for (const fs::path& entry : list_plain_entries(localization)) {
    if (!is_regular_followed(entry / path_from_utf8(kMarkerFileName))) continue;
    std::string name = path_text(entry.filename());
    if (is_valid_culture(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

SyncPlan plan_mod_sync(const GamePaths& paths, const fs::path& game_dir, const std::vector<ModEntry>& wanted) {
  SyncPlan plan;
  fs::path mods = game_dir / path_from_utf8(paths.mods_folder);
  // A signature copy counts only when it holds the game's signature file
  // byte for byte: a copy torn by an interrupted write is written again.
  const auto game_sig = find_game_sig(paths, game_dir);
  std::optional<std::string> game_sig_bytes;
  if (game_sig) {
    if (auto bytes = read_game_sig(*game_sig)) game_sig_bytes = std::move(*bytes);
  }
  auto sig_copy_is_current = [&](const fs::path& copy) {
    if (!is_regular_followed(copy)) return false;
    if (!game_sig_bytes) return true;  // nothing to compare with
    auto bytes = read_game_sig(copy);
    return bytes && *bytes == *game_sig_bytes;
  };

  for (const ModEntry& mod : wanted) {
    auto target = mod_target_path(mod, paths, game_dir);
    if (!target) continue;
    std::error_code ec;
    auto size = fs::file_size(*target, ec);
    if (ec || size != mod.size) {
      plan.downloads.push_back(mod);
      continue;
    }
    auto digest = hash_file_sha256(*target);
    if (!digest || !digests_equal(*digest, mod.sha256)) {
      plan.downloads.push_back(mod);
      continue;
    }
    ++plan.installed_count;
    plan.installed_ids.push_back(mod.id);
    if (game_sig && mod.kind == ModKind::pak &&
        !sig_copy_is_current(mods / path_from_utf8(sig_copy_name(mod.fileName))))
      plan.paks_missing_sig.push_back(mod.fileName);
  }

  if (is_inside_game_dir(game_dir, mods)) {
    for (const fs::path& entry : list_plain_entries(mods)) {
      std::string name = path_text(entry.filename());
      bool keep = std::any_of(wanted.begin(), wanted.end(), [&](const ModEntry& mod) {
        if (mod.kind != ModKind::pak || !is_valid_pak_name(mod.fileName)) return false;
        return equals_ignore_ascii_case(name, mod.fileName) || equals_ignore_ascii_case(name, sig_copy_name(mod.fileName));
      });
      if (!keep && is_regular_followed(entry)) plan.removals.push_back(mods / entry.filename());
    }
  }

  for (const std::string& culture : marked_culture_dirs(paths.localization_folder, game_dir)) {
    bool keep = std::any_of(wanted.begin(), wanted.end(), [&](const ModEntry& mod) {
      return mod.kind == ModKind::locres && mod.culture && *mod.culture == culture;
    });
    if (keep) continue;
    fs::path dir = game_dir / path_from_utf8(paths.localization_folder) / path_from_utf8(culture);
    plan.removals.push_back(dir / path_from_utf8(kLocresFileName));
    plan.removals.push_back(dir / path_from_utf8(kMarkerFileName));
  }

  std::stable_sort(plan.removals.begin(), plan.removals.end());
  return plan;
}

SyncPlan plan_mod_reinstall(const GamePaths& paths, const fs::path& game_dir, const std::vector<ModEntry>& wanted) {
  SyncPlan plan = plan_mod_sync(paths, game_dir, wanted);
  plan.downloads.clear();
  for (const ModEntry& mod : wanted)
    if (mod_target_path(mod, paths, game_dir)) plan.downloads.push_back(mod);
  return plan;
}

SyncPlan run_mod_sync_blocking(ModSyncJob job) {
  if (job.forced) return plan_mod_reinstall(job.paths, job.game_dir, job.wanted);
  return plan_mod_sync(job.paths, job.game_dir, job.wanted);
}

}  // namespace zorvik
