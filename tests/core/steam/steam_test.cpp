#include "core/steam/steam.h"
#include "core/util/read_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <string>

#include "tests/support/fake_steam_registry.h"
#include "tests/support/temp_folder.h"
#include "tests/support/links.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::FakeSteamRegistry;
using test::TempFolder;
using test::write_bytes;

// A Steam folder with a library list, and libraries holding game folders.
struct SteamTree {
  TempFolder root{"zorvik-steam"};
  fs::path steam = root / "Steam";
  fs::path lib_a = root / "LibA";
  fs::path lib_b = root / "LibB";
  fs::path lib_c = root / "LibC";

  SteamTree() { fs::create_directories(steam / "steamapps"); }

  void library_list(std::string_view text) { write_bytes(steam / "steamapps" / "libraryfolders.vdf", text); }
  fs::path add_game(const fs::path& library, std::string_view name) {
    fs::path folder = library / "steamapps" / "common" / std::string(name);
    fs::create_directories(folder);
    return folder;
  }
};

std::string library_list_text(const SteamTree& t, std::string_view eol) {
  std::string s;
  auto line = [&](std::string_view l) {
    s += l;
    s += eol;
  };
  line("\"libraryfolders\"");
  line("{");
  line("\t\"0\"");
  line("\t{");
  line("\t\t\"path\"\t\t\"" + t.lib_a.string() + "\"");
  line("\t\t\"label\"\t\t\"\"");
  line("\t}");
  // An older form of the list: the folder under a number, not under "path".
  line("\t\"1\"\t\t\"" + t.lib_c.string() + "\"");
  // A third token on the line: not a library line.
  line("\t\t\"path\"\t\t\"" + t.lib_c.string() + "\"\t\"x\"");
  line("\t\t\"path\"\t\t\"" + t.lib_b.string() + "\"");
  line("}");
  return s;
}

TEST(FindSteamPath, RegistryValueIsUsedUnchangedAndFallbacksOnlyWithoutIt) {
  TempFolder root{"zorvik-steam"};
  fs::create_directories(root / "second");
  FakeSteamRegistry registry;
  registry.fallbacks = {root / "missing", root / "second"};

  // A value is taken as it is, even for a folder that does not exist.
  registry.value = "/nowhere/Steam Folder";
  EXPECT_EQ(find_steam_path(registry), fs::path("/nowhere/Steam Folder"));

  registry.value.reset();
  EXPECT_EQ(find_steam_path(registry), root / "second");

  fs::remove(root / "second");
  EXPECT_EQ(find_steam_path(registry), std::nullopt);
}

TEST(FindInSteamLibraries, SteamFolderFirstThenLibrariesInFileOrder) {
  for (std::string_view eol : {"\n", "\r\n"}) {
    SteamTree t;
    t.library_list(library_list_text(t, eol));
    EXPECT_EQ(steam_library_folders(t.steam), (std::vector<fs::path>{t.steam, t.lib_a, t.lib_b}))
        << "line end " << (eol.size() == 2 ? "CRLF" : "LF");

    // Only in the later library, and in the ignored one.
    auto in_b = t.add_game(t.lib_b, "SCUM");
    t.add_game(t.lib_c, "SCUM");
    EXPECT_EQ(find_in_steam_libraries(t.steam, "SCUM"), in_b);
    // The first library listed wins over the second.
    auto in_a = t.add_game(t.lib_a, "SCUM");
    EXPECT_EQ(find_in_steam_libraries(t.steam, "SCUM"), in_a);
    // The Steam folder wins over every library.
    auto in_steam = t.add_game(t.steam, "SCUM");
    EXPECT_EQ(find_in_steam_libraries(t.steam, "SCUM"), in_steam);
    // Found only in the ignored library: not found.
    t.add_game(t.lib_c, "The Isle");
    EXPECT_EQ(find_in_steam_libraries(t.steam, "The Isle"), std::nullopt);
  }
}

TEST(FindInSteamLibraries, WithoutALibraryListOnlyTheSteamFolderIsSearched) {
  SteamTree t;
  t.add_game(t.lib_a, "SCUM");
  EXPECT_EQ(find_in_steam_libraries(t.steam, "SCUM"), std::nullopt);
  auto in_steam = t.add_game(t.steam, "SCUM");
  EXPECT_EQ(find_in_steam_libraries(t.steam, "SCUM"), in_steam);
  // A file of the game's name is not a folder.
  write_bytes(t.steam / "steamapps" / "common" / "TheIsle", "x");
  EXPECT_EQ(find_in_steam_libraries(t.steam, "TheIsle"), std::nullopt);
}

TEST(FindInSteamLibraries, UnsafeNamesAreRefusedEvenWhenThePathExists) {
  SteamTree t;
  t.add_game(t.steam, "SCUM");
  // steamapps/common/.. is steamapps itself, which exists.
  for (std::string_view name : {"..", ".", "../common/SCUM", "SCUM/", ""}) {
    EXPECT_EQ(find_in_steam_libraries(t.steam, name), std::nullopt) << "'" << name << "'";
  }
}

