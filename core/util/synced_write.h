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

// Replaces the file at the path as a whole: the bytes go into a new file
// beside it (the path's name followed by ".zorvik.tmp", created exclusively
// after a leftover of that name is deleted), flushed to the disk, then
// renamed over the path. A kill at any moment leaves the old file or the new
// one, whole; another name of the old file (a hard link) is never written,
// nor the file a symbolic link at the path points to. The temporary file is
// removed on every failure.
std::expected<void, std::error_code> replace_file_synced(const std::filesystem::path& path, std::string_view bytes,
                                                         unsigned mode = 0666);

// The temporary file name replace_file_synced writes before its rename.
std::filesystem::path replacement_temp_path(const std::filesystem::path& path);

// The path in the same folder whose file name is the given one followed by the suffix.
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

// std::rename and std::remove on a path of any system: 0 on success, else -1
// with errno set. The rename replaces a file at `to` on Windows too.
int rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
int remove_path(const std::filesystem::path& path);

}  // namespace zorvik
