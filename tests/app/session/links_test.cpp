// The link commands and the guarded opener for addresses from the service.
#include <gtest/gtest.h>

#include "app/assets/asset_table.h"
#include "app/commands/links.h"
#include "tests/app/session/session_fixture.h"
#include "zorvik/build_config.h"

namespace zorvik::test {
namespace {

using LinksTest = SessionFixture;

// Runs every row through the command table, so both the registration and the answer of each
// command are checked. A refused row must also leave the opener untouched.
TEST_F(LinksTest, SitePagesAndFixedAddresses) {
  struct Case {
    std::string command;
    nlohmann::json args;
    std::optional<std::string> opened;  // none: refused with "Trang không hợp lệ"
  };
  // Page names match exactly: "Features" and "gtavi " are refused because neither case nor
  // trailing spaces are forgiven. The name need not be the path, as "features" opens
  // /theisle/tinh-nang.
  const std::vector<Case> cases = {
      {"open_site", {{"page", "features"}}, site_base() + "/theisle/tinh-nang"},
      {"open_site", {{"page", "gtavi"}}, site_base() + "/gtavi"},
      {"open_site", {{"page", "Features"}}, std::nullopt},
      {"open_site", {{"page", "gtavi "}}, std::nullopt},
      {"open_site", {{"page", ""}}, std::nullopt},
      {"open_discord", nlohmann::json::object(), site_base() + "/discord"},
      {"open_privacy", nlohmann::json::object(), site_base() + "/privacy"},
      {"open_viet_hoa", nlohmann::json::object(), std::string(build::kForumUrl)},
  };
  CommandTable table;
  register_link_commands(table);
  for (const auto& c : cases) {
    // The list of opened addresses grows across the rows, so each row compares against its own
    // starting count.
    size_t before = links.opened().size();
    const auto* entry = table.find(c.command);
    // Must stop the test here, since the next lines dereference the entry.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind, CommandKind::AtOnce);
    auto answer = entry->fn(*app, call(c.command, c.args));
    if (c.opened) {
      ASSERT_TRUE(answer.has_value()) << c.command;
      EXPECT_TRUE(answer->is_null());
      ASSERT_EQ(links.opened().size(), before + 1);
      EXPECT_EQ(links.opened().back(), *c.opened);
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), "Trang không hợp lệ");
      EXPECT_EQ(links.opened().size(), before) << "nothing is opened";
    }
  }
  // The paths above start with a slash, so a base ending in one would give "//discord".
  EXPECT_EQ(site_base().back() == '/', false);
}

// The privacy notice of the pages names the site from the page build settings;
// "Đọc đầy đủ" opens open_privacy. Both are the one site.
TEST_F(LinksTest, ThePrivacyNoticeNamesTheSiteThePrivacyLinkOpens) {
  auto config = assets::lookup_asset("/build-config.js");
  ASSERT_TRUE(config);
  // The key includes the opening quote, so skipping its 10 characters lands on the first character
  // of the value. With the key at 20, the value starts at 30; a closing quote at 33 gives a length
  // of 3.
  const std::string key = "siteUrl: \"";
  auto at = config->body.find(key);
  // Without this stop, adding the key length to npos would wrap round to a small, valid-looking
  // position.
  ASSERT_NE(at, std::string::npos) << config->body;
  at += key.size();
  auto end = config->body.find('"', at);
  ASSERT_NE(end, std::string::npos);
  const std::string shown = config->body.substr(at, end - at);

  ASSERT_TRUE(open_privacy(*app, call("open_privacy")).has_value());
  ASSERT_FALSE(links.opened().empty());
  EXPECT_EQ(links.opened().back(), shown + "/privacy");
  EXPECT_EQ(shown, site_base());
}

TEST_F(LinksTest, OpenerFailureTextIsPassedOn) {
  links.fail_with("xdg-open: not found");
  auto answer = open_discord(*app, call("open_discord"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "xdg-open: not found");
  // The opener is still set to fail, yet the error is about the missing key: the arguments are
  // checked before anything is opened.
  auto missing = open_site(*app, call("open_site"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "invalid args `page` for command `open_site`: command open_site missing required key page");
}

TEST_F(LinksTest, ServerLinksOpenOnlyWebAddressesAsTheTestReadThem) {
  struct Case {
    const char* address;
    const char* opened;  // none: refused
  };
  const Case cases[] = {
      {"HTTPS://Verify.Example.invalid/a?b=1", "https://verify.example.invalid/a?b=1"},
      {"https://verify.example.invalid/x", "https://verify.example.invalid/x"},
      // What the test skips or reads in its own way never reaches the system.
      {" https://verify.example.invalid/x", "https://verify.example.invalid/x"},
      {"\x01https://verify.example.invalid/x\x7f", "https://verify.example.invalid/x%7F"},
      {"https://verify.example.invalid/x\" --flag \"y", "https://verify.example.invalid/x%22%20--flag%20%22y"},
      {"https://verify.example.invalid/\nx\ty", "https://verify.example.invalid/xy"},
      {"https:\\\\verify.example.invalid\\x", "https://verify.example.invalid/x"},
      {"file:///C:/Windows", nullptr},
      {"steam://open/main", nullptr},
      {"/launcher/verify", nullptr},
      {"", nullptr},
      {"http://", nullptr},
  };
  for (const auto& [address, expected] : cases) {
    // A null expectation marks a refusal and must not reach the text comparison below.
    const bool ok = expected != nullptr;
    size_t before = links.opened().size();
    auto opened = open_server_link(*app, address);
    EXPECT_EQ(opened.has_value(), ok) << address;
    if (ok) {
      ASSERT_EQ(links.opened().size(), before + 1);
      EXPECT_EQ(links.opened().back(), expected) << address;
    } else {
      EXPECT_EQ(opened.error(), "Máy chủ trả về liên kết không hợp lệ.");
      EXPECT_EQ(links.opened().size(), before);
    }
  }
}

}  // namespace
}  // namespace zorvik::test
