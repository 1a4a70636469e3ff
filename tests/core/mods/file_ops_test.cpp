#include "core/mods/file_ops.h"

#include <gtest/gtest.h>

#include "tests/core/mods/mod_fixture.h"
#include "zorvik/build_config.h"
#include "core/mods/plan.h"
#include "tests/support/links.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

constexpr std::string_view kDigest = "3A7BD3E2360A3D29EEA436FCFB7E44C735D117C42D1C1835420B6B9942DD4F1B";

TEST(ModSignature, Table) {
  auto key = test::SigningKey::generate();
  auto other = test::SigningKey::generate();
  std::string lower(kDigest.size(), ' ');
  std::transform(kDigest.begin(), kDigest.end(), lower.begin(), [](char c) { return std::tolower(c); });
  std::string good = test::sign_mod(key, "vi/Game.locres", lower);
  std::string over_upper = key.sign_base64(std::string(build::kModSignPrefix) + "vi/Game.locres:" + std::string(kDigest));
  auto b64 = [](std::string_view bytes) { return test::base64_encode(bytes); };
  std::string key31 = b64(std::string(31, '\x01'));
  std::string unpadded = good.substr(0, good.size() - 2);

  struct Case {
    const char* what;
    std::string name, digest, signature, public_key;
    std::optional<UpdateErrorKind> error;
  };
  const Case cases[] = {
      {"upper-case digest in the list", "vi/Game.locres", std::string(kDigest), good, key.public_base64(), {}},
      {"lower-case digest", "vi/Game.locres", lower, good, key.public_base64(), {}},
      {"signed over the upper-case digest", "vi/Game.locres", lower, over_upper, key.public_base64(),
       UpdateErrorKind::NotSigned},
      {"another install name", "en/Game.locres", lower, good, key.public_base64(), UpdateErrorKind::NotSigned},
      {"another key", "vi/Game.locres", lower, good, other.public_base64(), UpdateErrorKind::NotSigned},
      {"63-byte signature", "vi/Game.locres", lower, b64(std::string(63, 'a')), key.public_base64(),
       UpdateErrorKind::NotSigned},
      {"65-byte signature", "vi/Game.locres", lower, b64(std::string(65, 'a')), key.public_base64(),
       UpdateErrorKind::NotSigned},
      {"signature without padding", "vi/Game.locres", lower, unpadded, key.public_base64(),
       UpdateErrorKind::NotSigned},
      {"empty signature", "vi/Game.locres", lower, "", key.public_base64(), UpdateErrorKind::NotSigned},
      {"31-byte key", "vi/Game.locres", lower, good, key31, UpdateErrorKind::NoReleaseKey},
      {"empty key", "vi/Game.locres", lower, good, "", UpdateErrorKind::NoReleaseKey},
      {"key not Base64", "vi/Game.locres", lower, good, "not a key!", UpdateErrorKind::NoReleaseKey},
  };
  for (const Case& c : cases) {
    auto result = verify_mod_signature(c.name, c.digest, c.signature, c.public_key);
    if (!c.error) {
      EXPECT_TRUE(result.has_value()) << c.what;
    } else {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error().kind, *c.error) << c.what;
    }
  }
  EXPECT_EQ(format_update_error(UpdateError::no_release_key()),
            "no release public key in this build; updates are disabled");
}

TEST(ModSignature, MessageShape) {
  EXPECT_EQ(mod_signing_message("p:", "Map.PAK", "AbC"), "p:Map.PAK:abc");
}

class GameDirTest : public ::testing::Test {
 protected:
  test::TempDir temp;
  fs::path game = temp.path() / "game";
  fs::path outside = temp.path() / "outside";
  void SetUp() override {
    fs::create_directories(game / "Paks");
    fs::create_directories(outside);
    // "gamer" shares a prefix with "game" but is a sibling.
    fs::create_directories(temp.path() / "gamer");
  }
};

