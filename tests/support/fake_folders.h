// Folders and environment values set by the test.
#pragma once

#include <map>

#include "platform/folders.h"

namespace zorvik::test {

// Answers from its public members as they stand at each call, so a test can change them in
// between. Built without arguments it has no folder and no variable. A variable missing from `env`
// gives nullopt, one set to an empty text gives that text.
class FakeFolders final : public platform::Folders {
 public:
  FakeFolders() = default;
  FakeFolders(std::optional<std::filesystem::path> roaming, std::optional<std::filesystem::path> local)
      : roaming(std::move(roaming)), local(std::move(local)) {}

  std::optional<std::filesystem::path> roaming_app_data() const override { return roaming; }
  std::optional<std::filesystem::path> local_app_data() const override { return local; }
  std::optional<std::string> environment(std::string_view name) const override {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  }

  std::optional<std::filesystem::path> roaming;
  std::optional<std::filesystem::path> local;
  // Environment variables by name ("LOCALAPPDATA", "APPDATA", "SystemRoot"...).
  std::map<std::string, std::string> env;
};

}  // namespace zorvik::test
