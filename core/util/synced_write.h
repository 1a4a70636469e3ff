// Durable file writes: a file deleted, created new, written whole and
// flushed to the disk before the call returns.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

namespace zorvik {

// Deletes the file at the path (a missing file is fine), creates it new
// (failing when a file of that name appears again meanwhile), writes all the
// bytes, flushes them to the disk and closes it; the first failure is returned.
std::expected<void, std::error_code> write_file_synced(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes);
std::expected<void, std::error_code> write_file_synced(const std::filesystem::path& path,
                                                       std::string_view bytes);

// The path in the same folder whose file name is the given one followed by the suffix.
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

}  // namespace zorvik
