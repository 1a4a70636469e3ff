// The launcher's resources as Windows reads them from the program file that
// carries them (this test program links them): the version record, the icon
// group and the manifest.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_version.h"

namespace zorvik::platform {
namespace {

// A null module handle stands for the running executable, so the tests read the resources linked
// into this very program.
std::filesystem::path own_program() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

std::string fixed_version(const VS_FIXEDFILEINFO& info, bool product) {
  const DWORD ms = product ? info.dwProductVersionMS : info.dwFileVersionMS;
  const DWORD ls = product ? info.dwProductVersionLS : info.dwFileVersionLS;
  return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." + std::to_string(HIWORD(ls)) + "." +
         std::to_string(LOWORD(ls));
}

TEST(WinResources, VersionRecordNamesTheProduct) {
  const VersionStrings strings = system_file_versions().file_version_strings(own_program());
  EXPECT_EQ(strings.product_name, "zorvik Launcher");
  EXPECT_EQ(strings.file_description, "zorvik Launcher");

  const std::wstring path = own_program().wstring();
  DWORD handle = 0;
  // A size of 0 means there is no version record, so the test stops before it reads from an empty
  // buffer.
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
  // The key picks one language and code page block, so strings stored under another block are not
  // found. A missing string comes back empty, which fails the comparison without reading a null
  // pointer. The value points into data, so it is copied out.
  auto string_value = [&](const wchar_t* name) {
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), key.c_str(), &value, &length) || length == 0) return std::wstring();
    return std::wstring(static_cast<const wchar_t*>(value));
  };
  EXPECT_EQ(string_value(L"CompanyName"), L"zorvik");
  EXPECT_EQ(string_value(L"FileVersion"), L"0.28.0");
  EXPECT_EQ(string_value(L"ProductVersion"), L"0.28.0");
  void* fixed = nullptr;
  UINT length = 0;
  // The root block holds the binary version numbers. They are stored apart from the strings above
  // and can differ from them, so both are checked.
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", &fixed, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed_version(*static_cast<VS_FIXEDFILEINFO*>(fixed), false), "0.28.0.0");
  EXPECT_EQ(fixed_version(*static_cast<VS_FIXEDFILEINFO*>(fixed), true), "0.28.0.0");
}

#pragma pack(push, 2)
// With 2-byte packing an entry takes 14 bytes, as in the resource. Default alignment would pad it
// to 16, and the second entry would be read from the wrong place.
struct IconDirEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
// The array is declared with one entry, but the resource holds count of them one after another.
struct IconDir {
  WORD reserved, type, count;
  IconDirEntry entries[1];
};
#pragma pack(pop)

TEST(WinResources, MainIconHasFourSizesInFullColour) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC group = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
  ASSERT_NE(group, nullptr);
  const auto* dir = static_cast<const IconDir*>(LockResource(LoadResource(self, group)));
  ASSERT_NE(dir, nullptr);
  ASSERT_EQ(dir->type, 1);
  std::vector<int> sizes;
  for (WORD i = 0; i < dir->count; ++i) {
    const IconDirEntry& e = dir->entries[i];
    // A byte cannot hold 256, so the format stores that width as 0.
    sizes.push_back(e.width == 0 ? 256 : e.width);
    EXPECT_EQ(e.bits, 32) << "icon " << i;
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 256}));
  // Windows picks the sizes it needs from the group.
  HICON small = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0));
  HICON large = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, 48, 48, 0));
  EXPECT_NE(small, nullptr);
  EXPECT_NE(large, nullptr);
  // The icons were loaded without LR_SHARED, so the test owns them.
  if (small) DestroyIcon(small);
  if (large) DestroyIcon(large);
}

TEST(WinResources, ManifestAsksForCommonControlsSix) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
  ASSERT_NE(found, nullptr);
  const char* text = static_cast<const char*>(LockResource(LoadResource(self, found)));
  // A resource has no closing NUL, so the length comes from SizeofResource.
  const std::string manifest(text, SizeofResource(self, found));
  const auto at = manifest.find("Microsoft.Windows.Common-Controls");
  ASSERT_NE(at, std::string::npos);
  // The search starts at the assembly's name, so a version that stands earlier in the manifest
  // does not count.
  EXPECT_NE(manifest.find("version=\"6.0.0.0\"", at), std::string::npos);
}

}  // namespace
}  // namespace zorvik::platform
