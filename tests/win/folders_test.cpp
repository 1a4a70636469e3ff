/*
 * Checks the system folder lookup against the session's environment, the launcher folders built on
 * it, and the reading of environment values, for which the last test first changes this process's
 * own environment.
 */
#include "platform/folders.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace zorvik::platform {
namespace {

std::filesystem::path env_path(const wchar_t* name) {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetEnvironmentVariableW(name, buffer, MAX_PATH * 4);
  // On success the length leaves out the terminating NUL; zero means unset or empty and gives an
  // empty path.
  return length == 0 ? std::filesystem::path() : std::filesystem::path(std::wstring(buffer, length));
}

TEST(WinFolders, KnownFoldersAreTheUsersApplicationDataFolders) {
  auto folders = make_system_folders();
  auto roaming = folders->roaming_app_data();
  auto local = folders->local_app_data();
  ASSERT_TRUE(roaming && local);
  EXPECT_TRUE(roaming->is_absolute());
  EXPECT_TRUE(std::filesystem::is_directory(*roaming));
  EXPECT_TRUE(std::filesystem::is_directory(*local));
  EXPECT_NE(*roaming, *local);
  // The session's environment names the same folders.
  EXPECT_TRUE(std::filesystem::equivalent(*roaming, env_path(L"APPDATA")));
  EXPECT_TRUE(std::filesystem::equivalent(*local, env_path(L"LOCALAPPDATA")));
}

TEST(WinFolders, LauncherFoldersAreNamedAfterTheApplication) {
  auto folders = make_system_folders();
  auto roaming = folders->roaming_app_data();
  auto local = folders->local_app_data();
  ASSERT_TRUE(roaming && local);
  EXPECT_EQ(app_data_folder(*folders), *roaming / "com.zorvik.launcher");
  EXPECT_EQ(app_cache_folder(*folders), *local / "com.zorvik.launcher");
}

TEST(WinFolders, EnvironmentValuesComeBackAsUtf8) {
  auto folders = make_system_folders();
  // 700 characters exceed MAX_PATH (260), so a reader with one buffer of that size would fail
  // here.
  const std::wstring long_value(700, L'd');
  ASSERT_TRUE(SetEnvironmentVariableW(L"ZORVIK_TEST_TEXT", L"C:\\Ng\u01b0\u1eddi d\u00f9ng"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"ZORVIK_TEST_EMPTY", L""));
  ASSERT_TRUE(SetEnvironmentVariableW(L"ZORVIK_TEST_LONG", long_value.c_str()));
  // A null value deletes the variable, which must read as nullopt, while the empty one above must
  // read as an empty string.
  SetEnvironmentVariableW(L"ZORVIK_TEST_UNSET", nullptr);

  // Letters outside ASCII take several bytes: U+01B0 becomes two and U+1EDD three.
  EXPECT_EQ(folders->environment("ZORVIK_TEST_TEXT"), "C:\\Người dùng");
  EXPECT_EQ(folders->environment("ZORVIK_TEST_EMPTY"), "");
  EXPECT_EQ(folders->environment("ZORVIK_TEST_LONG"), std::string(700, 'd'));
  EXPECT_EQ(folders->environment("ZORVIK_TEST_UNSET"), std::nullopt);
  EXPECT_EQ(folders->environment(""), std::nullopt);

  auto system_root = folders->environment("SystemRoot");
  ASSERT_TRUE(system_root);
  // The value is UTF-8, so u8path is needed; the plain path constructor would read it in the ANSI
  // code page.
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(*system_root)));
}

}  // namespace
}  // namespace zorvik::platform
