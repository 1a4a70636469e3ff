#include "core/games/game_ini.h"

#include <gtest/gtest.h>

#include "tests/support/fake_folders.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::FakeFolders;
using test::read_bytes;
using test::TempFolder;
using test::write_bytes;

const char* encoding_name(TextEncoding e) {
  switch (e) {
    case TextEncoding::Utf8:
      return "Utf8";
    case TextEncoding::Utf8Bom:
      return "Utf8Bom";
    case TextEncoding::Utf16Le:
      return "Utf16Le";
    case TextEncoding::Utf16Be:
      return "Utf16Be";
  }
  return "?";
}

TEST(TextFile, EncodingsReadAndWrittenByteForByte) {
  // "Tiếng Việt" and a character outside the BMP (U+1F600, a surrogate pair in UTF-16).
  const std::string text = "[S]\r\nk=Ti\xE1\xBA\xBFng \xF0\x9F\x98\x80\r\n";
  struct Case {
    TextEncoding encoding;
    std::string bytes;
  };
  const Case cases[] = {
      {TextEncoding::Utf8, text},
      {TextEncoding::Utf8Bom, "\xEF\xBB\xBF" + text},
      {TextEncoding::Utf16Le,
       std::string("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0T\0i\0\xBF\x1En\0g\0 \0\x3D\xD8\x00\xDE\r\0\n\0", 36)},
      {TextEncoding::Utf16Be,
       std::string("\xFE\xFF\0[\0S\0]\0\r\0\n\0k\0=\0T\0i\x1E\xBF\0n\0g\0 \xD8\x3D\xDE\x00\0\r\0\n", 36)},
  };
  TempFolder root{"zorvik-ini"};
  for (const auto& c : cases) {
    EXPECT_EQ(encode_text(text, c.encoding), c.bytes) << encoding_name(c.encoding);
    const fs::path path = root / (std::string(encoding_name(c.encoding)) + ".ini");
    write_bytes(path, c.bytes);
    auto read = read_text_file(path);
    ASSERT_TRUE(read.has_value()) << encoding_name(c.encoding) << ": " << read.error().message();
    EXPECT_EQ(*read, (TextFile{text, c.encoding})) << encoding_name(c.encoding);
  }
}

TEST(TextFile, MissingFileAndBareMarks) {
  TempFolder root{"zorvik-ini"};
  EXPECT_EQ(read_text_file(root / "none" / "GameUserSettings.ini"), (TextFile{"", TextEncoding::Utf8}));
  write_bytes(root / "le.ini", std::string("\xFF\xFE", 2));
  EXPECT_EQ(read_text_file(root / "le.ini"), (TextFile{"", TextEncoding::Utf16Le}));
  EXPECT_EQ(encode_text("", TextEncoding::Utf16Le), std::string("\xFF\xFE", 2));
  write_bytes(root / "be.ini", std::string("\xFE\xFF", 2));
  EXPECT_EQ(read_text_file(root / "be.ini"), (TextFile{"", TextEncoding::Utf16Be}));
  write_bytes(root / "bom.ini", "\xEF\xBB\xBF");
  EXPECT_EQ(read_text_file(root / "bom.ini"), (TextFile{"", TextEncoding::Utf8Bom}));
  // Two bytes of a BOM are not a mark: they must then be UTF-8 themselves, which they are not.
  write_bytes(root / "half.ini", "\xEF\xBB");
  EXPECT_FALSE(read_text_file(root / "half.ini").has_value());
}

TEST(TextFile, BadEncodingsAreRefusedWithTheirText) {
  const std::string cases[] = {
      std::string("\xFF\xFE"
                  "a\0b",
                  5),  // odd number of bytes after the mark
      std::string("\xFF\xFE\x00\xD8"
                  "a\0",
                  6),                      // lone high surrogate (LE)
      std::string("\xFE\xFF\xDC\x00", 4),  // lone low surrogate (BE)
      "k=v\xC3(\n",                        // invalid UTF-8
      "\xEF\xBB\xBFk=\xED\xA0\x80\n",      // UTF-8 of a surrogate after a BOM
      "k=\xC0\xAF",                        // overlong form
  };
  TempFolder root{"zorvik-ini"};
  for (const auto& bytes : cases) {
    write_bytes(root / "bad.ini", bytes);
    auto read = read_text_file(root / "bad.ini");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), "not UTF-8 or UTF-16 text");
    EXPECT_EQ(read.error(), std::errc::illegal_byte_sequence);
  }
  // Another failure than a missing file is passed on.
  auto folder = read_text_file(root.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), std::errc::is_a_directory);
}