TEST_F(GameDirTest, InsideTheGameFolder) {
  test::make_link(outside, game / "junction");
  fs::create_directories(game / "real");
  test::make_link(game / "real", game / "inner-link");
  struct Case {
    fs::path path;
    bool same_location;
    bool inside;
  };
  const Case cases[] = {
      {game / "Paks" / "new.pak", true, true},                      // not there yet, folder exists
      {game / "a" / "b" / "c.pak", true, true},                     // nearest existing parent is the game
      {game / "junction" / "x.pak", false, false},                  // through a link to elsewhere
      {game / "junction", false, false},
      {game / "inner-link" / "x.pak", true, false},                 // resolves inside, but the parent is a link
      {temp.path() / "gamer" / "x", false, false},                  // sibling with a shared prefix
      {game / ".." / "outside" / "x", false, false},
      {game / "Paks" / ".." / ".." / "outside" / "new", false, false},
      {game, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_file_location(game, c.path), c.same_location) << c.path;
    EXPECT_EQ(is_inside_game_dir(game, c.path), c.inside) << c.path;
  }
  EXPECT_FALSE(same_file_location(temp.path() / "missing-root", game));
}

#ifndef _WIN32
// The resolved place of a path is what the library's canonical form gives,
// links followed wherever they stand, and an entry that cannot be reached is
// an error with an empty path.
TEST_F(GameDirTest, ResolvedLocationIsTheCanonicalPlace) {
  write_file(game / "Paks" / "a.pak", "x");
  write_file(outside / "o.pak", "y");
  test::make_link(outside, game / "out");
  test::make_link(game / "out", game / "out-again");
  test::make_link(outside / "o.pak", game / "Paks" / "file-link");
  test::make_link(game / "Paks" / "missing", game / "Paks" / "dangling");
  const fs::path relative = fs::relative(game / "Paks", fs::current_path());
  const fs::path cases[] = {
      game,
      game / "Paks" / "a.pak",
      game / "out",
      game / "out" / "o.pak",
      game / "out-again" / "o.pak",
      game / "Paks" / "file-link",
      game / "Paks" / "." / ".." / "out" / ".." / "Paks",
      relative,
      game / "Paks" / "missing",
      game / "Paks" / "dangling",
      game / "Paks" / "a.pak" / "inner",
  };
  for (const fs::path& path : cases) {
    std::error_code want_ec;
    const fs::path want = fs::canonical(path, want_ec);
    std::error_code ec = std::make_error_code(std::errc::io_error);
    const fs::path got = resolved_location(path, ec);
    EXPECT_EQ(static_cast<bool>(ec), static_cast<bool>(want_ec)) << path << ": " << ec.message();
    EXPECT_EQ(got, want_ec ? fs::path() : want) << path;
  }
}
#endif

TEST_F(GameDirTest, AFileThatIsALinkIsNotInsideTheGameFolder) {
  write_file(outside / "f.txt", "x");
  test::make_link(outside / "f.txt", game / "Paks" / "file-link");
  EXPECT_FALSE(same_file_location(game, game / "Paks" / "file-link"));
  EXPECT_FALSE(is_inside_game_dir(game, game / "Paks" / "file-link"));
}

TEST_F(GameDirTest, ReplaceFileDeletesALinkInsteadOfFollowingIt) {
  write_file(outside / "target.txt", "untouched");
  fs::path at = game / "Paks" / "x.sig";
  test::make_link(outside / "target.txt", at);
  ASSERT_TRUE(replace_file(at, "new bytes").has_value());
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(at)));
  EXPECT_EQ(read_file(at), "new bytes");
  EXPECT_EQ(read_file(outside / "target.txt"), "untouched");
  // An existing file is truncated.
  ASSERT_TRUE(replace_file(at, "v2").has_value());
  EXPECT_EQ(read_file(at), "v2");
  // A missing folder is the system's error.
  auto failed = replace_file(game / "nope" / "x", "b");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), std::errc::no_such_file_or_directory);
}

TEST_F(GameDirTest, FindGameSig) {
  const GamePaths paths{"Paks/~mods/Thalvoren", "Paks/~mods", "Paks", "Loc"};
  EXPECT_EQ(find_game_sig(paths, game), std::nullopt);
  fs::create_directories(game / "Paks" / "x.sig");  // a folder
  write_file(game / "Paks" / ".sig", "dot");        // no extension
  write_file(game / "Paks" / "a.pak", "pak");
  EXPECT_EQ(find_game_sig(paths, game), std::nullopt);
  write_file(game / "Paks" / "b.sig", "b");
  write_file(game / "Paks" / "A.SIG", "A");
  EXPECT_EQ(find_game_sig(paths, game), game / "Paks" / "A.SIG");
  write_file(game / "Paks" / "pakchunk0-WindowsNoEditor.sig", "main");
  write_file(game / "Paks" / "0.sig", "zero");
  EXPECT_EQ(find_game_sig(paths, game), game / "Paks" / "pakchunk0-WindowsNoEditor.sig");
}

