#include "app/assets/asset_table.h"

#include <filesystem>
#include <fstream>
#include <set>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/assets/asset_pack.h"

namespace zorvik::assets {
namespace {

const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10) + std::string(40, 'j');
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "rest of a png";
const std::string kSea = std::string("RIFF\x24\0\0\0WEBPVP8 ", 16) + std::string(30, 's');
const std::string kLand = std::string("RIFF\x24\0\0\0WEBPVP8 ", 16) + std::string(30, 'l');
const std::string kIndex = "<!doctype html><title>main</title><script src=\"main.js\"></script>";

std::vector<PackInput> fixture_files() {
  return {
      {"/index.html", kIndex},
      {"/map.html", "<!doctype html><title>map</title>"},
      {"/docs/index.html", "<!doctype html><title>docs</title>"},
      {"/main.js", "console.log('main');"},
      {"/worklet.mjs", "export default 1;"},
      {"/a b.js", "// spaced name"},
      {"/style.css", "body { color: red; }"},
      {"/art/pic.jpg", kJpeg},
      {"/art/photo.txt", kJpeg},  // signature wins over the extension
      {"/art/x.png", kPng},
      {"/icon.svg", kJpeg},  // an .svg path always goes by its extension
      {"/tiles/0-0.webp", kLand},
      {"/tiles/0-1.webp", kSea},
      {"/tiles/6-6.webp", kSea},
      {"/fonts/a.woff2", "wOF2" + std::string(20, 'f')},
      {"/fonts/b.woff", "wOFF" + std::string(20, 'f')},
      {"/data.json", "{\"a\":1}"},
      {"/notes.txt", "notes"},
      {"/empty.txt", ""},
      {"/LICENSE", "licence text"},
      {"/caf\xC3\xA9.txt", "accented"},
      {"/x\xEF\xBF\xBD.txt", "replacement"},
  };
}

class AssetTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = build_pack(fixture_files());
    ASSERT_TRUE(built) << built.error();
    pack = std::move(*built);
    entries = pack.table_entries();
  }
  AssetTable table() const {
    return AssetTable(entries, std::span(reinterpret_cast<const std::uint8_t*>(pack.blob.data()), pack.blob.size()),
                      pack.content_security_policy);
  }
  std::string file(std::string_view key) const {
    for (const auto& f : fixture_files())
      if (f.key == key) return f.bytes;
    ADD_FAILURE() << "no fixture file " << key;
    return {};
  }
  Pack pack;
  std::vector<AssetEntry> entries;
};

struct RequestCase {
  const char* request;
  const char* key;  // key expected to answer
  const char* content_type;
  bool policy;  // carries the policy header
};

TEST_F(AssetTableTest, AnswersRequestsByTheLookupChain) {
  const RequestCase cases[] = {
      {"/", "/index.html", "text/html", true},
      {"", "/index.html", "text/html", true},
      {"/index.html", "/index.html", "text/html", true},
      {"index.html", "/index.html", "text/html", true},
      {"/map.html", "/map.html", "text/html", true},
      // path + ".html"; typed after the requested path, which has no extension
      {"/map", "/map.html", "application/octet-stream", true},
      // path + "/index.html", with and without the trailing "/"
      {"/docs", "/docs/index.html", "application/octet-stream", true},
      {"/docs/", "/docs/index.html", "application/octet-stream", true},
      {"/main.js", "/main.js", "text/javascript", false},
      {"/worklet.mjs", "/worklet.mjs", "text/javascript", false},
      // a misspelt script: the main page, typed as a script, with the policy
      {"/mian.js", "/index.html", "text/javascript", true},
      {"/missing.css", "/index.html", "text/css", true},
      {"/nothing/here", "/index.html", "application/octet-stream", true},
      {"/style.css", "/style.css", "text/css", false},
      {"/art/pic.jpg", "/art/pic.jpg", "image/jpeg", false},
      {"/art/photo.txt", "/art/photo.txt", "image/jpeg", false},
      {"/art/x.png", "/art/x.png", "image/png", false},
      {"/icon.svg", "/icon.svg", "image/svg+xml", false},
      {"/tiles/0-1.webp", "/tiles/0-1.webp", "image/webp", false},
      {"/fonts/a.woff2", "/fonts/a.woff2", "application/font-woff", false},
      {"/fonts/b.woff", "/fonts/b.woff", "application/font-woff", false},
      {"/data.json", "/data.json", "application/json", false},
      {"/notes.txt", "/notes.txt", "text/plain", false},
      {"/empty.txt", "/empty.txt", "text/plain", false},
      {"/LICENSE", "/LICENSE", "application/octet-stream", false},
      {"/a%20b.js", "/a b.js", "text/javascript", false},
      {"/caf%C3%A9.txt", "/caf\xC3\xA9.txt", "text/plain", false},
      {"/caf%c3%a9.txt", "/caf\xC3\xA9.txt", "text/plain", false},
      // bytes that are not UTF-8 become U+FFFD
      {"/x%FF.txt", "/x\xEF\xBF\xBD.txt", "text/plain", false},
      // a malformed escape stays as it is
      {"/main%2.js", "/index.html", "text/javascript", true},
  };
  const AssetTable t = table();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("request ") + c.request);
    auto r = t.respond(c.request);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->key, c.key);
    EXPECT_EQ(r->body, file(c.key));
    EXPECT_EQ(r->content_type, c.content_type);
    if (c.policy) {
      ASSERT_EQ(r->headers.size(), 1u);
      EXPECT_EQ(r->headers[0].first, "Content-Security-Policy");
      EXPECT_EQ(r->headers[0].second, pack.content_security_policy);
    } else {
      EXPECT_TRUE(r->headers.empty());
    }
  }
}

