// The pure pieces of Play: the Steam launch address, the server-address
// check, the verdict on Steam's rights and the borderless-fullscreen rewrite
// of The Isle's settings files.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorvik {

namespace platform {
class ScriptRunner;
}

// host:port with a host of ASCII letters, digits, '-' and '.' (1 to 253
// characters) and a port from 1 to 65535 (one leading '+' allowed).
bool is_valid_server_address(std::string_view address);

// "steam://run/<id>//+connect%20<address>" for a valid address, otherwise
// "steam://rungameid/<id>".
std::string launch_url(uint32_t app_id, const std::optional<std::string>& address);

// Whether Steam runs, and with the launcher's rights.
struct SteamRights {
  bool running = false;
  bool blocked = false;
  bool undetermined = false;
  bool operator==(const SteamRights&) const = default;
};

// One Steam process as the token script prints it: its integrity level and
// whether it runs as the launcher's Windows user; none where the script could
// not tell.
struct Row {
  std::optional<int64_t> level;
  std::optional<bool> same;
  bool operator==(const Row&) const = default;
};

// A Row from an object {"level":..,"same":..} (other keys skipped, null as
// none, a key given twice refused) or a two-element array [level, same].
std::expected<Row, std::string> read_row(const nlohmann::json& value);
// A Row from JSON text, as the token script's line is read: a repeated key
// is seen here (a parsed value no longer shows it).
std::expected<Row, std::string> read_row_text(std::string_view text);
// The rows of an array: every element read_row accepts, in order.
std::vector<Row> read_elevation_row(const nlohmann::json& rows);

// The PowerShell script that prints {"self":level,"steam":[{"level":..,"same":..}]}.
std::string_view steam_token_script();

// Reads the token script's output into the verdict.
SteamRights parse_elevation_rows(std::string_view output);

// Runs the token script through the PowerShell host (10 s limit); no output
// at all is undetermined. Blocking: call it on the blocking pool.
SteamRights read_steam_elevation(platform::ScriptRunner& runner, const std::filesystem::path& powershell);

// The text with every exclusive-fullscreen line (FullscreenMode,
// LastConfirmedFullscreenMode, PreferredFullscreenMode = 0) set to 1; none
// when no line changed.
std::optional<std::string> rewrite_fullscreen_lines(std::string_view text);

// Rewrites one settings file in its own encoding; false when nothing changed
// (a missing file is neither created nor written).
std::expected<bool, std::error_code> rewrite_fullscreen_file(const std::filesystem::path& path);

// Both settings files of The Isle below the local application-data folder
// (WindowsClient first, then Windows); the number rewritten. Errors are
// dropped file by file.
int force_borderless_fullscreen(const std::filesystem::path& local_app_data);

}  // namespace zorvik
