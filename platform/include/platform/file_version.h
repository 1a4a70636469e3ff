// The version strings of an executable's version resource.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zorvik::platform {

struct VersionStrings {
  std::optional<std::string> product_name;
  std::optional<std::string> file_description;
  bool operator==(const VersionStrings&) const = default;
};

class FileVersionReader {
 public:
  virtual ~FileVersionReader() = default;
  // `ProductName` and `FileDescription` of the first translation of the
  // file's version resource; each none when missing, empty or unreadable.
  virtual VersionStrings file_version_strings(const std::filesystem::path& exe) = 0;
};

// On a system without version resources every answer is (none, none).
FileVersionReader& system_file_versions();

}  // namespace zorvik::platform
