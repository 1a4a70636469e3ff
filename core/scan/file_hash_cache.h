// File digests through a caller's cache: a file whose size and last-write
// time are unchanged is not read again.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

namespace zorvik {

struct FileHashEntry {
  uint64_t size = 0;
  int64_t modified = 0;  // the file system's last-write time stamp
  std::string sha256;    // 64 lower-case hexadecimal digits
  bool operator==(const FileHashEntry&) const = default;
};

// Path -> entry; paths are compared part by part.
using FileHashCache = std::map<std::filesystem::path, FileHashEntry>;

// The SHA-256 of the file at `path` (links followed): from the cache while
// the size and last-write time match the entry, else read whole and stored.
// None when the path does not exist or is not a regular file; the I/O error
// otherwise, leaving the cache unchanged.
std::expected<std::optional<std::string>, std::error_code> cached_file_hash(FileHashCache& cache,
                                                                            const std::filesystem::path& path);

}  // namespace zorvik