TEST_F(AssetTableTest, IdenticalFilesShareOneStream) {
  EXPECT_EQ(pack.files.size(), fixture_files().size());
  // kJpeg is stored under three keys, kSea under two.
  EXPECT_EQ(pack.stream_count, fixture_files().size() - 3);
  const AssetTable t = table();
  const AssetEntry* sea1 = t.find("/tiles/0-1.webp");
  const AssetEntry* sea2 = t.find("/tiles/6-6.webp");
  const AssetEntry* land = t.find("/tiles/0-0.webp");
  ASSERT_TRUE(sea1 && sea2 && land);
  EXPECT_EQ(sea1->offset, sea2->offset);
  EXPECT_EQ(sea1->stored_size, sea2->stored_size);
  EXPECT_NE(sea1->offset, land->offset);
  EXPECT_EQ(t.read("/tiles/0-1.webp"), t.read("/tiles/6-6.webp"));
  EXPECT_NE(t.read("/tiles/0-1.webp"), t.read("/tiles/0-0.webp"));
  // Every distinct stream is in the blob once.
  std::size_t distinct_bytes = 0;
  std::set<std::uint64_t> seen;
  for (const auto& f : pack.files)
    if (seen.insert(f.offset).second) distinct_bytes += f.stored_size;
  EXPECT_EQ(distinct_bytes, pack.blob.size());
}

TEST_F(AssetTableTest, ReadAnswersNothingForAbsentKeys) {
  const AssetTable t = table();
  EXPECT_EQ(t.read("/main.js"), file("/main.js"));
  EXPECT_FALSE(t.read("main.js"));  // keys keep their leading "/"
  EXPECT_FALSE(t.read("/MAIN.JS"));
  EXPECT_FALSE(t.read("/main.js/"));
  EXPECT_FALSE(t.read(""));
}

TEST_F(AssetTableTest, AStreamThatDoesNotDecodeCountsAsAbsent) {
  std::string blob = pack.blob;
  const AssetEntry* main = AssetTable(entries, {}, "").find("/main.js");
  ASSERT_NE(main, nullptr);
  for (std::uint32_t i = 0; i < main->stored_size; ++i) blob[main->offset + i] = '\xFF';
  AssetTable t(entries, std::span(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()),
               pack.content_security_policy);
  EXPECT_FALSE(t.read("/main.js"));
  auto r = t.respond("/main.js");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->key, "/index.html");
  EXPECT_EQ(r->content_type, "text/javascript");
  EXPECT_EQ(r->body, kIndex);

  // A stream cut short, and an entry pointing past the blob, fail alike.
  std::vector<AssetEntry> broken = entries;
  for (auto& e : broken) {
    if (e.key == "/style.css") e.stored_size -= 2;
    if (e.key == "/notes.txt") e.offset = pack.blob.size() + 10;
  }
  AssetTable cut(broken, std::span(reinterpret_cast<const std::uint8_t*>(pack.blob.data()), pack.blob.size()), "");
  EXPECT_FALSE(cut.read("/style.css"));
  EXPECT_FALSE(cut.read("/notes.txt"));
  EXPECT_EQ(cut.respond("/style.css")->key, "/index.html");
}

