// Scripted version strings per executable path; counts the reads.
#pragma once

#include <map>

#include "platform/file_version.h"

namespace zorvik::test {

class FakeFileVersionReader final : public platform::FileVersionReader {
 public:
  platform::VersionStrings file_version_strings(const std::filesystem::path& exe) override {
    ++reads[exe];
    auto it = strings.find(exe);
    return it == strings.end() ? platform::VersionStrings{} : it->second;
  }
  std::map<std::filesystem::path, platform::VersionStrings> strings;
  std::map<std::filesystem::path, int> reads;
};

}  // namespace zorvik::test
