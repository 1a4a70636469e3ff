/*
 * Checks how process rows, window and driver names, and executable hashes are matched against
 * rules, and how the rows and window texts are gathered. Rows come either from small builders or
 * from a fake process table, with version strings read through a cache; each match pairs the name
 * as it came with the label of the rule. Hash matching works on real files in a ScanDir, and its
 * cache shows which files were hashed.
 */
#include "core/scan/rules.h"

#include <gtest/gtest.h>

#include <cctype>

#include "core/util/crypto.h"
#include "scan_fixture.h"
#include "tests/support/fake_file_version.h"
#include "tests/support/fake_processes.h"
#include "tests/support/fake_windows.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;

// The third field is the same for every rule, as the expected matches hold only name and label.
ProcessRule rule(std::string pattern, std::string label) { return ProcessRule{std::move(pattern), std::move(label), "flag"}; }

// The pid defaults to 1; cases with two processes pass 2 for the second so that the rows stand for
// different processes.
ProcessRow row(std::string name, std::optional<std::string> product = std::nullopt,
               std::optional<std::string> description = std::nullopt, uint32_t pid = 1) {
  ProcessRow r;
  r.name = std::move(name);
  r.product_name = std::move(product);
  r.file_description = std::move(description);
  r.pid = pid;
  return r;
}

struct ProcessCase {
  const char* what;
  std::vector<ProcessRow> rows;
  std::vector<ProcessRule> rules;
  std::vector<RuleMatch> expected;
};

// Each process is matched as one lower-cased text: the name, then the product and description that
// exist, joined by line feeds. For x.exe with only the description "Tool" that text is
// "x.exe\ntool", so a pattern with two line feeds misses it. Rules are tried in order and the
// first hit gives the label; equal pairs of name and label are reported once.
TEST(ProcessRules, MatchTable) {
  const std::vector<ProcessCase> cases = {
      {"non-ASCII upper-case process name, lower-case pattern",
       {row("\xC4\x90\xE1\xBB\x92.EXE")},  // ĐỒ.EXE
       {rule("\xC4\x91\xE1\xBB\x93.exe", "viet")},  // đồ.exe
       {{"\xC4\x90\xE1\xBB\x92.EXE", "viet"}}},
      {"upper-case pattern, lower-case name (outside ASCII too)",
       {row("\xC4\x91\xE1\xBB\x93-hack.exe")},
       {rule("\xC4\x90\xE1\xBB\x92-HACK", "viet")},
       {{"\xC4\x91\xE1\xBB\x93-hack.exe", "viet"}}},
      {"lower-casing does not fold sharp s to ss",
       {row("stra\xC3\x9F" "e.exe")},
       {rule("ss", "ss")},
       {}},
      {"matched through ProductName alone",
       {row("innocent.exe", "Cheat Engine", std::nullopt)},
       {rule("cheat engine", "ce")},
       {{"innocent.exe", "ce"}}},
      {"matched through FileDescription alone",
       {row("innocent.exe", std::nullopt, "Memory TRAINER")},
       {rule("trainer", "tr")},
       {{"innocent.exe", "tr"}}},
      {"a line feed in the pattern spans name and product",
       {row("x.exe", "Injector")},
       {rule("x.exe\ninj", "span")},
       {{"x.exe", "span"}}},
      {"a missing product leaves no empty part between name and description",
       {row("x.exe", std::nullopt, "Tool")},
       {rule("x.exe\n\ntool", "gap"), rule("x.exe\ntool", "joined")},
       {{"x.exe", "joined"}}},
      {"the first matching rule decides, even a later more specific one",
       {row("cheatengine.exe")},
       {rule("cheat", "first"), rule("cheatengine", "second")},
       {{"cheatengine.exe", "first"}}},
      {"an empty pattern matches every process unless an earlier rule did",
       {row("a.exe"), row("bad.exe", std::nullopt, std::nullopt, 2)},
       {rule("bad", "bad"), rule("", "any")},
       {{"a.exe", "any"}, {"bad.exe", "bad"}}},
      {"two processes with one name and rule give one entry",
       {row("x.exe", std::nullopt, std::nullopt, 1), row("x.exe", std::nullopt, std::nullopt, 2)},
       {rule("x", "l")},
       {{"x.exe", "l"}}},
      {"one name hitting different labels through its version strings gives two",
       {row("x.exe", std::nullopt, std::nullopt, 1), row("x.exe", "Trainer", std::nullopt, 2)},
       {rule("trainer", "t"), rule("x", "l")},
       {{"x.exe", "l"}, {"x.exe", "t"}}},
      {"the entry names the process as it came, not lower-cased",
       {row("CheatEngine.EXE")},
       {rule("cheatengine", "ce")},
       {{"CheatEngine.EXE", "ce"}}},
      {"no rules, no entries", {row("a.exe")}, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_process_rules(c.rows, c.rules), c.expected) << c.what;
  }
}

