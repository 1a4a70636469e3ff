/*
 * Checks how a machine id is read from the registry, first from the real installation and then
 * from values the tests plant themselves. The fixture makes a scratch key in the current user's
 * hive; a test writes raw UTF-16 units or bytes there and reads them back through
 * `read_machine_text`, the function under test. Tables of cases pin down which values come back as
 * trimmed UTF-8 and which error kind the others give.
 */
#include "platform/machine_id.h"

#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win/registry_text.h"

namespace zorvik::platform {
namespace {

TEST(WinMachineId, ReadsTheInstallationsMachineGuid) {
  auto id = make_system_machine_id()->read_machine_id();
  ASSERT_TRUE(id.has_value()) << machine_id_error_text(id.error());
  // `regex_match` must cover the whole string, so a leftover blank, brace or NUL around the
  // 8-4-4-4-12 hex digits fails here.
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-fA-F]{8}-([0-9a-fA-F]{4}-){3}[0-9a-fA-F]{12}"))) << *id;
  EXPECT_EQ(make_system_machine_id()->read_machine_id(), id) << "the same on every read";
}

// Values written under a key of this test in the current user's hive.
class RegistryValueTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps the keys of test programs running at the same time apart.
    subkey_ = L"Software\\ZorvikTests\\machine-id-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subkey_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, subkey_.c_str());
  }
  void put(const wchar_t* name, DWORD type, const void* data, std::size_t bytes) {
    ASSERT_EQ(RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(bytes)),
              ERROR_SUCCESS);
  }
  // Stores exactly the units given and adds no terminator, so a case decides for itself whether
  // its value ends in NUL.
  void put_text(const wchar_t* name, DWORD type, const std::u16string& units) {
    put(name, type, units.data(), units.size() * sizeof(char16_t));
  }
  std::expected<std::string, MachineIdError> read(const wchar_t* name) {
    return win::read_machine_text(HKEY_CURRENT_USER, subkey_, name);
  }

  std::wstring subkey_;
  HKEY key_ = nullptr;
};

TEST_F(RegistryValueTest, StringValuesAreTrimmedAndKeptOtherwise) {
  struct Case {
    const wchar_t* name;
    DWORD type;
    std::u16string stored;
    std::string expected;
  };
  // Blanks go only at the ends: the no-break space inside `unicode-space` stays. In
  // `nul-then-blank` the six units end in a blank and a NUL, so the NUL has to go before the blank
  // counts as trailing. `expand` keeps its variable unexpanded, and a value of blanks alone is an
  // empty text, not an error.
  const Case cases[] = {
      {L"plain", REG_SZ, u"4c4c4544-0042-3510-8058-b4c04f4e4d32", "4c4c4544-0042-3510-8058-b4c04f4e4d32"},
      {L"with-nul", REG_SZ, std::u16string(u"abc-def\0\0", 9), "abc-def"},
      {L"blanks", REG_SZ, u" \tabc-def\t ", "abc-def"},
      {L"unicode-space", REG_SZ, u"\u3000abc\u00a0def\u2003", "abc\u00a0def"},
      {L"nul-then-blank", REG_SZ, std::u16string(u" abc \0", 6), "abc"},
      {L"upper", REG_SZ, u"ABC-DEF", "ABC-DEF"},
      {L"expand", REG_EXPAND_SZ, u"%SystemRoot%\\x", "%SystemRoot%\\x"},
      {L"non-ascii", REG_SZ, u"m\u00e1y-\U0001F3AE", "máy-\U0001F3AE"},
      {L"blank-only", REG_SZ, u"  ", ""},
  };
  for (const auto& c : cases) {
    put_text(c.name, c.type, c.stored);
    auto text = read(c.name);
    ASSERT_TRUE(text.has_value()) << testing::PrintToString(std::wstring(c.name));
    EXPECT_EQ(*text, c.expected) << testing::PrintToString(std::wstring(c.name));
  }
}

TEST_F(RegistryValueTest, UnusableValuesFailWithTheirKind) {
  const DWORD number = 7;
  put(L"dword", REG_DWORD, &number, sizeof(number));
  // The explicit length keeps the inner NULs; without it the string would end after `a`.
  const std::u16string multi(u"a\0b\0\0", 5);
  put_text(L"multi", REG_MULTI_SZ, multi);
  put(L"binary", REG_BINARY, "abcd", 4);
  // A high surrogate followed by `c` instead of a low one has no UTF-8 form.
  put_text(L"lone-surrogate", REG_SZ, std::u16string(u"ab") + char16_t(0xD800) + u"cd");
  put_text(L"lone-low-surrogate", REG_SZ, std::u16string(1, char16_t(0xDC00)));
  // Three bytes are one and a half UTF-16 units.
  put(L"odd-bytes", REG_SZ, "abc", 3);

  struct Case {
    const wchar_t* name;
    MachineIdError expected;
  };
  const Case cases[] = {
      {L"dword", MachineIdError::WrongType},
      {L"multi", MachineIdError::WrongType},
      {L"binary", MachineIdError::WrongType},
      {L"lone-surrogate", MachineIdError::InvalidText},
      {L"lone-low-surrogate", MachineIdError::InvalidText},
      {L"odd-bytes", MachineIdError::InvalidText},
      {L"absent", MachineIdError::Missing},
  };
  for (const auto& c : cases) {
    auto text = read(c.name);
    // The streamed `*text` is evaluated only when the assertion fails, which is when a value is
    // there.
    ASSERT_FALSE(text.has_value()) << testing::PrintToString(std::wstring(c.name)) << " read " << *text;
    EXPECT_EQ(text.error(), c.expected) << testing::PrintToString(std::wstring(c.name));
  }
}

TEST_F(RegistryValueTest, MissingKeyIsMissing) {
  // Here the key itself is absent, unlike the `absent` case above, where only the value is; both
  // give the same kind.
  auto text = win::read_machine_text(HKEY_CURRENT_USER, subkey_ + L"\\no-such-key", L"MachineGuid");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), MachineIdError::Missing);
}

TEST_F(RegistryValueTest, LongValuesAreReadWhole) {
  // 5000 units take 10000 bytes, so a read cut off at a smaller fixed buffer would show as a
  // shorter string.
  std::u16string stored(5000, u'g');
  put_text(L"long", REG_SZ, stored);
  EXPECT_EQ(read(L"long").value_or("<error>"), std::string(5000, 'g'));
}

}  // namespace
}  // namespace zorvik::platform
