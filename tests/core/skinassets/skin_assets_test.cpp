// The skin viewer's address check and its cache against a loopback file
// server: what is admitted, what is cached and answered, what is refused and
// leaves no file behind.
#include "core/skinassets/skin_assets.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "core/util/crypto.h"
#include "core/util/synced_write.h"
#include "tests/support/http_server.h"
#include "tests/support/links.h"
#include "tests/support/temp_folder.h"

#ifdef __linux__
namespace {

// The files this program flushed to the disk, by the name each had when it
// was flushed: the fsync below takes the place of the C library's (the test
// program's own definition comes first), notes the name and flushes.
std::mutex synced_mutex;
std::vector<std::string> synced_names;

}  // namespace

extern "C" int fsync(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n > 0) {
    std::lock_guard lock(synced_mutex);
    synced_names.push_back(std::filesystem::path(std::string(target, static_cast<size_t>(n))).filename().string());
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
#endif

namespace zorvik {
namespace {

namespace fs = std::filesystem;

TEST(SkinViewerAsset, AddressRule) {
  const std::string base = "https://files.example.test/cdn/skinviewer/";
  struct Case {
    std::string url;
    bool admitted;
  };
  const Case cases[] = {
      {base + "dinos/rex/model.glb", true},
      {base + "Rex.PNG", true},
      {base + "a-b_c.d/x.webp", true},
      {base + "thumb.jpg", true},
      {base + "a/b/c/model.glb", false},  // three slashes
      {base + "rex.jpeg", false},
      {base + "/rex.png", false},
      {base + "a..b.png", false},
      {base + "rex.png?v=2", false},
      {base + "rex.png#x", false},
      {base + "%2e%2e/rex.png", false},
      {base + "my rex.png", false},
      {base + "r\xc3\xa9x.png", false},
      {base + "rex.png.txt", false},
      {base, false},  // the base alone
      {base + ".png", true},
      {"http://files.example.test/cdn/skinviewer/rex.png", false},   // another scheme
      {"https://FILES.example.test/cdn/skinviewer/rex.png", false},  // host in other case
      {"https://files.example.test/cdn/skinviewer", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_skin_viewer_asset(c.url, base), c.admitted);
  }
}

TEST(SkinViewerAsset, BuildBaseAndCacheName) {
  const std::string base = skin_viewer_base();
  EXPECT_TRUE(base.ends_with("/cdn/skinviewer/")) << base;
  EXPECT_TRUE(is_skin_viewer_asset(base + "rex.glb"));
  EXPECT_FALSE(is_skin_viewer_asset("https://elsewhere.example.test/cdn/skinviewer/rex.glb"));
  // The address is hashed as it is: another letter case is another file.
  EXPECT_EQ(skin_cache_file_name("/c", "abc"),
            fs::path("/c/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  EXPECT_NE(skin_cache_file_name("/c", base + "a.PNG"), skin_cache_file_name("/c", base + "a.png"));
}

TEST(SkinViewerAsset, StatusLines) {
  EXPECT_EQ(status_line_text(404), "404 Not Found");
  EXPECT_EQ(status_line_text(302), "302 Found");
  EXPECT_EQ(status_line_text(301), "301 Moved Permanently");
  EXPECT_EQ(status_line_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_line_text(599), "599 <unknown status code>");
}

class SkinCacheTest : public ::testing::Test {
 protected:
  std::string url(const std::string& name) const { return base() + name; }
  std::string base() const { return server.base_url() + "/cdn/skinviewer/"; }
  SkinFetchOptions options() const { return SkinFetchOptions{.base = base()}; }
  std::expected<std::string, std::string> fetch(const std::string& address) {
    return fetch_skin_asset(folder(), address, options());
  }
  fs::path folder() const { return temp / "skin3d"; }
  // Every file in the cache folder, temporary ones included.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder(), ec)) out.push_back(entry.path().filename().string());
    return out;
  }

  test::HttpServer server;
  test::TempFolder temp{"zorvik-skin"};
};

TEST_F(SkinCacheTest, AFileOfExactlyTheLimitIsCachedAndAnswered) {
  std::string body(kSkinAssetLimit, 'g');
  body[0] = 'G';
  body.back() = 'B';
  server.on("GET", "/cdn/skinviewer/big.glb", [&](const test::Request&) {
    return test::Reply::text(body, 200, "model/gltf-binary");
  });
  auto answer = fetch(url("big.glb"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(*answer == body);
  const fs::path cached = skin_cache_file_name(folder(), url("big.glb"));
  EXPECT_EQ(fs::file_size(cached), kSkinAssetLimit);
  EXPECT_EQ(files(), std::vector<std::string>{cached.filename().string()});  // no temporary file left
  // The request carried none of the community client's headers.
  auto requests = server.requests("GET", "/cdn/skinviewer/big.glb");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].has_header("Authorization"));
  EXPECT_FALSE(requests[0].has_header("X-Device-Id"));
  EXPECT_FALSE(requests[0].has_header("User-Agent"));
}

TEST_F(SkinCacheTest, OneByteOverTheLimitIsRefusedAndLeavesNoFile) {
  const std::string body(kSkinAssetLimit + 1, 'x');
  // Announced by Content-Length, and only found while reading (chunked).
  server.on("GET", "/cdn/skinviewer/announced.glb",
            [&](const test::Request&) { return test::Reply::text(body, 200, "model/gltf-binary"); });
  server.on("GET", "/cdn/skinviewer/chunked.glb", [&](const test::Request&) {
    test::Reply reply = test::Reply::text("", 200, "model/gltf-binary");
    const size_t half = kSkinAssetLimit / 2;
    reply.chunks = {body.substr(0, half), body.substr(half, half), body.substr(2 * half)};
    return reply;
  });
  for (const char* name : {"announced.glb", "chunked.glb"}) {
    SCOPED_TRACE(name);
    // The announced body is refused unread, so the server's write of it
    // ends only by its limit (the whole limit under wine) once the client
    // has gone; the chunked one is read up to the limit, on a new connection.
    server.set_write_timeout(std::chrono::seconds(std::string_view(name) == "announced.glb" ? 2 : 120));
    auto answer = fetch(url(name));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "asset too large");
    EXPECT_TRUE(files().empty()) << files().front();
  }
}

TEST_F(SkinCacheTest, ErrorStatusesAndRedirectsAreNotFollowed) {
  test::HttpServer elsewhere;
  elsewhere.on("GET", "/rex.png", [](const test::Request&) { return test::Reply::text("png", 200, "image/png"); });
  server.on("GET", "/cdn/skinviewer/moved.png",
            [&](const test::Request&) { return test::Reply::redirect(302, elsewhere.base_url() + "/rex.png"); });
  server.on("GET", "/cdn/skinviewer/gone.png",
            [&](const test::Request&) { return test::Reply::redirect(301, elsewhere.base_url() + "/rex.png"); });
  struct Case {
    std::string name, error;
  };
  const Case cases[] = {
      {"moved.png", "CDN 302 Found"},
      {"gone.png", "CDN 301 Moved Permanently"},
      {"missing.png", "CDN 404 Not Found"},  // no handler: 404
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = fetch(url(c.name));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_TRUE(files().empty());
}

TEST_F(SkinCacheTest, ACachedFileAnswersWithoutARequest) {
  server.on("GET", "/cdn/skinviewer/skins/rex.png",
            [](const test::Request&) { return test::Reply::text("\x89PNG-rex", 200, "image/png"); });
  auto first = fetch(url("skins/rex.png"));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, "\x89PNG-rex");
  // The service drops the file; the cache still answers, without asking.
  server.on("GET", "/cdn/skinviewer/skins/rex.png", [](const test::Request&) { return test::Reply::status_only(404); });
  server.clear_requests();
  auto second = fetch(url("skins/rex.png"));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, "\x89PNG-rex");
  EXPECT_TRUE(server.requests().empty());

  // An empty cached file is answered as zero bytes.
  test::write_bytes(skin_cache_file_name(folder(), url("empty.webp")), "");
  auto empty = fetch(url("empty.webp"));
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SkinCacheTest, RefusedAddressesSendNothing) {
  for (const std::string& address : {url("a/b/c/model.glb"), url("rex.png?v=2"), base(), server.base_url() + "/x.png"}) {
    SCOPED_TRACE(address);
    auto answer = fetch(address);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "not a skin viewer asset");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SkinCacheTest, TwoCallsForOneAddressDownloadItOnce) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const std::string body(256 * 1024, 'm');
  server.on("GET", "/cdn/skinviewer/slow.glb", [&](const test::Request&) {
    released.wait();
    return test::Reply::text(body, 200, "model/gltf-binary");
  });
  auto first = std::async(std::launch::async, [&] { return fetch(url("slow.glb")); });
  ASSERT_TRUE(server.wait_for("GET", "/cdn/skinviewer/slow.glb", 1));
  // The second call starts while the first download is held by the server.
  std::promise<void> second_started;
  auto second = std::async(std::launch::async, [&] {
    second_started.set_value();
    return fetch(url("slow.glb"));
  });
  second_started.get_future().wait();
  release.set_value();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_TRUE(*a == body);
  EXPECT_TRUE(*b == body);
  EXPECT_EQ(server.count("GET", "/cdn/skinviewer/slow.glb"), 1u);
  EXPECT_EQ(files().size(), 1u);
}

// A link planted at the temporary name (64 hex digits and ".part") is not
// written through: the download goes into a file of its own, and whatever
// the link points to is left alone.
TEST_F(SkinCacheTest, ALinkAtTheTemporaryNameIsNotWrittenThrough) {
  server.on("GET", "/cdn/skinviewer/rex.glb",
            [](const test::Request&) { return test::Reply::text("glTF-rex", 200, "model/gltf-binary"); });
  const fs::path cached = skin_cache_file_name(folder(), url("rex.glb"));
  const fs::path part = path_with_suffix(cached, ".part");
  const fs::path victim = temp / "victim.txt";
  struct Case {
    const char* name;
    bool victim_exists;
  };
  for (const Case& c : {Case{"a link to a file", true}, Case{"a link to nothing", false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    fs::remove(victim);
    if (c.victim_exists) test::write_bytes(victim, "the member's file");
    fs::create_directories(folder());
    test::make_link(victim, part);
    auto answer = fetch(url("rex.glb"));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "glTF-rex");
    EXPECT_EQ(test::read_bytes(cached), "glTF-rex");
    EXPECT_FALSE(fs::is_symlink(cached));
    EXPECT_EQ(fs::exists(victim), c.victim_exists);
    if (c.victim_exists) {
      EXPECT_EQ(test::read_bytes(victim), "the member's file");
    }
    EXPECT_EQ(files(), std::vector<std::string>{cached.filename().string()});
  }
}

#ifdef __linux__
// The cache is never looked at again once a file is in it, so the file is
// flushed to the disk while it still has its temporary name: a power cut
// cannot leave a torn file under the cache name.
TEST_F(SkinCacheTest, ADownloadIsFlushedToTheDiskBeforeItIsRenamedIntoPlace) {
  const std::string body(300 * 1024, 'p');
  server.on("GET", "/cdn/skinviewer/big.png", [&](const test::Request&) { return test::Reply::text(body, 200, "image/png"); });
  {
    std::lock_guard lock(synced_mutex);
    synced_names.clear();
  }
  auto answer = fetch(url("big.png"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const fs::path cached = skin_cache_file_name(folder(), url("big.png"));
  EXPECT_EQ(test::read_bytes(cached), body);
  std::lock_guard lock(synced_mutex);
  EXPECT_EQ(synced_names, std::vector<std::string>{cached.filename().string() + ".part"});
}
#endif

TEST_F(SkinCacheTest, UnreachableServiceAnswersTheClientsText) {
  const std::string address = "http://127.0.0.1:1/cdn/skinviewer/rex.png";
  auto answer = fetch_skin_asset(folder(), address, SkinFetchOptions{.base = "http://127.0.0.1:1/cdn/skinviewer/"});
  ASSERT_FALSE(answer.has_value());
  EXPECT_FALSE(answer.error().empty());
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace zorvik