TEST(IniGet, Table) {
  const std::string text =
      "Culture=top\n"
      "[Internationalization]\n"
      "  culture  =  vi-VN  \n"
      "NoEquals\n"
      ";Language=commented\n"
      "[ Internationalization ]\n"
      "Culture=spaced-inside\n"
      "  [internationalization]  \n"
      "Language=en\n"
      "[Other]\n"
      "Culture=other\n";
  struct Case {
    std::string_view section, key;
    std::optional<std::string_view> value;
  };
  const Case cases[] = {
      {"Internationalization", "Culture", "vi-VN"},
      {"INTERNATIONALIZATION", "CULTURE", "vi-VN"},
      {"Internationalization", "Language", "en"},
      {"Internationalization", ";Language", "commented"},
      {" Internationalization ", "Culture", "spaced-inside"},
      {"Other", "Culture", "other"},
      {"Internationalization", "NoEquals", std::nullopt},
      {"Missing", "Culture", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ini_get(text, c.section, c.key), c.value) << c.section << "/" << c.key;
  }
  // A key twice, also across two blocks of the section: the last one.
  EXPECT_EQ(ini_get("[A]\nk=1\nk=2\n[B]\n[A]\nk=3\n", "A", "k"), "3");
}

TEST(IniSet, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::string key;
    std::optional<std::string> value;
    std::string expected;
  };
  const Case cases[] = {
      {"empty text gets the section", "", "Culture", "vi", "[Internationalization]\nCulture=vi\n"},
      {"rewritten in place, caller's spelling", "[internationalization]\r\n  culture = en \r\nx=1\r\n",
       "Culture", "vi", "[internationalization]\r\nCulture=vi\r\nx=1\r\n"},
      {"LF stays LF, final line end added", "[Internationalization]\nCulture=en", "Culture", "vi",
       "[Internationalization]\nCulture=vi\n"},
      {"mixed line ends become CRLF", "a=1\n[Internationalization]\r\nCulture=en\nb=2", "Culture", "vi",
       "a=1\r\n[Internationalization]\r\nCulture=vi\r\nb=2\r\n"},
      {"second occurrence dropped", "[Internationalization]\nCulture=a\nx=1\nCulture=b\n", "Culture", "vi",
       "[Internationalization]\nCulture=vi\nx=1\n"},
      {"removal drops every occurrence",
       "[Internationalization]\nCulture=a\nx=1\nCULTURE=b\n[O]\nCulture=c\n", "Culture", std::nullopt,
       "[Internationalization]\nx=1\n[O]\nCulture=c\n"},
      {"new key after the block's last non-blank line",
       "[Internationalization]\nCulture=en\n\n\n[Other]\nk=v\n", "Language", "vi",
       "[Internationalization]\nCulture=en\nLanguage=vi\n\n\n[Other]\nk=v\n"},
      {"missing section after one empty line", "[A]\nk=v\n", "Culture", "vi",
       "[A]\nk=v\n\n[Internationalization]\nCulture=vi\n"},
      {"missing section after an existing blank line", "[A]\nk=v\n\n", "Culture", "vi",
       "[A]\nk=v\n\n[Internationalization]\nCulture=vi\n"},
      {"key only in the second block moves to the first",
       "[Internationalization]\na=1\n\n[B]\n[Internationalization]\nCulture=en\n", "Culture", "vi",
       "[Internationalization]\na=1\nCulture=vi\n\n[B]\n[Internationalization]\n"},
      {"removal of an absent key only fixes line ends", "[A]\r\nk=v\nx", "Culture", std::nullopt,
       "[A]\r\nk=v\r\nx\r\n"},
      {"removal on empty text", "", "Culture", std::nullopt, ""},
      {"lines above the first header never match", "Culture=top\n[Internationalization]\n", "Culture", "vi",
       "Culture=top\n[Internationalization]\nCulture=vi\n"},
      {"header with spaces inside is another section", "[ Internationalization ]\nCulture=en\n", "Culture",
       "vi", "[ Internationalization ]\nCulture=en\n\n[Internationalization]\nCulture=vi\n"},
      {"header with spaces outside is the section", "  [Internationalization]\t\nCulture=en\n", "Culture",
       "vi", "  [Internationalization]\t\nCulture=vi\n"},
      {"other carriage returns are content", "[Internationalization]\nk=a\rb\n", "Culture", "vi",
       "[Internationalization]\nk=a\rb\nCulture=vi\n"},
      {"section with only blank lines", "\n\n[Internationalization]\n\n", "Culture", "vi",
       "\n\n[Internationalization]\nCulture=vi\n\n"},
  };
  for (const auto& c : cases) {
    auto value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
    EXPECT_EQ(ini_set(c.text, "Internationalization", c.key, value), c.expected) << c.name;
  }
}

TEST(IniInsertLine, AfterTheLastNonBlankLineOrAtTheFront) {
  std::vector<std::string> out{"[A]", "x=1", " ", ""};
  bool done = false;
  ini_insert_line("2", "k", out, done);
  EXPECT_EQ(out, (std::vector<std::string>{"[A]", "x=1", "k=2", " ", ""}));
  EXPECT_TRUE(done);
  ini_insert_line("3", "k", out, done);  // already done
  EXPECT_EQ(out.size(), 5u);
  std::vector<std::string> blank{"", "\t"};
  bool blank_done = false;
  ini_insert_line("v", "k", blank, blank_done);
  EXPECT_EQ(blank, (std::vector<std::string>{"k=v", "", "\t"}));
  std::vector<std::string> none{"a"};
  bool none_done = false;
  ini_insert_line(std::nullopt, "k", none, none_done);
  EXPECT_EQ(none, std::vector<std::string>{"a"});
  EXPECT_FALSE(none_done);
}