TEST(AssetTableWithoutIndex, FailsOnlyWhenNothingAnswers) {
  auto built = build_pack({{"/main.js", "1;"}, {"/map.html", "<p>map</p>"}});
  ASSERT_TRUE(built) << built.error();
  auto entries = built->table_entries();
  AssetTable t(entries, std::span(reinterpret_cast<const std::uint8_t*>(built->blob.data()), built->blob.size()),
               built->content_security_policy);
  EXPECT_FALSE(t.respond("/"));
  EXPECT_FALSE(t.respond("/missing.js"));
  ASSERT_TRUE(t.respond("/main.js"));
  EXPECT_EQ(t.respond("/map")->key, "/map.html");
}

TEST(NormalizeRequestPath, DropsSlashesDecodesAndDefaults) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"//", "index.html"},  // one trailing and then one leading "/" dropped
      {"/a/b/", "a/b"},
      {"/a//", "a/"},
      {"/%2Fx", "/x"},
      {"/a%2fb", "a/b"},
      {"/%41%42", "AB"},
      {"/100%", "100%"},
      {"/%zz", "%zz"},
      {"/%E2%82%AC", "\xE2\x82\xAC"},
      {"/%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // overlong form: two bad bytes
      {"/%E2%82", "\xEF\xBF\xBD"},                  // truncated sequence: one
      {"/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"/%F0%9F%98%80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_request_path(in), out) << "path " << in;
}

TEST(ContentSecurityPolicy, AddsScriptSourcesToTheConfiguredPolicy) {
  EXPECT_EQ(configured_policy(),
            "default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'; "
            "connect-src 'self' ipc: http://ipc.localhost https: wss: ws:; media-src 'self' blob: mediastream: https:");
  // SHA-256 test vectors of "" and "abc".
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(script_hash_source("abc").size(), 53u);

  auto built = build_pack({{"/b.js", "abc"}, {"/a.mjs", ""}, {"/c.json", "abc"}, {"/index.html", "x"}});
  ASSERT_TRUE(built) << built.error();
  ASSERT_EQ(built->script_hashes.size(), 2u);  // the .json file is no script
  EXPECT_EQ(built->script_hashes[0], script_hash_source(""));
  EXPECT_EQ(built->script_hashes[1], script_hash_source("abc"));
  EXPECT_EQ(built->content_security_policy,
            std::string(configured_policy()) + "; script-src 'self' " + script_hash_source("") + " " +
                script_hash_source("abc"));
  EXPECT_EQ(content_security_policy({}), std::string(configured_policy()) + "; script-src 'self'");
}

TEST(BuildPack, RefusesBadKeys) {
  const std::vector<std::vector<PackInput>> bad = {
      {{"/a.js", "1"}, {"/a.js", "2"}},
      {{"a.js", "1"}},
      {{"", "1"}},
      {{"/dir/", "1"}},
      {{"/dir//a.js", "1"}},
      {{"/dir\\a.js", "1"}},
  };
  for (const auto& files : bad) {
    auto built = build_pack(files);
    EXPECT_FALSE(built) << "accepted " << files[0].key;
  }
  EXPECT_TRUE(build_pack({}));
}

TEST(ReadManifest, ReadsListedFilesAndNamesAMissingOne) {
  auto dir = std::filesystem::temp_directory_path() / ("asset-manifest-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "a.txt") << "alpha";
  // Binary: the CR LF line end is the file's own, not the text mode's.
  std::ofstream(dir / "list", std::ios::binary) << "/a.txt\t" << (dir / "a.txt").string() << "\r\n\n";
  auto files = read_manifest(dir / "list");
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].key, "/a.txt");
  EXPECT_EQ((*files)[0].bytes, "alpha");

  std::ofstream(dir / "list2") << "/b.txt\t" << (dir / "node_modules/b.txt").string() << "\n";
  auto missing = read_manifest(dir / "list2");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("node_modules/b.txt"), std::string::npos) << missing.error();

  std::ofstream(dir / "list3") << "no tab here\n";
  EXPECT_FALSE(read_manifest(dir / "list3"));
  EXPECT_FALSE(read_manifest(dir / "absent"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zorvik::assets
