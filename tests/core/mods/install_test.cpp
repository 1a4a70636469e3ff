#include "core/mods/install.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/mods/file_ops.h"
#include "tests/core/mods/mod_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/links.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using test::locres_mod;
using test::pak_mod;
using test::read_file;
using test::Reply;
using test::Request;
using test::write_file;

using test::octets;

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = new_api_client(server.base_url());
    ASSERT_TRUE(made.has_value());
    client = *made;
    fs::create_directories(game / paths.paks_folder);
  }

  // Serves `body` at the mod's url path.
  void serve(const ModEntry& mod, Reply reply) {
    server.on("GET", mod.url, [reply](const Request&) { return reply; });
  }

  std::expected<void, InstallFailure> install(const ModEntry& mod, std::string_view release_key) {
    return install_mod(client, paths, game, mod, release_key, [this](const std::string& name, uint8_t percent) {
      std::lock_guard lock(progress_mutex);
      progress.emplace_back(name, percent);
    });
  }
  std::expected<void, InstallFailure> install(const ModEntry& mod) { return install(mod, key.public_base64()); }

  std::string failure_text(const std::expected<void, InstallFailure>& result) {
    return result ? std::string("(installed)") : install_failure_text(result.error());
  }

  HttpServer server;
  ApiClient client;
  test::SigningKey key = test::SigningKey::generate();
  test::TempDir temp;
  fs::path game = temp.path() / "SCUM";
  const GamePaths& paths = scum_game_paths();
  fs::path mods = game / paths.mods_folder;
  fs::path loc = game / paths.localization_folder;
  std::mutex progress_mutex;
  std::vector<std::pair<std::string, uint8_t>> progress;
};

TEST_F(InstallTest, PakIsInstalledWithItsSignatureCopyAndProgress) {
  write_file(game / paths.paks_folder / "pakchunk0-WindowsNoEditor.sig", "GAME-SIG");
  std::string content(300000, 'p');
  ModEntry mod = test::signed_with(key, pak_mod("p1", "Map.pak", content));
  for (char& c : mod.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  mod = test::signed_with(key, mod);
  write_file(mods / "Map.pak.part", "left by an interrupted run");
  serve(mod, octets(content));

  auto result = install(mod);
  ASSERT_TRUE(result.has_value()) << failure_text(result);
  EXPECT_EQ(read_file(mods / "Map.pak"), content);
  EXPECT_EQ(read_file(mods / "Map.sig"), "GAME-SIG");
  EXPECT_FALSE(fs::exists(mods / "Map.pak.part"));

  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (std::pair<std::string, uint8_t>{"Mod p1", 100}));
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_GE(progress[i].second, 1);
    if (i > 0) {
      EXPECT_GT(progress[i].second, progress[i - 1].second);
    }
  }
  // Downloads go out without the session's headers.
  auto got = server.requests("GET", mod.url);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].has_header("Authorization"));
  EXPECT_FALSE(got[0].has_header("X-Device-Id"));
}

// Small files are digested at their end, larger ones block by block on the
// side: the digest is the file's on both sides of the 1 MiB block.
TEST_F(InstallTest, DigestIsRightWhateverTheFileSize) {
  constexpr size_t kBlock = size_t{1} << 20;
  const size_t sizes[] = {1, 4096, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 17};
  for (size_t size : sizes) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + size) % 251);
    const std::string n = std::to_string(size);
    ModEntry mod = test::signed_with(key, pak_mod("s" + n, "S" + n + ".pak", content));
    serve(mod, octets(content));
    auto result = install(mod);
    ASSERT_TRUE(result.has_value()) << size << ": " << failure_text(result);
    EXPECT_EQ(read_file(mods / mod.fileName), content) << size;
  }
  // A wrong digest is still caught on both sides.
  for (size_t size : {size_t{10}, 2 * kBlock + 1}) {
    std::string content(size, 'w');
    ModEntry mod = pak_mod("w" + std::to_string(size), "W" + std::to_string(size) + ".pak", content);
    std::string served = content;
    served.back() = 'v';
    mod = test::signed_with(key, mod);
    serve(mod, octets(served));
    EXPECT_EQ(failure_text(install(mod)), "file tải về bị lỗi hoặc không khớp, sẽ thử lại") << size;
    EXPECT_FALSE(fs::exists(mods / mod.fileName)) << size;
    EXPECT_FALSE(fs::exists(mods / (mod.fileName + ".part"))) << size;
  }
}

