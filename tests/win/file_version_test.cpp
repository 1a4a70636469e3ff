/*
 * Checks the version strings read from a system library, and that files with nothing to read give
 * an empty result instead of an error.
 */
#include "platform/file_version.h"

#include <windows.h>

#include <fstream>

#include <gtest/gtest.h>

namespace zorvik::platform {
namespace {

std::filesystem::path system_dll(const wchar_t* name) {
  wchar_t folder[MAX_PATH] = {};
  GetSystemDirectoryW(folder, MAX_PATH);
  return std::filesystem::path(folder) / name;
}

TEST(WinFileVersion, ReadsBothStringsOfASystemLibrary) {
  const auto dll = system_dll(L"kernel32.dll");
  const VersionStrings strings = system_file_versions().file_version_strings(dll);
  // These two stop the test on a missing value, because both optionals are dereferenced below.
  ASSERT_TRUE(strings.product_name.has_value());
  ASSERT_TRUE(strings.file_description.has_value());
  EXPECT_FALSE(strings.product_name->empty());
  // Values come trimmed, without their terminating NUL.
  for (const auto& value : {*strings.product_name, *strings.file_description}) {
    EXPECT_NE(value.back(), '\0');
    EXPECT_NE(value.back(), ' ');
    EXPECT_NE(value.front(), ' ');
  }
}

TEST(WinFileVersion, AFileWithoutVersionResourceGivesNone) {
  const auto path = std::filesystem::temp_directory_path() / "zorvik-no-version.exe";
  // The temporary stream closes at the end of this statement, so the text is written before the
  // lookup.
  std::ofstream(path, std::ios::binary) << "not a program";
  EXPECT_EQ(system_file_versions().file_version_strings(path), VersionStrings{});
  // A missing file gives the same result as one without the resource, so callers cannot tell the
  // two apart.
  EXPECT_EQ(system_file_versions().file_version_strings(path.parent_path() / "zorvik-missing.exe"), VersionStrings{});
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace zorvik::platform
