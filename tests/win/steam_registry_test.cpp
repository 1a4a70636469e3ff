/*
 * Checks how a SteamPath value of each tested registry type comes back as UTF-8 text or as
 * nothing, using the real key under HKEY_CURRENT_USER. The fixture saves the user's value, the
 * tests overwrite it through one open key and read it back through the registry object, and the
 * tear-down restores it. The key belongs to the whole user account, so these tests must not run
 * side by side.
 */
#include "platform/steam_registry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/folders.h"

namespace zorvik::platform {
namespace {

const wchar_t* const kSteamKey = L"Software\\Valve\\Steam";

// Gives each test a SteamPath value of its own and puts back what was there.
class SteamRegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    HKEY probe = nullptr;
    // This must be asked before RegCreateKeyExW below, which creates a missing key and would hide
    // that it was not there.
    key_existed_ = RegOpenKeyExW(HKEY_CURRENT_USER, kSteamKey, 0, KEY_READ, &probe) == ERROR_SUCCESS;
    if (key_existed_) {
      DWORD size = 0;
      // The first query gives the type and size, the second the raw bytes, so a value of whatever
      // type can be written back unchanged.
      if (RegQueryValueExW(probe, L"SteamPath", nullptr, &saved_type_, nullptr, &size) == ERROR_SUCCESS) {
        saved_.resize(size);
        RegQueryValueExW(probe, L"SteamPath", nullptr, &saved_type_, saved_.data(), &size);
        had_value_ = true;
      }
      RegCloseKey(probe);
    }
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, kSteamKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
        ERROR_SUCCESS);
    folders_ = make_system_folders();
    registry_ = make_system_steam_registry(*folders_);
  }

  void TearDown() override {
    if (had_value_) {
      RegSetValueExW(key_, L"SteamPath", 0, saved_type_, saved_.data(), static_cast<DWORD>(saved_.size()));
    } else {
      RegDeleteValueW(key_, L"SteamPath");
    }
    RegCloseKey(key_);
    // Keys are removed only if the set-up made them, the child before its parent, because
    // RegDeleteKeyW refuses a key that has subkeys.
    if (!key_existed_) {
      RegDeleteKeyW(HKEY_CURRENT_USER, kSteamKey);
      RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Valve");  // fails harmlessly when not empty
    }
  }

  void set_value(DWORD type, const void* data, DWORD size) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(RegSetValueExW(key_, L"SteamPath", 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }
  void set_text(DWORD type, const std::wstring& text) {
    // The registry counts bytes and the closing NUL belongs to the text: "D:" takes (2 + 1) * 2 =
    // 6.
    set_value(type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }

  HKEY key_ = nullptr;
  bool key_existed_ = false;
  bool had_value_ = false;
  DWORD saved_type_ = 0;
  std::vector<BYTE> saved_;
  // Declared before registry_, which is built from it, so it is destroyed after it.
  std::unique_ptr<Folders> folders_;
  std::unique_ptr<SteamRegistry> registry_;
};

TEST_F(SteamRegistryTest, TextValuesAreReadAsTheyAreStored) {
  set_text(REG_SZ, L"c:/program files (x86)/steam");
  EXPECT_EQ(registry_->steam_path_value(), "c:/program files (x86)/steam");

  set_text(REG_EXPAND_SZ, L"%ProgramFiles%\\Steam");  // not expanded
  EXPECT_EQ(registry_->steam_path_value(), "%ProgramFiles%\\Steam");

  const wchar_t multi[] = L"D:\\Steam\0E:\\Other\0";  // two strings, then the closing NULs
  set_value(REG_MULTI_SZ, multi, sizeof multi);
  EXPECT_EQ(registry_->steam_path_value(), "D:\\Steam\nE:\\Other");

  const wchar_t vietnamese[] = L"D:\\Tr\u00f2 ch\u01a1i\\Steam";
  set_text(REG_SZ, vietnamese);
  EXPECT_EQ(registry_->steam_path_value(), "D:\\Tr\xC3\xB2 ch\xC6\xA1i\\Steam");

  // 0xD800 is half of a surrogate pair and x cannot complete it, so U+FFFD is expected in its
  // place.
  const wchar_t lone[] = {L'D', L':', static_cast<wchar_t>(0xD800), L'x', 0};
  set_value(REG_SZ, lone, sizeof lone);
  EXPECT_EQ(registry_->steam_path_value(), "D:\xEF\xBF\xBDx");

  // The registry stores the 8 bytes as given, so the reader has to go by the size and keep the
  // last character.
  const wchar_t no_terminator[] = {L'C', L':', L'\\', L'S'};
  set_value(REG_SZ, no_terminator, sizeof no_terminator);
  EXPECT_EQ(registry_->steam_path_value(), "C:\\S");
}

TEST_F(SteamRegistryTest, OtherTypesAndMissingValuesGiveNone) {
  const DWORD number = 5;
  set_value(REG_DWORD, &number, sizeof number);
  EXPECT_EQ(registry_->steam_path_value(), std::nullopt);
  // The four bytes spell "C:" in UTF-16, so it is the type that rules the value out, not its
  // content.
  set_value(REG_BINARY, "C\0:\0", 4);
  EXPECT_EQ(registry_->steam_path_value(), std::nullopt);
  RegDeleteValueW(key_, L"SteamPath");
  EXPECT_EQ(registry_->steam_path_value(), std::nullopt);
}

TEST_F(SteamRegistryTest, FallbackIsTheProgramFilesFolder) {
  EXPECT_EQ(registry_->fallback_steam_folders(),
            std::vector<std::filesystem::path>{std::filesystem::path(L"C:\\Program Files (x86)\\Steam")});
}

}  // namespace
}  // namespace zorvik::platform