TEST(FindInSteamLibraries, ALibraryPathHoldingANulByteIsRefused) {
  SteamTree t;
  fs::create_directories(t.lib_a);
  // Read up to its NUL the path would name lib_a itself, which exists, and
  // every game would be found in "lib_a\0/steamapps/common/<name>".
  const std::string list = "\"path\" \"" + t.lib_a.string() + std::string(1, '\0') + "/x\"\n\"path\" \"" +
                           t.lib_b.string() + "\"\n";
  t.library_list(list);
  EXPECT_EQ(steam_library_folders(t.steam), (std::vector<fs::path>{t.steam, t.lib_b}));
  EXPECT_EQ(find_in_steam_libraries(t.steam, "SCUM"), std::nullopt);
}

TEST(FindInSteamLibraries, ALibraryListThatIsNoSmallRegularFileCountsAsEmpty) {
  const fs::path list_path = fs::path("steamapps") / "libraryfolders.vdf";
#ifndef _WIN32
  {
    SteamTree t;  // a FIFO: opening it for a plain read would wait for a writer
    ASSERT_EQ(::mkfifo((t.steam / list_path).c_str(), 0600), 0);
    EXPECT_EQ(steam_library_folders(t.steam), (std::vector<fs::path>{t.steam}));
  }
  {
    SteamTree t;  // a device without end
    test::make_link("/dev/zero", t.steam / list_path);
    EXPECT_EQ(steam_library_folders(t.steam), (std::vector<fs::path>{t.steam}));
  }
#endif
  {
    SteamTree t;  // larger than Steam's small files: not read at all
    std::string list = "\"path\" \"" + t.lib_a.string() + "\"\n";
    list.append(kSmallFileBytes + 1 - list.size(), '\n');
    t.library_list(list);
    EXPECT_EQ(steam_library_folders(t.steam), (std::vector<fs::path>{t.steam}));
    list.resize(kSmallFileBytes);
    t.library_list(list);
    EXPECT_EQ(steam_library_folders(t.steam), (std::vector<fs::path>{t.steam, t.lib_a}));
  }
}

TEST(IsSafeFolderName, Table) {
  struct Case {
    std::string name;
    bool safe;
  };
  const Case cases[] = {
      {"SCUM", true},
      {"The Isle", true},
      {"Tr\xC3\xB2 ch\xC6\xA1i", true},  // letters outside ASCII
      {"a\xC2\xA0"
       "b",
       true},  // no-break space is no control character
      {std::string(100, 'a'), true},
      {std::string(101, 'a'), false},
      {std::string(50, 'a') + std::string(26, '\xC3'), false},  // not UTF-8
      {"", false},
      {" SCUM", false},
      {"SCUM ", false},
      {".SCUM", false},
      {"SCUM.", false},
      {"..", false},
      {". .", false},
      {"a/b", false},
      {"a\\b", false},
      {"C:", false},
      {"a\tb", false},
      {"a\x1f"
       "b",
       false},
      {"a\x7f"
       "b",
       false},
      {"a\xC2\x85"
       "b",
       false},  // U+0085
      {"a\xC2\x9F"
       "b",
       false},  // U+009F
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_safe_folder_name(c.name), c.safe) << "'" << c.name << "'";
  }
}