TEST(NameRules, WindowsAndDriversKeepDuplicatesAndAreCutTo200Characters) {
  const std::string long_title(150, 'x');
  // 150 ASCII + 60 two-byte letters = 210 characters; the cut keeps 50 of the letters.
  std::string long_name = long_title;
  // Upper case here against the lower-case pattern below, so the match also depends on
  // lower-casing outside ASCII.
  for (int i = 0; i < 60; ++i) long_name += "\xC3\x89";  // É
  std::string cut = long_title;
  // 150 + 50 = 200 characters, which is 250 bytes; a cut by bytes would keep only 25 of the
  // letters.
  for (int i = 0; i < 50; ++i) cut += "\xC3\x89";

  const std::vector<std::string> names = {"Cheat Engine 7.5 [Window]", "Cheat Engine 7.5 [Window]", "Notepad [Edit]",
                                          long_name};
  // Both Cheat Engine windows are reported, unlike equal processes, which give one entry. "Notepad
  // [Edit]" matches neither rule and is left out.
  const auto matches = match_name_rules(names, {rule("CHEAT ENGINE", "ce"), rule("\xC3\xA9", "accent")});
  const std::vector<RuleMatch> expected = {
      {"Cheat Engine 7.5 [Window]", "ce"}, {"Cheat Engine 7.5 [Window]", "ce"}, {cut, "accent"}};
  EXPECT_EQ(matches, expected);
  EXPECT_TRUE(match_name_rules(names, {}).empty());
  // An empty pattern matches every name here too.
  EXPECT_EQ(match_name_rules({"kdmapper.sys"}, {rule("", "any")}), (std::vector<RuleMatch>{{"kdmapper.sys", "any"}}));
}

TEST(WindowTexts, TitleBlankAndClassInBracketsForVisibleWindowsOnly) {
  test::FakeWindowSystem system;
  auto window = [](bool visible, std::string title, std::string cls, bool iconic = false) {
    test::FakeWindow w;
    w.visible = visible;
    w.iconic = iconic;
    w.title_text = std::move(title);
    w.class_text = std::move(cls);
    return w;
  };
  // Six windows give four texts: the hidden one and the one with neither title nor class are left
  // out. Minimized windows still count as visible.
  system.windows = {window(true, "Cheat Engine", "Window"), window(false, "Hidden", "Cls"),
                    window(true, "", ""),                   window(true, "", "OnlyClass"),
                    window(true, "Minimized", "M", true),   window(true, "NoClass", "")};
  // With one part missing the blank and the brackets stay, so " [OnlyClass]" starts with a blank
  // and "NoClass []" ends in empty brackets.
  EXPECT_EQ(list_window_texts(system),
            (std::vector<std::string>{"Cheat Engine [Window]", " [OnlyClass]", "Minimized [M]", "NoClass []"}));
}

