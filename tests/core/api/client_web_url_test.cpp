// The web-address test against the WHATWG URL parser cases without a base,
// and the cases of the links.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/api/web_url.h"

namespace zorvik {
namespace {

TEST(WebUrlTest, AgreesWithTheUrlStandardCasesWithoutABase) {
  std::ifstream in(std::string(ZORVIK_TEST_DATA_DIR) + "/whatwg-url/urltestdata.json");
  ASSERT_TRUE(in.good()) << "the URL test data (tests/data/whatwg-url) is missing";
  std::stringstream text;
  text << in.rdbuf();
  auto cases = nlohmann::json::parse(text.str(), nullptr, false);
  ASSERT_TRUE(cases.is_array());
  size_t checked = 0, web = 0;
  for (const auto& c : cases) {
    if (!c.is_object() || !c.contains("base") || !c["base"].is_null()) continue;
    const std::string input = c["input"].get<std::string>();
    bool want = false;
    if (!c.value("failure", false)) {
      const std::string protocol = c["protocol"].get<std::string>();
      want = (protocol == "http:" || protocol == "https:") && !c["hostname"].get<std::string>().empty();
    }
    EXPECT_EQ(is_web_url(input), want) << "input: " << input;
    if (want) EXPECT_EQ(web_url_href(input), c["href"].get<std::string>()) << "input: " << input;
    ++checked;
    web += want;
  }
  EXPECT_GT(checked, 300u);
  EXPECT_GT(web, 50u);
}

TEST(WebUrlTest, LinkCases) {
  const std::pair<const char*, bool> cases[] = {
      {"https://discord.example.invalid/invite", true},
      {"HTTPS://Example.invalid/Path", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://", false},
      {"https://", false},
      {"file:///etc/passwd", false},
      {"steam://open/main", false},
      {"javascript:alert(1)", false},
      {"/relative/path", false},
      {"", false},
      {"https://user@/x", false},
      {"https://host:99999/", false},
      {"https://[::1]/", true},
      {"https://[::1/", false},
      {"https://exa mple.invalid/", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(is_web_url(text), want) << text;
}

// What the link opener is handed: the address as the parse that passed the
// test writes it, never the text around it.
TEST(WebUrlTest, TheSerialisationOfLinkCases) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTPS://Example.invalid/Path", "https://example.invalid/Path"},
      {"  https://example.invalid/a b", "https://example.invalid/a%20b"},
      {"\x01https://example.invalid/\x7f", "https://example.invalid/%7F"},
      {"https://example.invalid/\"quoted\"?q=\"x\"&'y'#\"f\"", "https://example.invalid/%22quoted%22?q=%22x%22&%27y%27#%22f%22"},
      {"https://exa\tmple.invalid/x\ny", "https://example.invalid/xy"},
      {"http://example.invalid:80/a/./b/../c", "http://example.invalid/a/c"},
      {"https://example.invalid:0443", "https://example.invalid/"},
      {"https://example.invalid:8443?", "https://example.invalid:8443/?"},
      {"http:\\\\example.invalid\\x", "http://example.invalid/x"},
      {"https://user:p@ss@example.invalid/", "https://user:p%40ss@example.invalid/"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://[0:0::1]/", "https://[::1]/"},
      {"https://Bücher.example/ü", "https://xn--bcher-kva.example/%C3%BC"},
      {"https://example.invalid/a|b^c`d{e}", "https://example.invalid/a|b%5Ec%60d%7Be%7D"},
  };
  for (const auto& [text, href] : cases) EXPECT_EQ(web_url_href(text), std::string(href)) << text;
  EXPECT_EQ(web_url_href("file:///etc/passwd"), std::nullopt);
  EXPECT_EQ(web_url_href("https://"), std::nullopt);
}

TEST(WebUrlTest, AddressesLongerThanTheLimitAreRefused) {
  // Many labels outside ASCII: the host mapping's work grows with their
  // square, so the bound is on the text before any of it.
  auto address_of = [](std::size_t size) {
    std::string url = "https://";
    while (url.size() + 4 < size) url += "\xC3\xA9.";  // "é."
    url += "vn/";
    url.append(size - url.size(), 'a');
    return url;
  };
  const std::string at_limit = address_of(kMaxWebUrlBytes);
  ASSERT_EQ(at_limit.size(), kMaxWebUrlBytes);
  EXPECT_TRUE(is_web_url(at_limit));
  const std::string over = address_of(kMaxWebUrlBytes + 1);
  ASSERT_EQ(over.size(), kMaxWebUrlBytes + 1);
  EXPECT_FALSE(is_web_url(over));
  EXPECT_FALSE(is_web_url("https://example.invalid/" + std::string(kMaxWebUrlBytes, 'a')));
}

}  // namespace
}  // namespace zorvik
