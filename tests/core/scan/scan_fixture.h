// A fresh temporary folder per test, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/support/links.h"

namespace zorvik::test {

// Owns its folder from construction to destruction. Create it inside a running test, because gtest
// has no current test info outside one.
class ScanDir {
 public:
  ScanDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("scan-") + info->test_suite_name() + "-" + info->name();
    for (char& c : name) {
      // Names of parameterized tests contain slashes, which would turn the name into nested
      // folders.
      if (c == '/') c = '_';
    }
    // Lets one test hold several folders at once.
    static int count = 0;
    name += "-" + std::to_string(++count);
    path_ = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScanDir() {
    std::error_code ec;
    remove_links_within(path_);
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

  // Writes the file (creating its folders) and returns its path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const {
    auto p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::filesystem::path mkdir(const std::filesystem::path& relative) const {
    auto p = path_ / relative;
    std::filesystem::create_directories(p);
    return p;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace zorvik::test
