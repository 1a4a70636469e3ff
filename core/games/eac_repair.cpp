/*
 * Finds an anti-cheat setup program below a game folder and runs such a program elevated through a
 * PowerShell script. The path returned by the search is what a caller can hand to the run, whose
 * text output is parsed into the outcome.
 */
#include "core/games/eac_repair.h"

#include "core/games/hash_cache.h"
#include "core/util/path_text.h"

namespace zorvik {

namespace fs = std::filesystem;

std::optional<fs::path> find_eac_setup(const fs::path& game_folder) {
  for (const char* relative :
       {"EasyAntiCheat/EasyAntiCheat_EOS_Setup.exe", "EasyAntiCheat/EasyAntiCheat_Setup.exe"}) {
    fs::path candidate = game_folder / path_from_utf8(relative);
    // With an error code the check does not throw; a path that cannot be examined counts as absent
    // and the next one is tried.
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

ElevatedOutcome run_elevated_installer(platform::ScriptRunner& runner, const fs::path& powershell,
                                       const fs::path& setup) {
  const std::string file = hash_path_text(setup);
  std::optional<std::string> folder;
  // Held in a local because the script builder gets only a view of this text.
  if (setup.has_parent_path()) folder = hash_path_text(setup.parent_path());
  const std::string script =
      elevated_run_script(file, {}, folder ? std::optional<std::string_view>(*folder) : std::nullopt);
  auto output = run_powershell(runner, powershell, script, kEacSetupLimit);
  if (!output) return ElevatedOutcome{ElevatedOutcome::Kind::Error, 0, "hết thời gian"};
  return parse_elevated_outcome(*output);
}

}  // namespace zorvik
