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

// Called while write_file_synced (or replace_file_synced) holds its new file
// open, before it writes
// (for the test of what others may do with the file meanwhile). Empty by
// default.
using SyncedWriteHook = void (*)(const std::filesystem::path& path);
void set_synced_write_hook(SyncedWriteHook hook);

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

// Renames `from` to `to`, replacing a file at `to`, and has the rename on the
// disk before it returns (MOVEFILE_WRITE_THROUGH on Windows; on Linux the
// folder is flushed). The error is the system's own (on Windows the Windows
// code, whose text is the system's description).
std::expected<void, std::error_code> rename_durably(const std::filesystem::path& from,
                                                    const std::filesystem::path& to);

// Moves `from` over an existing file `to` in one step, so that `to` names the
// old file or the new one at every moment, and has it on the disk before it
// returns: rename(2) on Linux; on Windows a rename by handle with POSIX
// semantics (FILE_RENAME_FLAG_POSIX_SEMANTICS), which a system before Windows
// 10 1607 does not know and which cannot replace a program's running image.
// Such a refusal is "operation not supported", and nothing was moved.
std::expected<void, std::error_code> rename_over_in_one_step(const std::filesystem::path& from,
                                                             const std::filesystem::path& to);

// Makes `to` a second name of the file `from` (a hard link), or, where the
// file system has none, a durable copy of it. A file at `to` is an error.
std::expected<void, std::error_code> link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to);

// std::rename and std::remove on a path of any system: 0 on success, else -1
// with errno set. The rename replaces a file at `to` on Windows too.
int rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
int remove_path(const std::filesystem::path& path);

}  // namespace zorvik