TEST_F(GameDirTest, WriteModSigs) {
  const GamePaths paths{"Paks/~mods/Thalvoren", "Paks/~mods", "Paks", "Loc"};
  fs::path mods = game / paths.mods_folder;
  fs::create_directories(mods);
  // Without a game signature nothing is written and all is well.
  EXPECT_TRUE(write_mod_sigs(paths, game, {"a.pak"}).has_value());
  EXPECT_FALSE(fs::exists(mods / "a.sig"));

  write_file(game / "Paks" / "pakchunk0-WindowsNoEditor.sig", "SIGBYTES");
  ASSERT_TRUE(write_mod_sigs(paths, game, {"a.pak", "bad name.pak", "B.PAK"}).has_value());
  EXPECT_EQ(read_file(mods / "a.sig"), "SIGBYTES");
  EXPECT_EQ(read_file(mods / "B.sig"), "SIGBYTES");
  EXPECT_FALSE(fs::exists(mods / "bad name.sig"));

  // A mods folder that is a link elsewhere receives nothing.
  fs::remove_all(mods);
  test::make_link(outside, mods);
  EXPECT_TRUE(write_mod_sigs(paths, game, {"c.pak"}).has_value());
  EXPECT_FALSE(fs::exists(outside / "c.sig"));
}

TEST_F(GameDirTest, RemoveStaleFiles) {
  const GamePaths paths{"Paks/~mods/Thalvoren", "Paks/~mods", "Paks", "Loc"};
  fs::path mods = game / paths.mods_folder;
  fs::path loc = game / paths.localization_folder;
  write_file(mods / "old.pak", "o");
  write_file(mods / "keep.pak", "k");
  write_file(loc / "vi" / "Game.locres", "vi");
  write_file(loc / "vi" / "Thalvoren.txt", "m");
  write_file(loc / "en" / "Game.locres", "foreign");  // not marked
  write_file(loc / "de" / "Game.locres", "de");
  write_file(loc / "de" / "Thalvoren.txt", "m");
  write_file(loc / "de" / "notes.txt", "member's file");
  write_file(game / "Paks" / "game.pak", "game");
  write_file(outside / "x.txt", "x");

  RemovalOutcome outcome = remove_stale_files(
      paths, game,
      {mods / "old.pak", mods / "vanished.pak", loc / "vi" / "Game.locres", loc / "vi" / "Thalvoren.txt",
       loc / "en" / "Game.locres", loc / "de" / "Game.locres", loc / "de" / "Thalvoren.txt", loc / "de" / "notes.txt",
       game / "Paks" / "game.pak", outside / "x.txt", "relative"});
  EXPECT_TRUE(outcome.failures.empty());
  EXPECT_EQ(outcome.removed_count, 5u);
  EXPECT_FALSE(fs::exists(mods / "old.pak"));
  EXPECT_TRUE(fs::exists(mods / "keep.pak"));
  EXPECT_FALSE(fs::exists(loc / "vi"));  // emptied, removed
  EXPECT_TRUE(fs::exists(loc / "en" / "Game.locres"));
  EXPECT_FALSE(fs::exists(loc / "de" / "Game.locres"));
  EXPECT_TRUE(fs::exists(loc / "de" / "notes.txt"));  // not one of the two files; folder stays
  EXPECT_TRUE(fs::exists(game / "Paks" / "game.pak"));
  EXPECT_TRUE(fs::exists(outside / "x.txt"));
}

