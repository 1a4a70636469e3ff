// Reading a whole file without exceptions.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace zorvik {

// Upper bounds for the files the launcher reads whole.
inline constexpr std::size_t kSmallFileBytes = 1u << 20;   // Steam's lists, launch.json, game settings files
inline constexpr std::size_t kSettingsFileBytes = 4u << 20;  // the launcher's settings file
inline constexpr std::size_t kLargeFileBytes = 64u << 20;  // the game-file hash cache

enum class LinkRule { follow, refuse };

// The bytes of a regular file of at most `max_bytes` bytes, or the error of
// opening or reading it. Only regular files are read: a folder gives "is a
// directory", any other kind (a FIFO, a device, a socket) gives "invalid
// argument" without blocking, and a file larger than the bound gives "file
// too large". With LinkRule::refuse a symbolic link at the path is not
// followed and gives "too many levels of symbolic links".
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path,
                                                            std::size_t max_bytes,
                                                            LinkRule links = LinkRule::follow);

}  // namespace zorvik