TEST_F(InstallTest, TranslationIsInstalledWithItsMarker) {
  ModEntry mod = test::signed_with(key, locres_mod("vi", "vi", "ban dich"));
  Reply reply = octets("");
  reply.chunks = {"ban ", "dich"};  // no length announced: no progress
  serve(mod, reply);
  auto result = install(mod);
  ASSERT_TRUE(result.has_value()) << failure_text(result);
  EXPECT_EQ(read_file(loc / "vi" / "Game.locres"), "ban dich");
  std::string marker = read_file(loc / "vi" / "Thalvoren.txt");
  EXPECT_EQ(marker, "Cài bởi Thalvoren Launcher. Tắt mod trong launcher để gỡ.\r\n");
  EXPECT_EQ(marker.size(), 69u);
  EXPECT_TRUE(progress.empty());

  // Our own translation (marked) is replaced by a newer one.
  ModEntry newer = test::signed_with(key, locres_mod("vi", "vi", "ban dich moi"));
  serve(newer, octets("ban dich moi"));
  ASSERT_TRUE(install(newer).has_value());
  EXPECT_EQ(read_file(loc / "vi" / "Game.locres"), "ban dich moi");
}

TEST_F(InstallTest, AbsoluteAddressIsUsedAsItIs) {
  ModEntry mod = pak_mod("abs", "abs.pak", "abs");
  mod.url = server.base_url() + "/cdn/abs.pak";
  mod = test::signed_with(key, mod);
  server.on("GET", "/cdn/abs.pak", [](const Request&) { return octets("abs"); });
  ASSERT_TRUE(install(mod).has_value());
  EXPECT_EQ(read_file(mods / "abs.pak"), "abs");
}

// Every refusal and failure leaves the file installed before as it was and no
// download file behind.
TEST_F(InstallTest, BadInputInstallsNothingAndKeepsThePreviousFile) {
  const std::string previous = "previous version";
  const std::string content = "the new version";  // 15 bytes
  ModEntry good = test::signed_with(key, pak_mod("m", "m.pak", content));
  ModEntry other_signer = test::signed_with(test::SigningKey::generate(), good);
  ModEntry wrong_bytes = good;
  ModEntry invalid = test::signed_with(key, pak_mod("bad-id", "m.pak.bak", content));

  struct Case {
    const char* what;
    ModEntry mod;
    std::optional<Reply> reply;
    std::string text;
    bool fetched;
    std::string key;
  };
  Reply longer = octets(content + "!");  // Content-Length 16 > size 15
  Reply chunked_over = octets("");
  chunked_over.chunks = {"the new ", "version", "!"};
  const std::vector<Case> cases = {
      {"bad signature", other_signer, octets(content), "file không có chữ ký của Thalvoren, đã từ chối", false,
       key.public_base64()},
      {"no release key", good, octets(content), "no release public key in this build; updates are disabled", false,
       ""},
      {"wrong digest", wrong_bytes, octets("THE NEW VERSION"), "file tải về bị lỗi hoặc không khớp, sẽ thử lại",
       true, key.public_base64()},
      {"announced length above size", good, longer, "download is larger than announced (15 bytes max)", true,
       key.public_base64()},
      {"unannounced body past size", good, chunked_over, "download is larger than announced (15 bytes max)", true,
       key.public_base64()},
      {"not found", good, Reply::text("gone", 404), "server error 404: ", true, key.public_base64()},
      {"invalid install name", invalid, octets(content), "invalid mod entry bad-id", false, key.public_base64()},
  };
  for (const Case& c : cases) {
    write_file(mods / "m.pak", previous);
    server.clear_requests();
    serve(c.mod, *c.reply);
    auto result = install(c.mod, c.key);
    EXPECT_EQ(failure_text(result), c.text) << c.what;
    EXPECT_EQ(read_file(mods / "m.pak"), previous) << c.what;
    EXPECT_FALSE(fs::exists(mods / "m.pak.part")) << c.what;
    EXPECT_EQ(server.count("GET", c.mod.url) > 0, c.fetched) << c.what;
  }
}

TEST_F(InstallTest, LinkOutOfTheGameFolderIsRefused) {
  fs::path outside = temp.path() / "elsewhere";
  write_file(outside / "m.pak", "outside file");
  fs::create_directories(mods.parent_path());
  test::make_link(outside, mods);
  ModEntry mod = test::signed_with(key, pak_mod("m", "m.pak", "new"));
  serve(mod, octets("new"));
  auto result = install(mod);
  EXPECT_EQ(failure_text(result),
            path_text(mods) + " là liên kết (junction/symlink) hoặc dẫn ra ngoài thư mục game, không ghi vào");
  EXPECT_EQ(read_file(outside / "m.pak"), "outside file");
  EXPECT_FALSE(fs::exists(outside / "m.pak.part"));
  EXPECT_EQ(server.count("GET", mod.url), 0u);

  // A culture folder that links out is refused the same way.
  fs::path culture_out = temp.path() / "culture";
  fs::create_directories(culture_out);
  fs::create_directories(loc);
  test::make_link(culture_out, loc / "vi");
  ModEntry tr = test::signed_with(key, locres_mod("vi", "vi", "x"));
  serve(tr, octets("x"));
  EXPECT_EQ(failure_text(install(tr)),
            path_text(loc / "vi") + " là liên kết (junction/symlink) hoặc dẫn ra ngoài thư mục game, không ghi vào");
  EXPECT_TRUE(fs::is_empty(culture_out));
}

