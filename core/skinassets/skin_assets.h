// The skin viewer's files: which addresses of the outside file service may
// be fetched, where each one is kept in the local cache, and the fetch that
// answers a cached file at once or downloads it into the cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zorvik {

// Largest file the cache takes: 64 MiB (a file of exactly this size is fine).
inline constexpr uint64_t kSkinAssetLimit = 67'108'864;
// Total time a download may take. Models run to tens of megabytes; this
// leaves a slow connection (about 1 Mbit/s) room for the largest file.
inline constexpr std::chrono::minutes kSkinAssetTimeout{15};

inline constexpr std::string_view kNotSkinViewerAsset = "not a skin viewer asset";
inline constexpr std::string_view kSkinAssetTooLarge = "asset too large";

// The build's base address of the skin viewer's files: its origin setting
// followed by "/cdn/skinviewer/".
std::string skin_viewer_base();

// Whether `url` is a file under `base` that may be fetched: something after
// the base, no "..", not starting with "/", only ASCII letters, digits and
// "-._/", at most two "/", and ending (ignoring ASCII case) in .glb, .png,
// .webp or .jpg.
bool is_skin_viewer_asset(std::string_view url, std::string_view base);
bool is_skin_viewer_asset(std::string_view url);  // against skin_viewer_base()

// folder / <lower-case hex SHA-256 of the address>, without an extension.
std::filesystem::path skin_cache_file_name(const std::filesystem::path& folder, std::string_view url);

// "<code> <standard reason phrase>", "<code> <unknown status code>" for a code
// without one.
std::string status_line_text(uint16_t status);

struct SkinFetchOptions {
  std::string base = skin_viewer_base();
  std::chrono::milliseconds timeout = kSkinAssetTimeout;
  uint64_t limit = kSkinAssetLimit;
};

// The file's bytes: from the cache file when it can be read, else
// downloaded (no redirects, no headers of the community client) into
// "<name>.part" while the limit is checked, and renamed into place once whole.
// Only one download of an address runs at a time in this process; a second
// call for it waits and then answers from the cache. Errors are the texts
// the page is shown: "not a skin viewer asset", "CDN <status line>", "asset
// too large", the HTTP client's or the system's description.
std::expected<std::string, std::string> fetch_skin_asset(const std::filesystem::path& folder, std::string_view url,
                                                         const SkinFetchOptions& options = {});

}  // namespace zorvik