TEST(ListProcesses, SortsByNameThenPathThenPidAndReadsVersionsOncePerPath) {
  using platform::ProcessEntry;
  // Given out of order, with ties at each level: four rows named a.exe, and two of them with the
  // same path.
  test::FakeProcessTable table({
      ProcessEntry{"b.exe", 7, 100, fs::path("/games/b.exe")},
      ProcessEntry{"a.exe", 9, 100, fs::path("/z/a.exe")},
      ProcessEntry{"B.exe", 3, 100, std::nullopt},
      ProcessEntry{"a.exe", 5, 100, fs::path("/y/a.exe")},
      ProcessEntry{"a.exe", 8, 100, std::nullopt},
      ProcessEntry{"a.exe", 2, 100, fs::path("/y/a.exe")},
  });
  test::FakeFileVersionReader versions;
  versions.strings[fs::path("/y/a.exe")] = {"Product A", "Description A"};
  VersionCache cache;

  auto rows = list_processes(table, cache, versions);
  std::vector<std::pair<std::string, uint32_t>> order;
  for (const auto& r : rows) order.emplace_back(r.name, r.pid);
  // Names compare by their bytes, so "B.exe" comes before "a.exe". Among the a.exe rows the one
  // without a path comes first, then /y before /z, and pid 2 before pid 5 on the shared path.
  EXPECT_EQ(order, (std::vector<std::pair<std::string, uint32_t>>{
                       {"B.exe", 3}, {"a.exe", 8}, {"a.exe", 2}, {"a.exe", 5}, {"a.exe", 9}, {"b.exe", 7}}));
  EXPECT_EQ(rows[2].product_name, "Product A");
  EXPECT_EQ(rows[2].file_description, "Description A");
  EXPECT_EQ(rows[4].product_name, std::nullopt);  // /z/a.exe has no version resource
  EXPECT_EQ(rows[1].product_name, std::nullopt);  // no path, no version strings
  // Pids 2 and 5 run from this path, yet it is read once.
  EXPECT_EQ(versions.reads[fs::path("/y/a.exe")], 1);
  EXPECT_EQ(versions.reads[fs::path("/z/a.exe")], 1);
  // Three distinct paths; the two rows without a path add no entry.
  EXPECT_EQ(cache.size(), 3u);  // (none, none) is cached like any other answer

  // A later change of the version resource is not seen while the cache lives.
  versions.strings[fs::path("/z/a.exe")] = {"Cheat Engine", std::nullopt};
  // The process table is refreshed on each call, while the version strings come from the cache.
  rows = list_processes(table, cache, versions);
  EXPECT_EQ(table.refreshes, 2);
  EXPECT_EQ(rows[4].product_name, std::nullopt);
  EXPECT_EQ(versions.reads[fs::path("/z/a.exe")], 1);
}

TEST(HashRules, MatchesDigestsIgnoringAsciiCaseOncePerNameAndLabel) {
  test::ScanDir dir;
  const auto bad = dir.write("bad.exe", "forbidden bytes");
  const auto good = dir.write("good.exe", "fine bytes");
  const std::string digest = sha256_hex(std::string_view("forbidden bytes"));
  std::string upper = digest;
  // The cast to unsigned char is required because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  auto exe_row = [](std::string name, uint32_t pid, std::optional<fs::path> exe) {
    ProcessRow r;
    r.name = std::move(name);
    r.pid = pid;
    r.exe_path = std::move(exe);
    return r;
  };
  // Two processes share bad.exe, one has no path, and one names a file that does not exist; the
  // last two are passed over without a cache entry.
  const std::vector<ProcessRow> rows = {exe_row("bad.exe", 1, bad), exe_row("bad.exe", 2, bad),
                                        exe_row("good.exe", 3, good), exe_row("nopath.exe", 4, std::nullopt),
                                        exe_row("gone.exe", 5, dir.path() / "gone.exe")};
  FileHashCache cache;
  // The blanks around the first digest are not trimmed, so that rule never matches although it
  // comes first. The upper-case one does.
  const std::vector<HashRule> rules = {{" " + digest + " ", "blanks", "ban"}, {upper, "upper", "ban"}};
  EXPECT_EQ(match_hash_rules(rows, rules, cache), (std::vector<RuleMatch>{{"bad.exe", "upper"}}));
  EXPECT_EQ(cache.size(), 2u);  // bad.exe once, good.exe

  FileHashCache untouched;
  // Without rules there is nothing to compare with, so no file is read or hashed.
  EXPECT_TRUE(match_hash_rules(rows, {}, untouched).empty());
  EXPECT_TRUE(untouched.empty());
}

TEST(HashRules, ExecutablesAbove64MiBAreNotHashed) {
  test::ScanDir dir;
  const auto exact = dir.write("exact.exe", "");
  const auto over = dir.write("over.exe", "");
  // 64 * 1024 * 1024 = 67'108'864 is still hashed; one byte more is not. Resizing sets the length
  // without the test having to write the content.
  fs::resize_file(exact, 67'108'864);
  fs::resize_file(over, 67'108'865);
  ProcessRow a;
  a.name = "exact.exe";
  a.exe_path = exact;
  ProcessRow b;
  b.name = "over.exe";
  b.exe_path = over;
  FileHashCache cache;
  // No match is expected; the rule is there because an empty rule list would hash nothing, and the
  // cache then tells which file was hashed.
  EXPECT_EQ(match_hash_rules({a, b}, {{std::string(64, '0'), "none", "ban"}}, cache), std::vector<RuleMatch>{});
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.count(exact), 1u);
}

}  // namespace
}  // namespace zorvik
