/*
 * Checks that read_file_bytes returns a file's whole content only for a regular file no longer
 * than the given bound, and otherwise an error that names the cause. One test runs a table of
 * names in a temporary folder through the same call; the other asks for the same link twice, once
 * per LinkRule.
 */
#include "core/util/read_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <string>

#include "tests/support/temp_folder.h"
#include "tests/support/links.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::write_bytes;

TEST(ReadFileBytes, ReadsOnlyRegularFilesWithinTheBound) {
  TempFolder root{"zorvik-read"};
  write_bytes(root / "small", "abc");
  write_bytes(root / "exact", std::string(16, 'x'));
  // The bound passed below is 16 bytes: 16 are read whole, and 17 are refused, not cut to 16.
  write_bytes(root / "over", std::string(17, 'x'));
  fs::create_directories(root / "folder");
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  // The link gives the device a name inside the root, so the loop can reach it as root / name;
  // LinkRule::follow leads on to the device.
  test::make_link("/dev/zero", root / "zero");
#endif

  struct Case {
    const char* name;
    LinkRule links;
    std::optional<std::string> bytes;  // none: an error
    std::errc error = {};
  };
  const Case cases[] = {
      {"small", LinkRule::follow, "abc"},
      {"exact", LinkRule::follow, std::string(16, 'x')},
      {"over", LinkRule::follow, std::nullopt, std::errc::file_too_large},
      {"missing", LinkRule::follow, std::nullopt, std::errc::no_such_file_or_directory},
      {"folder", LinkRule::follow, std::nullopt, std::errc::is_a_directory},
#ifndef _WIN32
      // A FIFO with no writer would block a plain open and read for ever.
      {"fifo", LinkRule::follow, std::nullopt, std::errc::invalid_argument},
      // A device without end would fill the memory.
      {"zero", LinkRule::follow, std::nullopt, std::errc::invalid_argument},
#endif
      {"small", LinkRule::refuse, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.links == LinkRule::refuse ? " (links refused)" : ""));
    auto read = read_file_bytes(root / c.name, 16, c.links);
    if (c.bytes) {
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(*read, *c.bytes);
    } else {
      ASSERT_FALSE(read.has_value());
      // Comparing with std::errc matches by meaning, so the system's own error codes on each
      // platform fit one table.
      EXPECT_EQ(read.error(), c.error) << read.error().message();
    }
  }
}

// A link to a file is read through or refused, as asked.
TEST(ReadFileBytes, LinksAreFollowedOrRefused) {
  TempFolder root{"zorvik-read"};
  write_bytes(root / "small", "abc");
  test::make_link(root / "small", root / "link");
  auto followed = read_file_bytes(root / "link", 16, LinkRule::follow);
  ASSERT_TRUE(followed.has_value()) << followed.error().message();
  EXPECT_EQ(*followed, "abc");
  auto refused = read_file_bytes(root / "link", 16, LinkRule::refuse);
  ASSERT_FALSE(refused.has_value());
  // This is ELOOP, the error POSIX gives when a file is opened with O_NOFOLLOW and the name is a
  // link.
  EXPECT_EQ(refused.error(), std::errc::too_many_symbolic_link_levels) << refused.error().message();
}

}  // namespace
}  // namespace zorvik