TEST(VdfLibraryPath, Table) {
  struct Case {
    std::string line;
    std::optional<std::string_view> path;
  };
  const Case cases[] = {
      {"\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"", "D:\\SteamLibrary"},
      {"\"path\" \"C:\\\\a\\\\\\\\b\\\\\"", "C:\\a\\\\b\\"},
      {"\"path\" \"\\\\\\\"", "\\\\"},  // three backslashes: one pair halved, the last kept
      {"\"path\" \"/home/m/Steam Library\"", "/home/m/Steam Library"},
      {"\"path\" \"D:\\\\Games", "D:\\Games"},  // closing quote missing
      {"\"path\" \"D:\\\\x\" \"extra\"", std::nullopt},
      {"\"path\"", std::nullopt},
      {"\"Path\" \"D:\\\\x\"", std::nullopt},
      {"\"1\" \"D:\\\\x\"", std::nullopt},
      {"path \"D:\\\\x\"", std::nullopt},
      {"", std::nullopt},
      // Many quotes: a third token is found however long the rest of the line.
      {"\"path\" \"D:\\\\x\"" + std::string(100001, '"'), std::nullopt},
      {"\"path\" \"D:\\\\x\" x y z", "D:\\x"},
  };
  for (const auto& c : cases) {
    auto got = vdf_library_path(c.line);
    EXPECT_EQ(got.has_value(), c.path.has_value()) << c.line;
    if (got && c.path) {
      EXPECT_EQ(*got, *c.path) << c.line;
    }
  }
}

TEST(AcfValue, FirstLineWithAValueWins) {
  const std::string text =
      "\"AppState\"\r\n{\r\n\t\"appid\"\t\t\"513710\"\r\n\t\"buildid\"\r\n\t\"buildid\"\t\t\" 1234 \"\r\n"
      "\t\"buildid\"\t\t\"999\"\r\n\t\"name\"\t\"SCUM\"\n}\n";
  EXPECT_EQ(acf_value(text, "appid"), "513710");
  EXPECT_EQ(acf_value(text, "buildid"), " 1234 ");  // not trimmed
  EXPECT_EQ(acf_value(text, "name"), "SCUM");
  EXPECT_EQ(acf_value(text, "BuildId"), std::nullopt);
  EXPECT_EQ(acf_value(text, "missing"), std::nullopt);
  // A line of many blank pieces and quotes still yields its first two tokens.
  const std::string quotes = "\"buildid\"  \"77\"" + std::string(100000, '"') + "\n";
  EXPECT_EQ(acf_value(quotes, "buildid"), "77");
  EXPECT_EQ(acf_value(std::string(100000, '"') + "\n\"k\" \"v\"", "k"), "v");
}

TEST(ReadAppBuild, NeedsStateFlagsFourAndABuildId) {
  struct Case {
    std::string manifest;
    std::optional<std::string> build;
  };
  const Case cases[] = {
      {"\"AppState\"\n{\n\t\"StateFlags\"\t\t\"4\"\n\t\"buildid\"\t\t\"17260211\"\n}\n", "17260211"},
      {"\"AppState\"\r\n{\r\n\t\"buildid\"\t\t\"17260211\"\r\n\t\"StateFlags\"\t\t\"4\"\r\n}\r\n",
       "17260211"},
      {"\"AppState\"\n{\n\t\"StateFlags\"\t\t\"1026\"\n\t\"buildid\"\t\t\"17260211\"\n}\n", std::nullopt},
      {"\"AppState\"\n{\n\t\"StateFlags\"\t\t\" 4\"\n\t\"buildid\"\t\t\"1\"\n}\n", std::nullopt},
      {"\"AppState\"\n{\n\t\"StateFlags\"\t\t\"4\"\n}\n", std::nullopt},
      {"\"AppState\"\n{\n\t\"buildid\"\t\t\"1\"\n}\n", std::nullopt},
      {"\"StateFlags\" \"4\"\n\"buildid\" \"1\xff\"\n", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    SteamTree t;
    auto game = t.add_game(t.lib_a, "SCUM");
    write_bytes(t.lib_a / "steamapps" / "appmanifest_513710.acf", c.manifest);
    EXPECT_EQ(read_app_build(game, 513710), c.build) << c.manifest;
    // Another app id names another manifest.
    EXPECT_EQ(read_app_build(game, 513711), std::nullopt);
  }
}

TEST(ReadAppBuild, NoManifestOrNoGrandparentGivesNone) {
  SteamTree t;
  auto game = t.add_game(t.lib_a, "SCUM");
  EXPECT_EQ(read_app_build(game, 513710), std::nullopt);
  EXPECT_EQ(read_app_build("/SCUM", 513710), std::nullopt);
  EXPECT_EQ(read_app_build("SCUM", 513710), std::nullopt);
}

TEST(SteamPathFromRegistryData, TextTypesOnly) {
  auto utf16 = [](std::u16string_view units) {
    std::vector<uint8_t> bytes;
    for (char16_t u : units) {
      bytes.push_back(static_cast<uint8_t>(u & 0xFF));
      bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    return bytes;
  };
  using platform::steam_path_from_registry_data;
  EXPECT_EQ(steam_path_from_registry_data(platform::kRegSz, utf16(std::u16string(u"c:/steam\0\0", 10))),
            "c:/steam");
  EXPECT_EQ(steam_path_from_registry_data(platform::kRegExpandSz, utf16(u"%A%\\S")), "%A%\\S");
  EXPECT_EQ(steam_path_from_registry_data(platform::kRegMultiSz, utf16(std::u16string(u"a\0b\0\0", 5))),
            "a\nb");
  EXPECT_EQ(steam_path_from_registry_data(platform::kRegSz, utf16(std::u16string(u"x\xD800y\xDC00", 4))),
            "x\xEF\xBF\xBDy\xEF\xBF\xBD");
  EXPECT_EQ(steam_path_from_registry_data(platform::kRegSz, utf16(u"\U0001F600")), "\xF0\x9F\x98\x80");
  EXPECT_EQ(steam_path_from_registry_data(4 /* REG_DWORD */, utf16(u"ab")), std::nullopt);
  EXPECT_EQ(steam_path_from_registry_data(platform::kRegSz, std::vector<uint8_t>{0x41}), std::nullopt);
}

TEST(SplitLines, CrBeforeLineFeedIsDropped) {
  EXPECT_EQ(split_lines("a\r\nb\nc\r"), (std::vector<std::string_view>{"a", "b", "c\r"}));
  EXPECT_EQ(split_lines("a\r\r\n\n"), (std::vector<std::string_view>{"a\r", ""}));
  EXPECT_TRUE(split_lines("").empty());
}

}  // namespace
}  // namespace zorvik
