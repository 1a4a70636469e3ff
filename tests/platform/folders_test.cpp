/*
 * Checks how the launcher's folders follow from HOME and the XDG variables, and how single
 * environment values are read. ScopedEnv changes the process environment and puts it back, so the
 * folders object under test must be made and asked while those guards are alive. A Folders
 * implementation without any folders covers the case where there is nothing to build on.
 */
#include "platform/folders.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace zorvik::platform {
namespace {

// Sets (or with nullopt unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the change, because the pointer from getenv may no longer be
    // valid after setenv or unsetenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // An absent old value means the variable was unset, which is restored as unset and not as an
  // empty string.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Holds the pointer and no copy, so the name has to outlive the guard; the tests here pass
  // string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LinuxFolders, XdgFoldersWithTheirDefaults) {
  struct Case {
    std::optional<std::string> home, config, data;
    std::string roaming, local;
  };
  const Case cases[] = {
      {"/home/an", std::nullopt, std::nullopt, "/home/an/.config", "/home/an/.local/share"},
      {"/home/an", "/srv/conf", "/srv/data", "/srv/conf", "/srv/data"},
      {"/home/an", "", "", "/home/an/.config", "/home/an/.local/share"},
      // A relative XDG path is not valid and falls back to the default.
      {"/home/an", "conf", "data", "/home/an/.config", "/home/an/.local/share"},
  };
  for (const auto& c : cases) {
    // The guards end with each turn of the loop, so a case starts from the original environment
    // and not from the one before.
    ScopedEnv home("HOME", c.home);
    ScopedEnv config("XDG_CONFIG_HOME", c.config);
    ScopedEnv data("XDG_DATA_HOME", c.data);
    auto folders = make_system_folders();
    EXPECT_EQ(folders->roaming_app_data(), std::filesystem::path(c.roaming)) << c.config.value_or("<unset>");
    EXPECT_EQ(folders->local_app_data(), std::filesystem::path(c.local)) << c.data.value_or("<unset>");
    // The data folder hangs below the roaming path and the cache folder below the local one;
    // swapping them would fail in each case, as the two paths differ.
    EXPECT_EQ(app_data_folder(*folders), std::filesystem::path(c.roaming) / "com.zorvik.launcher");
    EXPECT_EQ(app_cache_folder(*folders), std::filesystem::path(c.local) / "com.zorvik.launcher");
  }
}

TEST(LinuxFolders, WithoutHomeTheAccountsHomeFolderIsUsed) {
  ScopedEnv home("HOME", std::nullopt);
  // This must be unset too, or its value would decide the folder and the account's home would
  // never be asked for.
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  auto roaming = make_system_folders()->roaming_app_data();
  ASSERT_TRUE(roaming.has_value());
  EXPECT_TRUE(roaming->is_absolute());
  EXPECT_EQ(roaming->filename(), ".config");
}

// Tells a variable that is set but empty from one that is unset, and refuses a value that is not
// UTF-8. "A=B" cannot name a variable, since the first = ends the name in the environment.
TEST(LinuxFolders, EnvironmentValues) {
  ScopedEnv text("ZORVIK_TEST_TEXT", "/mnt/Người dùng");
  ScopedEnv empty("ZORVIK_TEST_EMPTY", "");
  ScopedEnv bad("ZORVIK_TEST_BAD", "\xff\xfe");
  ScopedEnv unset("ZORVIK_TEST_UNSET", std::nullopt);
  auto folders = make_system_folders();
  EXPECT_EQ(folders->environment("ZORVIK_TEST_TEXT"), "/mnt/Người dùng");
  EXPECT_EQ(folders->environment("ZORVIK_TEST_EMPTY"), "");
  EXPECT_EQ(folders->environment("ZORVIK_TEST_BAD"), std::nullopt) << "not UTF-8";
  EXPECT_EQ(folders->environment("ZORVIK_TEST_UNSET"), std::nullopt);
  EXPECT_EQ(folders->environment(""), std::nullopt);
  EXPECT_EQ(folders->environment("A=B"), std::nullopt);
}

TEST(LinuxFolders, NoRoamingFolderMeansNoLauncherFolder) {
  struct NoFolders final : Folders {
    std::optional<std::filesystem::path> roaming_app_data() const override { return std::nullopt; }
    std::optional<std::filesystem::path> local_app_data() const override { return std::nullopt; }
    std::optional<std::string> environment(std::string_view) const override { return std::nullopt; }
  } none;
  EXPECT_EQ(app_data_folder(none), std::nullopt);
  EXPECT_EQ(app_cache_folder(none), std::nullopt);
}

}  // namespace
}  // namespace zorvik::platform