TEST(ReplaceTextFile, EditsKeepEncodingAndLineEndsByteForByte) {
  struct Case {
    TextEncoding encoding;
    std::string eol;
  };
  const Case cases[] = {
      {TextEncoding::Utf8, "\n"},      {TextEncoding::Utf8, "\r\n"},    {TextEncoding::Utf8Bom, "\n"},
      {TextEncoding::Utf8Bom, "\r\n"}, {TextEncoding::Utf16Le, "\n"},   {TextEncoding::Utf16Le, "\r\n"},
      {TextEncoding::Utf16Be, "\n"},   {TextEncoding::Utf16Be, "\r\n"},
  };
  TempFolder root{"zorvik-ini"};
  for (const auto& c : cases) {
    const std::string& e = c.eol;
    const std::string before = "[ScalabilityGroups]" + e + "sg.ResolutionQuality=100" + e + e +
                               "[Internationalization]" + e + "Culture=en" + e + e + "[Other]" + e +
                               "x=\xC3\xA9" + e;
    const std::string after = "[ScalabilityGroups]" + e + "sg.ResolutionQuality=100" + e + e +
                              "[Internationalization]" + e + "Culture=vi" + e + "Language=vi" + e + e +
                              "[Other]" + e + "x=\xC3\xA9" + e;
    const fs::path path = root / "Config" / "GameUserSettings.ini";
    write_bytes(path, encode_text(before, c.encoding));

    auto file = read_text_file(path);
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(file->encoding, c.encoding);
    std::string text = ini_set(file->text, "Internationalization", "Culture", "vi");
    text = ini_set(text, "Internationalization", "Language", "vi");
    ASSERT_TRUE(replace_text_file(path, text, file->encoding).has_value());
    EXPECT_EQ(read_bytes(path), encode_text(after, c.encoding))
        << encoding_name(c.encoding) << (e.size() == 2 ? " CRLF" : " LF");
    EXPECT_FALSE(fs::exists(root / "Config" / "GameUserSettings.ini.zorvik.tmp"));
  }
}

TEST(ReplaceTextFile, CreatesFoldersSurvivesAStaleTempAndReportsAFailedRename) {
  TempFolder root{"zorvik-ini"};
  const fs::path path = root / "a" / "b" / "GameUserSettings.ini";
  ASSERT_TRUE(replace_text_file(path, "[S]\nk=v\n", TextEncoding::Utf8).has_value());
  EXPECT_EQ(read_bytes(path), "[S]\nk=v\n");

  // A temporary file left by an earlier failure does not stop the next write.
  write_bytes(root / "a" / "b" / "GameUserSettings.ini.zorvik.tmp", "stale");
  ASSERT_TRUE(replace_text_file(path, "[S]\nk=w\n", TextEncoding::Utf8Bom).has_value());
  EXPECT_EQ(read_bytes(path), "\xEF\xBB\xBF[S]\nk=w\n");

  // The target is a folder with content: the rename fails, the temporary file goes.
  const fs::path blocked = root / "blocked.ini";
  write_bytes(blocked / "inside", "x");
  auto failed = replace_text_file(blocked, "k=v\n", TextEncoding::Utf8);
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(fs::exists(root / "blocked.ini.zorvik.tmp"));
  EXPECT_EQ(read_bytes(blocked / "inside"), "x");

  // A parent that is a file cannot be created.
  write_bytes(root / "file", "x");
  EXPECT_FALSE(
      replace_text_file(root / "file" / "GameUserSettings.ini", "k=v\n", TextEncoding::Utf8).has_value());
}

TEST(SettingsPaths, FromLocalAppData) {
  TempFolder root{"zorvik-ini"};
  FakeFolders folders;
  EXPECT_EQ(scum_settings_ini_path(folders), std::nullopt);
  EXPECT_EQ(isle_settings_ini_path(folders), std::nullopt);

  folders.env["LOCALAPPDATA"] = root.path().string();
  EXPECT_EQ(scum_settings_ini_path(folders), root / "SCUM/Saved/Config/WindowsNoEditor/GameUserSettings.ini");

  const fs::path client = root / "TheIsle/Saved/Config/WindowsClient/GameUserSettings.ini";
  const fs::path windows = root / "TheIsle/Saved/Config/Windows/GameUserSettings.ini";
  EXPECT_EQ(isle_settings_ini_path(folders), client);  // neither exists
  fs::create_directories(client);                      // a folder of that name does not count
  write_bytes(windows, "x");
  EXPECT_EQ(isle_settings_ini_path(folders), windows);  // only Windows holds a file
  fs::remove(client);
  write_bytes(client, "x");
  EXPECT_EQ(isle_settings_ini_path(folders), client);  // both
  EXPECT_EQ(isle_settings_ini_for(root.path(), "Windows"), windows);
}

}  // namespace
}  // namespace zorvik
