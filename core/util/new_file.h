// A file created new and written piece by piece, flushed to the disk before
// it is closed: the temporary file of a download that is renamed into place.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zorvik {

class NewFile {
 public:
  // Deletes whatever has the path's name (a file left there, or a symbolic
  // link itself, never what it points to), then creates the file new: the
  // creation fails, and nothing is written, when a file or a link of that name
  // appears again meanwhile, so no write goes through a link planted there.
  static std::expected<NewFile, std::error_code> create(const std::filesystem::path& path);

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) = delete;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();  // closes the file if finish was not called; the file stays

  // All of the bytes, or the first failure.
  std::expected<void, std::error_code> write(std::string_view bytes);
  // Flushes the file to the disk and closes it; the first failure of the two.
  std::expected<void, std::error_code> finish();

 private:
  // The file descriptor, or on Windows the handle's value.
  using Native = std::intptr_t;
  static constexpr Native kClosed = -1;
  explicit NewFile(Native native) : native_(native) {}
  void close();
  Native native_ = kClosed;
};

}  // namespace zorvik