TEST_F(GameDirTest, AJunctionAsACultureFolderIsNeverEmptied) {
  // A culture folder that is a junction (or a link) to a marked folder
  // outside the game: not a marked translation, so its target keeps its files
  // even when a removal list names them.
  const GamePaths paths{"Paks/~mods/Thalvoren", "Paks/~mods", "Paks", "Loc"};
  fs::path loc = game / paths.localization_folder;
  write_file(outside / "de" / "Game.locres", "de");
  write_file(outside / "de" / "Thalvoren.txt", "m");
  fs::create_directories(loc);
  test::make_junction(outside / "de", loc / "de");
  EXPECT_TRUE(marked_culture_dirs(paths.localization_folder, game).empty());
  EXPECT_TRUE(plan_mod_sync(paths, game, {}).removals.empty());
  RemovalOutcome outcome = remove_stale_files(paths, game, {loc / "de" / "Game.locres", loc / "de" / "Thalvoren.txt"});
  EXPECT_EQ(outcome.removed_count, 0u);
  EXPECT_EQ(test::read_bytes(outside / "de" / "Game.locres"), "de");
  EXPECT_EQ(test::read_bytes(outside / "de" / "Thalvoren.txt"), "m");
}

TEST_F(GameDirTest, RemoveStaleFilesListsFailuresAndGoesOn) {
  const GamePaths paths{"Paks/~mods/Thalvoren", "Paks/~mods", "Paks", "Loc"};
  fs::path mods = game / paths.mods_folder;
  fs::create_directories(mods / "full.pak");  // a folder with content cannot be deleted as a file
  write_file(mods / "full.pak" / "inner", "x");
  write_file(mods / "z.pak", "z");
  RemovalOutcome outcome = remove_stale_files(paths, game, {mods / "full.pak", mods / "z.pak"});
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_EQ(outcome.failures[0].first, mods / "full.pak");
  EXPECT_EQ(outcome.removed_count, 1u);
  EXPECT_FALSE(fs::exists(mods / "z.pak"));
}

TEST(WriteErrorText, ByCode) {
  const std::string held =
      "file đang bị chương trình khác mở (game, Steam hoặc phần mềm diệt virus); đóng game rồi bấm Kiểm tra lại";
  const std::string denied =
      "không ghi được: file đang bị mở hoặc thư mục game không cho ghi (đóng game; kiểm tra phần mềm diệt virus, "
      "quyền thư mục)";
  const std::string full = "ổ đĩa đã đầy";
  struct Case {
    std::error_code error;
    std::string text;
  };
  const Case cases[] = {
      {win32_error(32), held},
      {win32_error(33), held},
      {win32_error(5), denied},
      {win32_error(112), full},
      {std::make_error_code(std::errc::permission_denied), denied},
      {std::make_error_code(std::errc::operation_not_permitted), denied},
      {std::make_error_code(std::errc::no_space_on_device), full},
#ifdef _WIN32
      // The system's own errors are Windows codes here.
      {std::error_code(32, std::system_category()), held},
      {std::error_code(33, std::system_category()), held},
      {std::error_code(5, std::system_category()), denied},
      {std::error_code(112, std::system_category()), full},
      {std::error_code(23, std::system_category()),
       "lỗi ghi file (" + std::system_category().message(23) + " (os error 23))"},
#else
      {std::error_code(EACCES, std::system_category()), denied},
      {std::error_code(ENOSPC, std::system_category()), full},
      {std::error_code(EIO, std::system_category()),
       "lỗi ghi file (" + std::system_category().message(EIO) + " (os error " + std::to_string(EIO) + "))"},
#endif
      {win32_error(2), "lỗi ghi file (Windows error 2 (os error 2))"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_error_text(c.error), c.text) << c.error.message();
}

}  // namespace
}  // namespace zorvik

namespace zorvik {
namespace {

// The development pair: what the fake service signs with is what the dev
// preset's launcher verifies with.
TEST(DevReleaseKey, SignaturesVerifyWithThePublicHalf) {
  auto dev = test::SigningKey::dev();
  EXPECT_EQ(dev.public_base64(), test::kDevReleasePublicKey);
  std::string digest = sha256_hex(std::string_view("mod bytes"));
  EXPECT_TRUE(verify_mod_signature("Map.pak", digest, test::sign_mod(dev, "Map.pak", digest),
                                   test::kDevReleasePublicKey)
                  .has_value());
}

}  // namespace
}  // namespace zorvik
