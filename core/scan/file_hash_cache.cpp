/*
 * Answers a digest request from file metadata where it can and reads the file only when size or
 * time differ from the entry. The cache belongs to the caller and is changed only after a
 * successful read.
 */
#include "core/scan/file_hash_cache.h"

#include "core/util/crypto.h"

namespace zorvik {

namespace fs = std::filesystem;

std::expected<std::optional<std::string>, std::error_code> cached_file_hash(FileHashCache& cache, const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Tested before ec, because a missing path may set ec too and must give none, not an error.
  if (status.type() == fs::file_type::not_found) return std::optional<std::string>{};
  if (ec) return std::unexpected(ec);
  if (!fs::is_regular_file(status)) return std::optional<std::string>{};
  const uint64_t size = fs::file_size(path, ec);
  if (ec) return std::unexpected(ec);
  const int64_t modified = fs::last_write_time(path, ec).time_since_epoch().count();
  if (ec) return std::unexpected(ec);
  if (auto it = cache.find(path); it != cache.end() && it->second.size == size && it->second.modified == modified) {
    return std::optional<std::string>{it->second.sha256};
  }
  auto digest = hash_file_sha256(path);
  if (!digest) return std::unexpected(digest.error());
  // Replaces any stale entry, using the size and time taken before the read.
  cache.insert_or_assign(path, FileHashEntry{size, modified, *digest});
  return std::optional<std::string>{std::move(*digest)};
}

}  // namespace zorvik
