/*
 * Checks how a machine identifier is cleaned up and read. The two text functions are given raw
 * UTF-16 and UTF-8 and must trim the ends and reject malformed text; the readers are then tried on
 * a good file, a missing one, a folder and the system's own file. Results are std::expected
 * values, so one comparison covers both the text and the kind of error.
 */
#include "platform/machine_id.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/platform/temp_dir.h"

namespace zorvik::platform {
namespace {

TEST(MachineText, Utf16IsTrimmedAndDecodedStrictly) {
  struct Case {
    std::u16string raw;
    std::expected<std::string, MachineIdError> expected;
  };
  // Trimming takes NULs and Unicode spaces from the ends, while the no-break space inside "abc
  // def" stays. " abc " followed by a NUL also loses the space before that NUL. The last three
  // cases hold half a surrogate pair: a high one at the end, a low one at the start, and a high
  // one followed by a plain letter.
  const Case cases[] = {
      {u"4c4c4544-0042", "4c4c4544-0042"},
      {std::u16string(u"abc\0\0", 5), "abc"},
      {u" \tabc \r\n", "abc"},
      {std::u16string(u" abc \0", 6), "abc"},
      {u"\u3000\u2003abc\u00a0def\u205f", "abc\u00a0def"},
      {u"ABC", "ABC"},
      {u"\U0001F3AEx", "\U0001F3AEx"},
      {u"", ""},
      {std::u16string(u"ab") + char16_t(0xD800), std::unexpected(MachineIdError::InvalidText)},
      {std::u16string(1, char16_t(0xDFFF)) + u"ab", std::unexpected(MachineIdError::InvalidText)},
      {std::u16string(u"a") + char16_t(0xD800) + u"b", std::unexpected(MachineIdError::InvalidText)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(machine_text_from_utf16(c.raw), c.expected) << testing::PrintToString(c.raw);
  }
}

TEST(MachineText, Utf8IsTrimmedAndCheckedStrictly) {
  struct Case {
    std::string raw;
    std::expected<std::string, MachineIdError> expected;
  };
  // The bytes E3 80 80 are U+3000, the same wide space as in the UTF-16 cases, and are trimmed as
  // a whole. The same sequence without its last byte is an error and not something to trim.
  const Case cases[] = {
      {"0123456789abcdef0123456789abcdef\n", "0123456789abcdef0123456789abcdef"},
      {std::string("abc\n\0", 5), "abc"},
      {"\xe3\x80\x80 abc\t", "abc"},
      {"\xff\xfe", std::unexpected(MachineIdError::InvalidText)},
      {"\xc0\xaf", std::unexpected(MachineIdError::InvalidText)},        // overlong
      {"\xed\xa0\x80", std::unexpected(MachineIdError::InvalidText)},    // surrogate
      {"\xf4\x90\x80\x80", std::unexpected(MachineIdError::InvalidText)},  // above U+10FFFF
      {"ab\xe3\x80", std::unexpected(MachineIdError::InvalidText)},      // cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(machine_text_from_utf8(c.raw), c.expected) << testing::PrintToString(c.raw);
  }
}

TEST(LinuxMachineId, ReadsTheFile) {
  test::TempDir dir("machine-id");
  const auto file = dir.path() / "machine-id";
  // The file ends in a newline, which must not become part of the identifier.
  std::ofstream(file) << "b08dfa6083e7567a1921a715000001fb\n";
  EXPECT_EQ(make_file_machine_id(file)->read_machine_id(), "b08dfa6083e7567a1921a715000001fb");
}

TEST(LinuxMachineId, MissingAndUnreadableFilesFail) {
  test::TempDir dir("machine-id");
  // Absence and a failed read are kept apart: Missing for a path that does not exist, Unreadable
  // for one that exists but yields no text.
  EXPECT_EQ(make_file_machine_id(dir.path() / "none")->read_machine_id(),
            std::unexpected(MachineIdError::Missing));
  EXPECT_EQ(make_file_machine_id(dir.path())->read_machine_id(), std::unexpected(MachineIdError::Unreadable))
      << "a folder cannot be read as the file";
}

TEST(LinuxMachineId, TheSystemsIdentifierIsReadWhenPresent) {
  std::error_code error;
  // The overload with an error code does not throw, so a failed lookup leads to a skip.
  if (!std::filesystem::exists("/etc/machine-id", error)) GTEST_SKIP() << "this system has no /etc/machine-id";
  auto id = make_system_machine_id()->read_machine_id();
  ASSERT_TRUE(id.has_value()) << machine_id_error_text(id.error());
  // The identifier differs between machines, so the test can check no more than that no blanks or
  // line ends are left in it.
  EXPECT_EQ(id->find_first_of(" \n\t"), std::string::npos);
}

}  // namespace
}  // namespace zorvik::platform
