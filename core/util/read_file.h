// Reading a whole file without exceptions.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace zorvik {

// The file's bytes, or the error of opening or reading it (a folder gives
// "is a directory").
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

}  // namespace zorvik
