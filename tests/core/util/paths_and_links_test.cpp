/*
 * Checks path and text conversion, link detection, folder listing and tree deletion against what
 * the file system itself shows. The tests that need the disk each build a small tree in a
 * TempFolder of their own, so they share no state and may run in any order. Links and junctions
 * lead to a sibling folder with a known file in it, which shows whether a call stopped at the link
 * or went through.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/util/folder_listing.h"
#include "core/util/links.h"
#include "core/util/path_text.h"
#include "tests/support/links.h"
#include "tests/support/temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::write_bytes;

TEST(PathFromUtf8, VietnameseTextsNameTheFoldersTheyWrite) {
  struct Case {
    std::string text;
    std::u8string expected;
  };
  // The input is spelled in hex escapes and the expected name as a u8 literal, so the two reach
  // fs::path by different routes. The first text is split before its last c because a hex escape
  // takes in every hex digit after it, and c is one.
  const Case cases[] = {
      {"Nguy\xe1\xbb\x85n \xc4\x90\xe1\xbb\xa9" "c", u8"Nguyễn Đức"},
      {"TheIsle/Saved", u8"TheIsle/Saved"},
      {"ti\xe1\xba\xbfng Vi\xe1\xbb\x87t.ini", u8"tiếng Việt.ini"},
      {"", u8""},
  };
  TempFolder temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const fs::path path = path_from_utf8(c.text);
    EXPECT_EQ(path, fs::path(c.expected));
    EXPECT_EQ(path_to_utf8(path), c.text);
    EXPECT_EQ(path_to_utf8_lossy(path), c.text);
    // The empty text would name the temporary folder itself and the one with a slash a nested
    // pair, so neither is made on the disk.
    if (c.text.empty() || c.text.find('/') != std::string::npos) continue;
    // The folder made under the text's path is the one the decoded name gives.
    fs::create_directories(temp / path_from_utf8(c.text));
    EXPECT_TRUE(fs::is_directory(temp / fs::path(c.expected)));
  }
}

TEST(PathToUtf8, WhatIsNotTextIsReplacedWhereShownAndRefusedWhereExact) {
#ifdef _WIN32
  // An unpaired surrogate: a name Windows allows and UTF-8 cannot carry.
  const fs::path odd(std::wstring{L'b', L'a', L'd', static_cast<wchar_t>(0xD800), L'.', L'p', L'a', L'k'});
#else
  const fs::path odd(std::string("bad\xff.pak"));
#endif
  EXPECT_EQ(path_to_utf8(odd), std::nullopt);
  // U+FFFD, three bytes in UTF-8, stands in for the one bad unit, and the text around it is kept.
  EXPECT_EQ(path_to_utf8_lossy(odd), "bad\xef\xbf\xbd.pak");
}

TEST(EntryIsLink, AFolderLinkIsALinkWhatItLeadsToAndPlainEntriesAreNot) {
  TempFolder temp;
  write_bytes(temp / "target" / "inside.txt", "x");
  write_bytes(temp / "plain.txt", "y");
  test::make_link(temp / "target", temp / "link");
  const std::string junction = test::make_junction(temp / "target", temp / "junction");
  EXPECT_EQ(entry_is_link(temp / "link"), true);
  EXPECT_EQ(entry_is_link(temp / "junction"), true) << junction;
  EXPECT_EQ(entry_is_link(temp / "target"), false);
  EXPECT_EQ(entry_is_link(temp / "plain.txt"), false);
  // Only the last component counts: the path runs through the link, but inside.txt is a plain
  // file.
  EXPECT_EQ(entry_is_link(temp / "link" / "inside.txt"), false);
  auto missing = entry_is_link(temp / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(is_link(temp / "link"));
  // is_link answers with a plain bool, so a missing entry is false here where entry_is_link
  // returns an error.
  EXPECT_FALSE(is_link(temp / "missing"));
}

TEST(FolderListing, AFolderLinkIsListedAsALinkAndNamesAreExact) {
  TempFolder temp;
  write_bytes(temp / "target" / "inside.txt", "x");
  write_bytes(temp / "dir" / fs::path(u8"Đức.pak"), "p");
  fs::create_directories(temp / "dir" / "sub");
  test::make_junction(temp / "target", temp / "dir" / "link");
  auto listed = list_folder_kinds(temp / "dir");
  ASSERT_TRUE(listed.has_value());
  std::map<std::string, fs::file_type> kinds;
  for (const ListedEntry& entry : *listed) {
    kinds[entry.name] = entry.kind;
    EXPECT_EQ(entry.file_name, path_from_utf8(entry.name));
    EXPECT_TRUE(fs::exists(temp / "dir" / entry.file_name)) << entry.name;
  }
  EXPECT_EQ(kinds["link"], fs::file_type::symlink);
  EXPECT_EQ(kinds["sub"], fs::file_type::directory);
  EXPECT_EQ(kinds["\xc4\x90\xe1\xbb\xa9" "c.pak"], fs::file_type::regular);
}

#ifdef _WIN32
TEST(IsLinkAttributes, OnlyNameSurrogateTagsAreLinks) {
  constexpr unsigned long kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
  struct Case {
    unsigned long attributes;
    unsigned long tag;
    bool link;
  };
  // Bit 0x20000000 of the tag marks a name surrogate: 0xA0000003 has it, 0x80000013 and 0x9000601A
  // do not. Tag 0 lacks it as well but counts as a link, and without the reparse attribute the tag
  // has no say.
  const Case cases[] = {
      {kReparse | FILE_ATTRIBUTE_DIRECTORY, 0xA0000003, true},  // a junction (mount point)
      {kReparse, 0xA000000C, true},                             // a symbolic link
      {kReparse, 0x80000013, false},                            // a deduplicated file
      {kReparse | FILE_ATTRIBUTE_DIRECTORY, 0x9000601A, false},  // a cloud placeholder folder
      {kReparse, 0x8000001B, false},                            // an app execution alias
      {kReparse | FILE_ATTRIBUTE_DIRECTORY, 0, true},           // no tag given (wine's links)
      {FILE_ATTRIBUTE_DIRECTORY, 0xA0000003, false},            // no reparse point at all
      {FILE_ATTRIBUTE_NORMAL, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_link_attributes(c.attributes, c.tag), c.link) << std::hex << c.attributes << " " << c.tag;
  }
}
#endif

TEST(RemoveTree, DeletesALinkItselfAndNeverEmptiesWhatItLeadsTo) {
  TempFolder temp;
  write_bytes(temp / "outside" / "keep.txt", "keep");
  write_bytes(temp / "tree" / "a.txt", "a");
  write_bytes(temp / "tree" / "sub" / "b.txt", "b");
  // The link lies two levels down, so the deletion meets it while it walks the tree, not as its
  // root.
  test::make_junction(temp / "outside", temp / "tree" / "sub" / "link");
  auto removed = remove_tree(temp / "tree");
  EXPECT_EQ(test::read_bytes(temp / "outside" / "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(temp / "outside"));
  if (test::under_wine()) {
    // wine cannot delete its links (the host's own): the folder holding the
    // link stays, and the failure says so; nothing else was spared.
    EXPECT_FALSE(removed.has_value());
    EXPECT_FALSE(fs::exists(temp / "tree" / "a.txt"));
    EXPECT_FALSE(fs::exists(temp / "tree" / "sub" / "b.txt"));
  } else {
    EXPECT_TRUE(removed.has_value()) << removed.error().message();
    EXPECT_FALSE(fs::exists(temp / "tree"));
  }
  // A tree that is not there counts as removed, so callers need not look first.
  EXPECT_TRUE(remove_tree(temp / "never-there").has_value());
}

}  // namespace
}  // namespace zorvik
