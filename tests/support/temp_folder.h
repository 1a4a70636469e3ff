// A fresh folder under the system's temporary folder, removed with its
// content when the object goes; plus small file helpers for fixtures.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "tests/support/links.h"

namespace zorvik::test {

class TempFolder {
 public:
  explicit TempFolder(std::string_view tag = "zorvik") {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            (std::string(tag) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    remove_links_within(path_);
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

// Writes the bytes, creating the folders above the file.
inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The path as UTF-8 text (as the system's environment gives a folder).
inline std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A folder name in Vietnamese letters, as a Windows account name gives one.
inline const std::filesystem::path kVietnameseName{u8"Nguyễn Đức"};

// A file name that is not text, followed by an ASCII tail (".pak"): on
// Windows one with an unpaired surrogate (which NTFS allows and wine cannot
// make), on Linux one with a byte that is not UTF-8.
inline std::filesystem::path name_that_is_not_text(std::string_view tail) {
#ifdef _WIN32
  std::wstring name{L'b', L'a', L'd', static_cast<wchar_t>(0xD800)};
#else
  std::string name = "bad\xff";
#endif
  name.append(tail.begin(), tail.end());
  return std::filesystem::path(name);
}

// What the system can be seen to hold at the path after a write (wine cannot
// make every name: see name_that_is_not_text).
inline bool written_as_named(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace zorvik::test
