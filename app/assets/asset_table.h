// The pages' files, compressed into the program when it is built, and the
// handler that answers the web views' requests for the application's own
// origin from them. Each file is one Brotli stream stored under its "/"-path
// inside the ui folder; files with identical bytes share one stream.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvik::assets {

// One key of the table. `offset` and `stored_size` locate the key's Brotli
// stream in the blob; `size` is the length of the decoded file.
struct AssetEntry {
  std::string_view key;
  std::uint64_t offset = 0;
  std::uint32_t stored_size = 0;
  std::uint32_t size = 0;
};

// What a request of the application origin is answered with.
struct AssetResponse {
  std::string body;          // the decoded file
  std::string content_type;  // e.g. "text/html", "image/webp"
  // Further response headers: "Content-Security-Policy" when the key found
  // ends in ".html", nothing otherwise.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string key;  // the key that answered (e.g. "/index.html" for a miss)
};

class AssetTable {
 public:
  // `entries` must be sorted by key (the generator writes them so) and stay
  // alive, like `blob`, as long as the table.
  AssetTable(std::span<const AssetEntry> entries, std::span<const std::uint8_t> blob,
             std::string_view content_security_policy);

  // Table lookup: the decoded bytes of `key`, or nothing when the key is
  // absent or its stream does not decode to the recorded size.
  std::optional<std::string> read(std::string_view key) const;

  // A page request: the request's path (without query) as the web view sends
  // it. Nothing only when even "/index.html" is missing.
  std::optional<AssetResponse> respond(std::string_view request_path) const;

  std::span<const AssetEntry> entries() const { return entries_; }
  const AssetEntry* find(std::string_view key) const;
  std::string_view content_security_policy() const { return csp_; }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::uint8_t> blob_;
  std::string_view csp_;
};

// Step one of answering a request: one trailing "/" dropped, the rest
// percent-decoded (bytes that are not UTF-8 become U+FFFD), one leading "/"
// dropped; an empty path is "index.html".
std::string normalize_request_path(std::string_view request_path);

// Content type from the body's first bytes when they are a known signature
// (JPEG, PNG, WebP, WOFF, WOFF2), else from the path's extension; an ".svg"
// path is always "image/svg+xml".
std::string_view content_type_for(std::string_view body, std::string_view path);

// The table compiled into this program, and the script hash sources carried
// with it (one per script file, in key order).
const AssetTable& embedded_assets();
std::span<const std::string_view> embedded_script_hashes();

// Answers one request of the application origin from the embedded table.
std::optional<AssetResponse> lookup_asset(std::string_view request_path);

}  // namespace zorvik::assets
