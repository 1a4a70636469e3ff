// Installing one mod: checked before any byte is fetched (install name,
// signature, a foreign translation in the way, links and paths outside the
// game folder), streamed into "<fileName>.part" beside its target under the
// list's size and digested on the way, moved into place only when the digest
// is the signed one, then completed with its marker file or signature copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/api/client.h"
#include "core/mods/paths.h"
#include "core/mods/records.h"
#include "core/update/update_error.h"

namespace zorvik {

// The marker file's content (69 bytes).
inline constexpr std::string_view kMarkerContent = "Cài bởi Thalvoren Launcher. Tắt mod trong launcher để gỡ.\r\n";
// The time limit of one download.
inline constexpr std::chrono::seconds kModDownloadTimeout{3600};

// Told the whole-number percentage of a download each time it changes (1-100).
using ModProgress = std::function<void(const std::string& mod_name, uint8_t percent)>;

// Why an install failed: a refusal with its message, a signature or digest
// fault, the download's error, or a system error of a write.
struct InstallFailure {
  std::variant<std::string, UpdateError, ApiError, std::error_code> cause;
  bool operator==(const InstallFailure&) const = default;
};

// The failure's text as the member sees it after the mod's name.
std::string install_failure_text(const InstallFailure& failure);

// Streams the mod's url (used as it is when it begins with "http", else on the
// service) into a new file at temp_path, at most the mod's size, and answers
// the body's SHA-256 in lower-case hex.
std::expected<std::string, ApiError> download_mod_file(const ApiClient& client, const ModEntry& mod,
                                                       const std::filesystem::path& temp_path,
                                                       const ModProgress& progress);

// Installs one mod of the plan's downloads into the game folder, verifying its
// signature with the release key (standard Base64) first.
std::expected<void, InstallFailure> install_mod(const ApiClient& client, const GamePaths& paths,
                                                const std::filesystem::path& game_dir, const ModEntry& mod,
                                                std::string_view release_key, const ModProgress& progress);

}  // namespace zorvik
