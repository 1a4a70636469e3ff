// The table compiled into the program from ui/, the vendored libraries, the
// fonts, the stand-in pictures and the build settings.
#include <algorithm>
#include <cstdint>
#include <set>

#include <gtest/gtest.h>

#include "app/assets/asset_pack.h"
#include "app/assets/asset_table.h"
#include "zorvik/build_config.h"

namespace zorvik::assets {
namespace {

const AssetTable& table() { return embedded_assets(); }

std::string body_of(std::string_view key) {
  auto bytes = table().read(key);
  EXPECT_TRUE(bytes) << "missing " << key;
  return bytes.value_or("");
}

TEST(EmbeddedAssets, EveryEntryDecodesToItsRecordedSize) {
  ASSERT_GT(table().entries().size(), 0u);
  EXPECT_TRUE(std::is_sorted(table().entries().begin(), table().entries().end(),
                             [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; }));
  for (const auto& e : table().entries()) {
    auto bytes = table().read(e.key);
    ASSERT_TRUE(bytes) << e.key;
    EXPECT_EQ(bytes->size(), e.size) << e.key;
  }
  // Nothing of the page tests or of npm's files is shipped.
  for (const auto& e : table().entries()) {
    EXPECT_FALSE(e.key.starts_with("/tests/")) << e.key;
    EXPECT_FALSE(e.key.starts_with("/node_modules/")) << e.key;
    EXPECT_NE(e.key, "/package.json");
    EXPECT_NE(e.key, "/package-lock.json");
  }
}

TEST(EmbeddedAssets, PagesCarryThePolicyWithEveryScriptHash) {
  const std::string_view policy = table().content_security_policy();
  EXPECT_TRUE(policy.starts_with(configured_policy())) << policy;
  const std::string script_src = "; script-src 'self'";
  ASSERT_NE(policy.find(script_src), std::string_view::npos);

  std::size_t scripts = 0;
  for (const auto& e : table().entries()) {
    if (!is_script_key(e.key)) continue;
    ++scripts;
    const std::string hash = script_hash_source(body_of(e.key));
    EXPECT_NE(policy.find(" " + hash), std::string_view::npos) << e.key;
    EXPECT_NE(std::find(embedded_script_hashes().begin(), embedded_script_hashes().end(), hash),
              embedded_script_hashes().end())
        << e.key;
  }
  EXPECT_EQ(embedded_script_hashes().size(), scripts);
  EXPECT_EQ(policy, content_security_policy(std::vector<std::string>(embedded_script_hashes().begin(),
                                                                     embedded_script_hashes().end())));

  for (const char* page : {"/", "/index.html", "/map.html", "/phone.html", "/notify.html", "/islehud.html"}) {
    auto r = lookup_asset(page);
    ASSERT_TRUE(r) << page;
    EXPECT_EQ(r->content_type, "text/html") << page;
    ASSERT_EQ(r->headers.size(), 1u) << page;
    EXPECT_EQ(r->headers[0].second, policy);
  }
  for (const char* other : {"/build-config.js", "/vendor/three/three.module.js", "/art/scum.jpg", "/fonts/montserrat-latin.woff2", "/fonts/OFL.txt"}) {
    auto r = lookup_asset(other);
    ASSERT_TRUE(r) << other;
    EXPECT_EQ(r->key, other);
    EXPECT_TRUE(r->headers.empty()) << other;
  }
}

TEST(EmbeddedAssets, LibrariesAreLaidOutFlat) {
  for (const char* key : {"/vendor/three/three.module.js", "/vendor/three/three.core.js", "/vendor/three/GLTFLoader.js",
                          "/vendor/three/OrbitControls.js", "/vendor/three/SkeletonUtils.js",
                          "/vendor/three/BufferGeometryUtils.js", "/vendor/livekit-client.umd.js"}) {
    auto r = lookup_asset(key);
    ASSERT_TRUE(r) << key;
    EXPECT_EQ(r->key, key);
    EXPECT_EQ(r->content_type, "text/javascript");
    EXPECT_EQ(r->body.find("from 'three'"), std::string::npos) << key;
    EXPECT_EQ(r->body.find("'../utils/"), std::string::npos) << key;
  }
  const std::string gltf = body_of("/vendor/three/GLTFLoader.js");
  EXPECT_NE(gltf.find("from './three.module.js'"), std::string::npos);
  EXPECT_NE(gltf.find("from './BufferGeometryUtils.js'"), std::string::npos);
  EXPECT_NE(gltf.find("from './SkeletonUtils.js'"), std::string::npos);
  EXPECT_NE(body_of("/vendor/three/three.module.js").find("REVISION"), std::string::npos);
  EXPECT_NE(body_of("/vendor/three/LICENSE.three.txt").find("MIT"), std::string::npos);
  EXPECT_FALSE(body_of("/vendor/livekit-client.LICENSE").empty());
}

TEST(EmbeddedAssets, FontsAreServedAsWoff) {
  for (const char* key : {"/fonts/saira-stencil-700-latin.woff2", "/fonts/saira-stencil-700-vietnamese.woff2",
                          "/fonts/montserrat-vietnamese.woff2", "/fonts/montserrat-latin.woff2",
                          "/fonts/geologica-vietnamese.woff2", "/fonts/geologica-latin.woff2",
                          "/fonts/special-elite-latin.woff2"}) {
    auto r = lookup_asset(key);
    ASSERT_TRUE(r) << key;
    EXPECT_EQ(r->key, key);
    EXPECT_EQ(r->content_type, "application/font-woff") << key;
    EXPECT_TRUE(r->body.starts_with("wOF2")) << key;
  }
  const std::string ofl = body_of("/fonts/OFL.txt");
  EXPECT_NE(ofl.find("SIL Open Font License"), std::string::npos);
  for (const char* family : {"Saira", "Montserrat", "Geologica"}) EXPECT_NE(ofl.find(family), std::string::npos) << family;
  EXPECT_NE(body_of("/fonts/Apache-2.0.txt").find("Apache License"), std::string::npos);
  EXPECT_FALSE(body_of("/fonts/FONTS.md").empty());
}

// Width and height of a lossy WebP (VP8 key frame header).
std::pair<int, int> webp_size(const std::string& b) {
  if (b.size() < 30 || b.compare(12, 4, "VP8 ") != 0) return {0, 0};
  auto u16 = [&](std::size_t at) {
    return static_cast<int>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
  };
  return {u16(26) & 0x3FFF, u16(28) & 0x3FFF};
}

// Width and height from a JPEG's frame header, and whether it is progressive.
struct JpegFrame {
  int width = 0, height = 0;
  bool progressive = false;
};
JpegFrame jpeg_frame(const std::string& b) {
  std::size_t i = 2;
  while (i + 9 < b.size()) {
    if (static_cast<unsigned char>(b[i]) != 0xFF) return {};
    unsigned char marker = static_cast<unsigned char>(b[i + 1]);
    std::size_t len = (static_cast<unsigned char>(b[i + 2]) << 8) | static_cast<unsigned char>(b[i + 3]);
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      auto at = [&](std::size_t k) { return static_cast<int>(static_cast<unsigned char>(b[k])); };
      return {at(i + 7) << 8 | at(i + 8), at(i + 5) << 8 | at(i + 6), marker == 0xC2};
    }
    i += 2 + len;
  }
  return {};
}

TEST(EmbeddedAssets, PicturesHaveTheirPixelSizesAndFormats) {
  struct Picture {
    const char* key;
    int width, height;
  };
  const Picture jpegs[] = {
      {"/art/scum.jpg", 1280, 720},      {"/art/scum-login.jpg", 1000, 563}, {"/art/isle-bg.jpg", 1600, 900},
      {"/art/isle-card.jpg", 900, 506},  {"/art/isle-login.jpg", 900, 506},  {"/art/isle-1.jpg", 760, 428},
      {"/art/isle-2.jpg", 760, 428},     {"/art/isle-3.jpg", 760, 428},      {"/art/isle-4.jpg", 760, 428},
      {"/art/isle-5.jpg", 760, 428},     {"/art/isle-6.jpg", 760, 428},      {"/art/gtavi.jpg", 1800, 923},
  };
  for (const auto& p : jpegs) {
    auto r = lookup_asset(p.key);
    ASSERT_TRUE(r) << p.key;
    EXPECT_EQ(r->content_type, "image/jpeg");
    auto frame = jpeg_frame(r->body);
    EXPECT_EQ(frame.width, p.width) << p.key;
    EXPECT_EQ(frame.height, p.height) << p.key;
    EXPECT_TRUE(frame.progressive) << p.key;
  }
  auto overview = lookup_asset("/art/isle-map/overview.webp");
  ASSERT_TRUE(overview);
  EXPECT_EQ(overview->content_type, "image/webp");
  EXPECT_EQ(webp_size(overview->body), std::make_pair(1197, 1200));

  for (int c = 0; c < 8; ++c) {
    for (int r = 0; r < 8; ++r) {
      const std::string key = "/art/isle-map/tiles/" + std::to_string(c) + "-" + std::to_string(r) + ".webp";
      auto tile = lookup_asset(key);
      ASSERT_TRUE(tile) << key;
      ASSERT_EQ(tile->key, key);
      EXPECT_EQ(tile->content_type, "image/webp");
      EXPECT_EQ(webp_size(tile->body), std::make_pair(c == 7 ? 632 : 1024, r == 7 ? 649 : 1024)) << key;
    }
  }
}

TEST(EmbeddedAssets, OpenSeaTilesShareTheirStreams) {
  auto entry = [](const char* name) {
    const AssetEntry* e = table().find(std::string("/art/isle-map/tiles/") + name + ".webp");
    EXPECT_NE(e, nullptr) << name;
    return e ? e->offset : ~std::uint64_t{0};
  };
  const std::vector<std::vector<const char*>> groups = {
      {"0-1", "0-2", "0-3", "1-0", "2-0", "3-0", "5-6", "6-6"},
      {"0-7", "4-7", "5-7", "6-7"},
      {"7-0", "7-1", "7-5", "7-6"},
  };
  std::set<std::uint64_t> group_offsets;
  for (const auto& group : groups) {
    for (const char* name : group) EXPECT_EQ(entry(name), entry(group[0])) << name;
    group_offsets.insert(entry(group[0]));
  }
  EXPECT_EQ(group_offsets.size(), 3u);
  EXPECT_EQ(group_offsets.count(entry("0-0")), 0u);
  EXPECT_EQ(lookup_asset("/art/isle-map/tiles/0-1.webp")->body, lookup_asset("/art/isle-map/tiles/6-6.webp")->body);
  EXPECT_NE(lookup_asset("/art/isle-map/tiles/0-1.webp")->body, lookup_asset("/art/isle-map/tiles/0-0.webp")->body);

  std::set<std::uint64_t> streams;
  for (const auto& e : table().entries()) streams.insert(e.offset);
  EXPECT_EQ(table().entries().size() - streams.size(), 13u);  // 7 + 3 + 3 keys share
}

TEST(EmbeddedAssets, BuildConfigCarriesTheSiteAddress) {
  auto r = lookup_asset("/build-config.js");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->content_type, "text/javascript");
  // The community site is the service's base address, without trailing slashes.
  std::string site = build::kApiBase;
  while (!site.empty() && site.back() == '/') site.pop_back();
  EXPECT_NE(r->body.find("siteUrl: \"" + site + "\""), std::string::npos) << r->body;
}

}  // namespace
}  // namespace zorvik::assets