TEST_F(InstallTest, ForeignTranslationIsNeverOverwritten) {
  write_file(loc / "vi" / "Game.locres", "someone else's");
  ModEntry tr = test::signed_with(key, locres_mod("vi", "vi", "ours"));
  serve(tr, octets("ours"));
  EXPECT_EQ(failure_text(install(tr)), path_text(loc / "vi") + " đã có file dịch khác, không ghi đè");
  EXPECT_EQ(read_file(loc / "vi" / "Game.locres"), "someone else's");
  EXPECT_EQ(server.count("GET", tr.url), 0u);
}

TEST_F(InstallTest, FailureTexts) {
  EXPECT_EQ(install_failure_text({UpdateError::not_signed()}), "file không có chữ ký của Thalvoren, đã từ chối");
  EXPECT_EQ(install_failure_text({ApiError::network("boom")}), "network error: boom");
  EXPECT_EQ(install_failure_text({ApiError::io("disk")}), "file error: disk");
  EXPECT_EQ(install_failure_text({std::make_error_code(std::errc::no_space_on_device)}), "ổ đĩa đã đầy");
}

TEST_F(InstallTest, HardLinksAtTheCopyAndTheMarkerAreNotWrittenThrough) {
  // Files outside the game folder, each with a second name where the
  // installer writes: a write into the existing name would change them.
  write_file(temp.path() / "outside-sig", "outside sig");
  write_file(temp.path() / "outside-marker", "outside marker");
  write_file(game / paths.paks_folder / "pakchunk0-WindowsNoEditor.sig", "GAME-SIG");
  fs::create_directories(mods);
  fs::create_hard_link(temp.path() / "outside-sig", mods / "Map.sig");
  fs::create_directories(loc / "vi");
  write_file(loc / "vi" / "Game.locres", "cu");
  fs::create_hard_link(temp.path() / "outside-marker", loc / "vi" / "Thalvoren.txt");

  ModEntry pak = test::signed_with(key, pak_mod("p1", "Map.pak", "pak"));
  serve(pak, octets("pak"));
  auto installed = install(pak);
  ASSERT_TRUE(installed.has_value()) << failure_text(installed);
  ModEntry translation = test::signed_with(key, locres_mod("vi", "vi", "ban dich"));
  serve(translation, octets("ban dich"));
  installed = install(translation);
  ASSERT_TRUE(installed.has_value()) << failure_text(installed);

  EXPECT_EQ(read_file(mods / "Map.sig"), "GAME-SIG");
  EXPECT_EQ(read_file(loc / "vi" / "Thalvoren.txt"), "Cài bởi Thalvoren Launcher. Tắt mod trong launcher để gỡ.\r\n");
  EXPECT_EQ(read_file(temp.path() / "outside-sig"), "outside sig");
  EXPECT_EQ(read_file(temp.path() / "outside-marker"), "outside marker");
  EXPECT_FALSE(fs::exists(mods / "Map.sig.zorvik.tmp"));
  EXPECT_FALSE(fs::exists(loc / "vi" / "Thalvoren.txt.zorvik.tmp"));
}

TEST_F(InstallTest, WriteFailureOfTheSignatureCopyKeepsThePak) {
  write_file(game / paths.paks_folder / "pakchunk0-WindowsNoEditor.sig", "SIG");
  fs::create_directories(mods / "k.sig" / "blocker");  // a non-empty folder where the copy goes
  ModEntry mod = test::signed_with(key, pak_mod("k", "k.pak", "kk"));
  serve(mod, octets("kk"));
  auto result = install(mod);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(std::holds_alternative<std::error_code>(result.error().cause));
  EXPECT_EQ(read_file(mods / "k.pak"), "kk");
}

// The program's stop in the middle of a download: the install fails, its
// .part file is gone and the target was never written.
TEST_F(InstallTest, AStopDuringTheDownloadLeavesNeitherPartNorPak) {
  std::string content(8 << 20, 'p');
  ModEntry mod = test::signed_with(key, pak_mod("p1", "Map.pak", content));
  serve(mod, octets(content));  // its length announced: progress from the first piece
  server.set_write_timeout(std::chrono::seconds(2));  // the rest of the body is never read
  std::stop_source stop;
  client = with_stop_token(client, stop.get_token());
  auto result = install_mod(client, paths, game, mod, key.public_base64(),
                            [&](const std::string&, uint8_t) { stop.request_stop(); });
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(failure_text(result).find(kTransferStoppedText), std::string::npos) << failure_text(result);
  EXPECT_FALSE(fs::exists(mods / "Map.pak.part"));
  EXPECT_FALSE(fs::exists(mods / "Map.pak"));
}

}  // namespace
}  // namespace zorvik
