// Launcher update fixtures: a builder of small 64-bit Windows GUI images whose
// header fields a test can spoil one at a time, delta patches in the update
// format (records, raw DEFLATE), and the release's signatures over an image
// and over a directive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/dev_release_key.h"

namespace zorvik::test {

// A PE32+ image: DOS header, "PE\0\0", file header, a 240-byte optional
// header and a section table, then the raw data of its sections. The defaults
// give an image validate_pe_image accepts: one ".text" section at virtual
// address 0x1000 holding the entry point and a ".data" section carrying the
// payload.
struct PeImageBuilder {
  uint32_t header_offset = 0x40;  // e_lfanew
  uint16_t machine = 0x8664;
  uint16_t characteristics = 0x0022;
  uint16_t optional_size = 240;
  uint16_t magic = 0x20B;
  uint16_t subsystem = 2;
  uint32_t rva_count = 16;
  uint32_t entry = 0x1000;
  std::optional<uint32_t> image_size;  // default: the end of the last section
  uint32_t text_size = 0x200;          // virtual and raw size of .text
  uint16_t empty_sections = 0;         // further sections without raw data
  std::string payload = "zorvik test image";

  // The image's bytes; `truncate_by` bytes are cut off its end.
  std::string build(size_t truncate_by = 0) const;
  // Offsets of interest in the built image.
  static constexpr uint32_t kSectionTableFromHeader = 24 + 240;
};

// A string's bytes, as the update functions take an image or a patch.
inline std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// ASCII letters in upper case (a digest as some releases write it).
inline std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A file's whole contents, empty when it cannot be read.
inline std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Unsigned LEB128 and zigzag LEB128 of a signed value.
std::string leb128(uint64_t value);
std::string zigzag(int64_t value);

struct PatchRecord {
  std::string add;   // added byte by byte to the old image's bytes
  std::string copy;  // literal bytes
  int64_t seek = 0;
};
// The decompressed patch: header (magic, version) and the records.
std::string patch_stream(const std::vector<PatchRecord>& records, uint32_t magic = 0xB1DF, uint32_t version = 0x1000);
// Raw DEFLATE (no zlib or gzip wrapper) at a zlib level (0: stored blocks).
std::string deflate_raw(std::string_view bytes, int level = 6);
// One record that turns `old` into `fresh`: the add over their common
// length, the rest of `fresh` copied.
std::string make_delta_stream(std::string_view old, std::string_view fresh);

// The release signature of an image: over the build's update-signing prefix,
// the version and the digest in lower case.
std::string sign_update(const SigningKey& key, std::string_view version, std::string_view sha256);

// A directive's JSON and its signature (over the build's directive prefix).
struct SignedDirective {
  nlohmann::json directive;
  std::string signature;
};
SignedDirective sign_directive(const SigningKey& key, std::string_view channel, uint64_t revision,
                               std::string_view target, std::string_view target_sha256, bool rollback = false);

}  // namespace zorvik::test
