/*
 * Checks the settings-file rules of The Isle from the bottom up: wildcard matching, file name
 * checks, parsing text into entries, and testing an entry against a rule. The CheckIsleIni tests
 * then run the whole path, where each listed file is read from a config folder, decoded, parsed
 * for the wanted sections and turned into violation rows. check_of builds the enabled policy for
 * these runs. A listed file that cannot be used yields no rows and does not stop the others.
 */
#include "core/scan/isle_ini.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/games/game_ini.h"
#include "scan_fixture.h"
#include "tests/support/links.h"

namespace zorvik {

// GoogleTest finds PrintTo through the namespace of its argument, so this stays outside the
// unnamed namespace below. Without it a failed comparison would print raw bytes.
void PrintTo(const IniEntry& e, std::ostream* os) { *os << "{" << e.section << " | " << e.key << " | " << e.value << "}"; }

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Only '*' is special here: '?' and brackets stand for themselves. The pattern has to cover the
// whole text, so "a*b" rejects "abx". "*b*b" needs two separate b's, and on "abab" the first star
// must not settle the match too early.
TEST(GlobMatchCi, PatternTable) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"r.*", "R.ShadowQuality", true},  {"*shadow*", "r.ShadowQuality", true}, {"a*b", "ab", true},
      {"a*b", "axxb", true},             {"a*b", "abx", false},                 {"*", "", true},
      {"*", "anything", true},           {"abc", "ABC", true},                  {"abc", "abcd", false},
      {"a?c", "abc", false},             {"a?c", "a?c", true},                  {"a**b", "ab", true},
      {"*b*b", "abab", true},            {"*b*b", "ab", false},                 {"[x]", "[X]", true},
      {"\xC3\x89*", "\xC3\xA9t\xC3\xA9", false},  // only ASCII letters fold
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match_ci(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(IsValidIniFileName, NameTable) {
  for (const char* ok : {"WindowsClient/Engine.ini", "ENGINE.INI", "Game.Ini"}) EXPECT_TRUE(is_valid_ini_file_name(ok)) << ok;
  // At most one folder may precede the file name, and separators must be single forward slashes.
  // Parent steps, drive prefixes, leading slashes or spaces, and a bare ".ini" are refused.
  for (const char* bad : {"a/b/c.ini", "../Engine.ini", "Engine.txt", "/Engine.ini", "WindowsClient//Engine.ini",
                          "Win\\Engine.ini", "C:Engine.ini", " Engine.ini", ".ini"}) {
    EXPECT_FALSE(is_valid_ini_file_name(bad)) << bad;
  }
}

TEST(ParseIniText, SectionsKeysAndValues) {
  // Lines before the first wanted section are dropped, and a byte order mark in front of a header
  // is tolerated. '!' and '-' lines set nothing, while a leading '+' or '.' is stripped. A
  // bracketed line with trailing text is not a header, so the section in force stays: "stays" is
  // kept, but "still" falls under [Ignored] and is lost. A carriage return alone does not end a
  // line.
  const std::string text =
      "before=1\r\n"
      "\xEF\xBB\xBF[/Script/Engine.RendererSettings]\r\n"
      "r.Fog=1\r\n"
      "  +r.Shadow = \"2\"  \n"
      ".r.Dots=3\n"
      "!r.Removed=4\n"
      "-r.Minus=5\n"
      "# comment=6\n"
      "; comment=7\n"
      "no equals sign\n"
      "CVars=r.Fog=0\n"
      "+CVars=\"r.Bloom=1\"\n"
      "CVars=noequals\n"
      "r.Comment=1 ; kept\n"
      "[Ignored] trailing\n"
      "stays=current\n"
      "[Ignored]\n"
      "x=1\n"
      "[/script/engine.renderersettings] trailing\n"
      "still=current\n"
      "[ /Script/Engine.RendererSettings ]\n"
      "R.FOG=9\n"
      "lone carriage\rreturn=1\n"
      "last=no line feed";
  // The section pattern is lower case and still selects the mixed-case headers, and rows carry the
  // spelling from the file.
  const auto entries = parse_ini_text(text, {"/script/engine.*"});
  const std::string s = "/Script/Engine.RendererSettings";
  // One entry per key, compared without case: R.FOG=9 replaces the value of r.Fog but keeps the
  // first position and spelling. The CVars lines are unpacked, which is where r.Bloom comes from,
  // and "CVars=noequals" yields nothing. Text after ';' within a value is part of the value.
  const std::vector<IniEntry> expected = {
      {s, "r.Fog", "9"},          {s, "r.Shadow", "2"},       {s, "r.Dots", "3"},
      {s, "r.Bloom", "1"},        {s, "r.Comment", "1 ; kept"}, {s, "stays", "current"},
      {s, "lone carriage\rreturn", "1"}, {s, "last", "no line feed"},
  };
  EXPECT_EQ(entries, expected);
}

TEST(ParseIniText, LimitsOnKeysAndValues) {
  const std::string key100(100, 'k');
  const std::string key101(101, 'q');
  std::string value150;
  // Each é takes two bytes, so a limit counted in bytes would cut at 50 characters and one counted
  // in characters cuts at 100.
  for (int i = 0; i < 150; ++i) value150 += "\xC3\xA9";  // 150 characters, 300 bytes
  std::string value100;
  for (int i = 0; i < 100; ++i) value100 += "\xC3\xA9";
  const auto entries = parse_ini_text("[S]\n" + key100 + "=1\n" + key101 + "=1\nlong=" + value150 + "\n=empty\n", {"*"});
  // Two entries survive: the 100-character key and "long". The 101-character key is dropped whole
  // instead of being shortened, and so is the line with an empty key.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].key, key100);
  EXPECT_EQ(entries[1].value, value100);
}

TEST(IniRuleMatches, OperatorTable) {
  struct Case {
    const char* op;
    json value;
    const char* entry;
    bool hit;
  };
  // "eq" compares as numbers when both sides parse, so 1 equals "1.0f" and "1e0"; otherwise it
  // compares text without ASCII case, as with "x1f" and "X1F". "lt" and "gt" need a finite number
  // on both sides, which rules out "abc", "inf" and the overflowing "1e400". "any" ignores the
  // value. Operator names are case-sensitive, and an unknown one such as "ne" matches nothing.
  const std::vector<Case> cases = {
      {"eq", 1, "1", true},          {"eq", 1, "1.0", true},       {"eq", 1, "1.0f", true},
      {"eq", 1, "1e0", true},        {"eq", 1, "01x", false},      {"eq", 1, " 1 ", true},
      {"eq", "ABC", "abc", true},    {"eq", "ABC", "abcd", false}, {"eq", true, "TRUE", true},
      {"eq", 1.5, "1.50", true},     {"eq", "1f", "1", true},      {"eq", "x1f", "X1F", true},
      {"eq", nullptr, "", false},    {"eq", json::array(), "[]", false},
      {"lt", 90, "89.9", true},      {"lt", 90, "90", false},      {"lt", 90, "abc", false},
      {"gt", 90, "90.5f", true},     {"gt", 90, "90", false},      {"gt", 90, "inf", false},
      {"gt", 90, "1e400", false},    {"gt", "90", "+91", true},    {"gt", 90, ".5e3", true},
      {"any", nullptr, "whatever", true}, {"any", json::object(), "", true},
      {"EQ", 1, "1", false},         {"ne", 1, "2", false},
  };
  for (const auto& c : cases) {
    IniRule rule{"r.*", c.op, c.value};
    EXPECT_EQ(ini_rule_matches(rule, "r.Fog", c.entry), c.hit) << c.op << " " << c.value.dump() << " vs " << c.entry;
  }
  // Even "any" applies only to keys that the rule's pattern matches.
  EXPECT_FALSE(ini_rule_matches(IniRule{"r.*", "any", nullptr}, "t.Fog", "1"));
}

IniCheck check_of(std::vector<std::string> files, std::vector<std::string> sections, std::vector<IniRule> rules) {
  IniCheck c;
  c.enabled = true;
  c.files = std::move(files);
  c.sections = std::move(sections);
  c.rules = std::move(rules);
  return c;
}

TEST(CheckIsleIni, ReadsListedFilesInTheirEncodingAndReportsHits) {
  test::ScanDir config;
  config.write("WindowsClient/Engine.ini", "[SystemSettings]\nr.Fog=0\nr.Other=1\n");
  // The same content as UTF-16 shows that the encoding is worked out per file, not assumed to be
  // UTF-8.
  config.write("Game.ini", encode_text("[SystemSettings]\nr.Fog=0\n", TextEncoding::Utf16Le));
  config.write("bad.ini", "\xFF\xFE\x00");  // not decodable
  config.mkdir("Dir.ini");
  // The four entries after Game.ini give no rows, each for its own reason. The rule says r.fog,
  // yet the rows report r.Fog as written in the file.
  const auto rows = check_isle_ini(config.path(), check_of({"WindowsClient/Engine.ini", "Game.ini", "bad.ini", "Dir.ini",
                                                             "missing.ini", "../Engine.ini"},
                                                            {"SystemSettings"}, {{"r.fog", "eq", 0}}));
  const std::vector<IniViolation> expected = {
      {"WindowsClient/Engine.ini", "SystemSettings", "r.Fog", "0"},
      {"Game.ini", "SystemSettings", "r.Fog", "0"},
  };
  EXPECT_EQ(rows, expected);
}

TEST(CheckIsleIni, SwitchedOffOrWithoutSectionsOrRulesGivesNothing) {
  test::ScanDir config;
  config.write("Engine.ini", "[S]\nk=1\n");
  // This baseline yields one row, so each empty result below is due to the single field changed in
  // its copy.
  IniCheck on = check_of({"Engine.ini"}, {"S"}, {{"k", "any", nullptr}});
  EXPECT_EQ(check_isle_ini(config.path(), on).size(), 1u);
  IniCheck off = on;
  off.enabled = false;
  EXPECT_TRUE(check_isle_ini(config.path(), off).empty());
  IniCheck no_sections = on;
  no_sections.sections.clear();
  EXPECT_TRUE(check_isle_ini(config.path(), no_sections).empty());
  IniCheck no_rules = on;
  no_rules.rules.clear();
  EXPECT_TRUE(check_isle_ini(config.path(), no_rules).empty());
}

TEST(CheckIsleIni, FileSizeLimitIsOneMebibyte) {
  test::ScanDir config;
  // The head is 8 bytes, so exact.ini gets 1,048,568 spaces and ends right on the limit, which is
  // inclusive. The padding holds no '=' and adds no entry, and the setting sits at the start, so a
  // reader that merely truncated over.ini would still report it and fail the test.
  const std::string head = "[S]\nk=1\n";
  config.write("exact.ini", head + std::string(1'048'576 - head.size(), ' '));
  config.write("over.ini", head + std::string(1'048'577 - head.size(), ' '));
  const auto rows = check_isle_ini(config.path(), check_of({"exact.ini", "over.ini"}, {"S"}, {{"k", "any", nullptr}}));
  EXPECT_EQ(rows, (std::vector<IniViolation>{{"exact.ini", "S", "k", "1"}}));
}

TEST(CheckIsleIni, RegularFilesAreReadThroughLinksAndBrokenLinksAreSkipped) {
  // A member who puts a link to the real file in its place is read all the
  // same; a link to nothing, a folder and (on Linux) a FIFO are skipped.
  test::ScanDir config;
  config.write("Real/Engine.ini", "[S]\nk=1\n");
  test::make_link(config.path() / "Real" / "Engine.ini", config.path() / "Link.ini");
  test::make_link(config.path() / "Gone" / "Engine.ini", config.path() / "Broken.ini");
  fs::create_directories(config.path() / "Folder.ini");
#ifndef _WIN32
  // A FIFO without a writer: opening it for a plain read would wait for ever.
  ASSERT_EQ(::mkfifo((config.path() / "Fifo.ini").c_str(), 0600), 0);
#endif
  // On Windows no Fifo.ini is created, so there the entry is simply a missing file and the
  // expected rows stay the same.
  const auto rows = check_isle_ini(config.path(), check_of({"Link.ini", "Broken.ini", "Folder.ini", "Fifo.ini",
                                                            "Real/Engine.ini"},
                                                           {"S"}, {{"k", "any", nullptr}}));
  // The link and its target are both listed, and each gives a row under the name the policy used;
  // files are not merged by identity.
  EXPECT_EQ(rows, (std::vector<IniViolation>{{"Link.ini", "S", "k", "1"}, {"Real/Engine.ini", "S", "k", "1"}}));
}

TEST(CheckIsleIni, AFileNamedInVietnameseByThePolicyIsRead) {
  test::ScanDir config;
  config.write(fs::path(u8"Cấu hình/Engine.ini"), "[S]\nk=1\n");
  // The policy holds names as UTF-8 bytes. On Windows a path built from a plain string is read in
  // the active code page, so these bytes must be converted as UTF-8 to reach the folder created
  // above.
  const std::string name = "C\xe1\xba\xa5u h\xc3\xacnh/Engine.ini";
  const auto rows = check_isle_ini(config.path(), check_of({name}, {"S"}, {{"k", "any", nullptr}}));
  EXPECT_EQ(rows, (std::vector<IniViolation>{{name, "S", "k", "1"}}));
}

TEST(CheckIsleIni, AtMostTwentyRowsInFileThenEntryOrderOneRowPerEntry) {
  test::ScanDir config;
  std::string a = "[S]\n", b = "[S]\n";
  // Every key is distinct, because a repeated key would replace the earlier entry and lower the
  // count.
  for (int i = 0; i < 15; ++i) a += "a" + std::to_string(i) + "=1\n";
  for (int i = 0; i < 10; ++i) b += "b" + std::to_string(i) + "=1\n";
  config.write("A.ini", a);
  config.write("B.ini", b);
  // Two rules hit every entry: still one row each.
  const auto rows =
      check_isle_ini(config.path(), check_of({"A.ini", "B.ini"}, {"S"}, {{"*", "any", nullptr}, {"*", "eq", 1}}));
  // The files offer 25 entries, 15 and 10. A.ini uses 15 of the 20 places, so B.ini stops after b0
  // to b4.
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[0].key, "a0");
  EXPECT_EQ(rows[14].key, "a14");
  EXPECT_EQ(rows[15].file, "B.ini");
  EXPECT_EQ(rows[19].key, "b4");
}

}  // namespace
}  // namespace zorvik
