// Build-time side of the page table: compresses the ui files into one blob of
// Brotli streams (identical files stored once), computes the script hash
// sources of the content security policy, and writes the blob and a small C++
// index that links it into the program with `.incbin`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets/asset_table.h"

namespace zorvik::assets {

struct PackInput {
  std::string key;    // "/"-path inside the ui folder, e.g. "/fonts/OFL.txt"
  std::string bytes;  // the file
};

struct PackedFile {
  std::string key;
  std::uint64_t offset = 0;
  std::uint32_t stored_size = 0;
  std::uint32_t size = 0;
};

struct Pack {
  std::string blob;                        // the distinct streams, back to back
  std::vector<PackedFile> files;           // sorted by key
  std::size_t stream_count = 0;            // distinct streams in `blob`
  std::vector<std::string> script_hashes;  // one per script file, in key order
  std::string content_security_policy;     // the policy header of the pages

  // Entries for an AssetTable over `blob`; they point into this pack.
  std::vector<AssetEntry> table_entries() const;
};

// The configured policy of the pages before `script-src` is added.
std::string_view configured_policy();

// "'sha256-" + Base64 of the SHA-256 of `bytes` + "'".
std::string script_hash_source(std::string_view bytes);

// The configured policy followed by "script-src 'self'" and the hashes.
std::string content_security_policy(std::span<const std::string> script_hashes);

// True for the keys whose files the pages run as scripts (".js", ".mjs").
bool is_script_key(std::string_view key);

// Compresses and indexes the files. Fails on an empty, duplicate or malformed
// key (one without a leading "/", or with a backslash or an empty segment) and
// on a file of 4 GiB or more.
std::expected<Pack, std::string> build_pack(std::vector<PackInput> files);

// Reads a manifest of "key<TAB>file" lines and the files it names.
std::expected<std::vector<PackInput>, std::string> read_manifest(const std::filesystem::path& manifest);

// The C++ source of the index: the sorted entries, the script hashes, the
// policy, and an `.incbin` of `blob_path` defining the embedded table.
std::string render_index_source(const Pack& pack, const std::filesystem::path& blob_path);

}  // namespace zorvik::assets
