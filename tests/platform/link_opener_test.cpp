/*
 * Checks that a link or path reaches the opener program as one unchanged argument, and that bad
 * targets and a missing program give errors. The fixture writes a small shell script in place of
 * the real opener; a test opens a target with it and then reads back what the script recorded. The
 * script runs as a process of its own, so arguments() has to wait for its file.
 */
#include "platform/link_opener.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/platform/temp_dir.h"

namespace zorvik::platform {
namespace {

// A stand-in for xdg-open that writes its arguments, one a line, to a file
// next to it (through a temporary name, so the file appears whole).
class LinkOpenerTest : public testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_.path() / "fake-xdg-open";
    marker_ = dir_.path() / "arguments";
    // The script prints the number of arguments before the arguments, so a target split at its
    // spaces would show as a count above 1. The marker path stands in single quotes in the script
    // and therefore must not contain one itself.
    std::ofstream(program_) << "#!/bin/sh\n"
                               "out='"
                            << marker_.string()
                            << "'\n"
                               "printf '%s\\n' \"$#\" \"$@\" > \"$out.part\"\n"
                               "mv \"$out.part\" \"$out\"\n";
    // A file made by ofstream is not executable, and the script could not be started without this.
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
  }

  // What the stand-in was started with; waits for it at most a minute.
  std::optional<std::string> arguments() {
    // 1200 turns of 50 milliseconds make the minute. When it runs out the result is nullopt, which
    // no expected text equals.
    for (int i = 0; i < 1200; ++i) {
      if (std::filesystem::exists(marker_)) {
        std::ifstream in(marker_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  // The first member, so that the folder exists before SetUp builds the two paths in it and is
  // removed after them.
  test::TempDir dir_{"link-opener"};
  std::filesystem::path program_;
  std::filesystem::path marker_;
};

TEST_F(LinkOpenerTest, TheTargetIsTheOnlyArgumentAndNoShellReadsIt) {
  // Quotes, $(...), ; and spaces reach the program unchanged: no shell parses the target.
  const std::string target = "https://example.invalid/a b?q='x'&r=$(touch pwned);echo `id`";
  auto opened = make_xdg_link_opener(program_.string())->open_link(target);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(arguments(), "1\n" + target + "\n");
  // Had a shell expanded the target, its touch command would have made this file in the working
  // directory.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
}

TEST_F(LinkOpenerTest, FilePathsAreHandedOverToo) {
  const std::string folder = (dir_.path() / "Người dùng").string();
  auto opened = make_xdg_link_opener(program_.string())->open_link(folder);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(arguments(), "1\n" + folder + "\n");
}

TEST_F(LinkOpenerTest, RefusedTargetsStartNothing) {
  struct Case {
    std::string target;
    std::string error;
  };
  const Case cases[] = {
      {"", "nothing to open"},
      {"--help", "cannot open --help: not a link or path"},
      {std::string("https://a\0b", 11), "the target holds a NUL character"},
  };
  auto opener = make_xdg_link_opener(program_.string());
  for (const auto& c : cases) {
    auto opened = opener->open_link(c.target);
    ASSERT_FALSE(opened.has_value()) << c.target;
    EXPECT_EQ(opened.error(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(marker_));
}

TEST_F(LinkOpenerTest, AProgramThatCannotStartIsAnError) {
  // The failed start has to come back to the caller, with the program's path and the system's own
  // text for the error.
  auto opened = make_xdg_link_opener((dir_.path() / "no-such-opener").string())->open_link("https://example.invalid");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "cannot start " + (dir_.path() / "no-such-opener").string() + ": No such file or directory");
}

}  // namespace
}  // namespace zorvik::platform
