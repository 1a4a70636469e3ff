/*
 * Checks how the launcher finds the selected game under a Steam folder, hashes its files and
 * reports the state, and how the select, recheck, verify and repair commands act on that. A
 * fixture builds a small Steam tree on disk and an App whose services are fakes. Tests set the
 * selection and policy in the shared Inner under its lock, run a refresh or command, then compare
 * the stored status with the recorded events, opened links and script runs. Most refreshes run
 * directly on the test's thread; those started by a selection or the watcher run on the app's
 * threads and must be waited for.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "app/commands/games.h"
#include "app/snapshot.h"
#include "app/state.h"
#include "app/tasks/game_status.h"
#include "core/games/hash_cache.h"
#include "core/games/launch_tracker.h"
#include "core/util/crypto.h"
#include "core/util/utf8.h"
#include "tests/support/fake_credential_store.h"
#include "tests/support/fake_folders.h"
#include "tests/support/fake_link_opener.h"
#include "tests/support/fake_script_runner.h"
#include "tests/support/fake_steam_registry.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/links.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using test::write_bytes;

GameEntry game_entry(std::string key, std::string name, uint32_t app_id, std::string install_dir) {
  GameEntry entry;
  entry.key = std::move(key);
  entry.name = std::move(name);
  entry.steamAppId = app_id;
  // Built from entry.key because the key parameter has already been moved from. For example,
  // "theisle" gives "theisle.exe".
  entry.processName = entry.key + ".exe";
  entry.installDirName = std::move(install_dir);
  return entry;
}

// A registry whose reads run a hook first (to change the selection while a
// refresh is under way).
class HookedRegistry final : public platform::SteamRegistry {
 public:
  // Counts the read, runs the hook and then answers, so a hook sees the state in the middle of a
  // refresh. Some hooks lock app->inner or the hash store, so the refresh must not hold those
  // locks while it reads the registry.
  std::optional<std::string> steam_path_value() const override {
    ++reads;
    if (hook) hook();
    return value;
  }
  // With no fallback folders, Steam can be found through this registry only by way of value.
  std::vector<fs::path> fallback_steam_folders() const override { return {}; }
  std::optional<std::string> value;
  std::function<void()> hook;
  // Atomic because refreshes on the app's threads increment it while the test thread polls it, and
  // mutable because the counting method is const.
  mutable std::atomic<int> reads{0};
};

// An App with one worker and one blocking thread, so that a task posted
// after another runs after it has ended; a fixture Steam tree behind a fake
// registry.
class GamesTest : public ::testing::Test {
 protected:
  // Leaves a Steam folder with an empty steamapps and no policy, so a test that installs nothing
  // gets "no_game". The registry and script runner are shared with system, which lets a test
  // change the hook or output, and read the counters, after the setup.
  GamesTest() {
    folders.roaming = roaming.path();
    folders.env["APPDATA"] = roaming.path().string();
    auto client = new_api_client("http://127.0.0.1:9", clock);
    EXPECT_TRUE(client.has_value());
    app = std::make_unique<App>(AppServices{clock, events, credentials, links, folders, 1, 1}, *client,
                                "dev-1");
    registry->value = steam.string();
    system->steam = registry;
    system->scripts = scripts;
    system->powershell = "pwsh";
    fs::create_directories(steam / "steamapps");
  }

  // The SCUM folder in the Steam folder, with its manifest.
  fs::path install_scum(std::string_view state_flags = "4", std::string_view build = "17260211") {
    // Creates two files of known size, 5000 bytes and 2 bytes, so that a test can work out the
    // expected sizes and hashes itself. The default flags "4" lead to "ready".
    const fs::path folder = steam / "steamapps" / "common" / "SCUM";
    write_bytes(folder / "SCUM/Content/Paks/pakchunk0-WindowsNoEditor.pak", std::string(5000, 'p'));
    write_bytes(folder / "SCUM/Binaries/Win64/SCUM.exe", "MZ");
    write_manifest(513710, state_flags, build);
    return folder;
  }
  // Writes just the two manifest fields these tests vary. Calling it again for the same id
  // replaces the file, which is how a test plays a Steam update without touching the game's files.
  void write_manifest(uint32_t app_id, std::string_view state_flags, std::string_view build) {
    write_bytes(steam / "steamapps" / ("appmanifest_" + std::to_string(app_id) + ".acf"),
                "\"AppState\"\n{\n\t\"StateFlags\"\t\t\"" + std::string(state_flags) +
                    "\"\n\t\"buildid\"\t\t\"" + std::string(build) + "\"\n}\n");
  }

  // Waits until every task posted so far has ended (the pool grows a thread
  // for a job that finds the others busy, so a marker job proves nothing).
  void drain_tasks() { EXPECT_TRUE(app->runtime.workers().wait_idle(std::chrono::seconds(60))); }

  Call call(std::string name, json args = json::object()) {
    Call c;
    c.name = std::move(name);
    c.args = std::move(args);
    return c;
  }

  // Returns a copy made under the lock, so the caller can compare it at leisure while tasks go on
  // changing the original.
  GameStatus status() {
    auto inner = app->inner->lock();
    return inner->game_status;
  }
  template <class F>
  void with_inner(F f) {
    // The lock is held for the whole of f, so f should work on the Inner it is given and not call
    // status() or with_inner() again.
    auto inner = app->inner->lock();
    f(*inner);
  }
  // Lists the scan state carried by the recorded "state" events, oldest first. Passing states such
  // as "hashing" show up here, whereas status() gives just the latest one.
  std::vector<std::string> state_words() {
    std::vector<std::string> words;
    for (const auto& e : events.named("state")) {
      words.push_back(json::parse(e.payload)["gameScan"]["state"].get<std::string>());
    }
    return words;
  }

  test::TempFolder roaming{"games-roaming"};
  test::TempFolder root{"games-steam"};
  // Uses root, so it has to be declared after it.
  fs::path steam = root / "Steam";
  VirtualClock clock;
  test::RecordingEventSink events;
  test::FakeCredentialStore credentials;
  test::FakeLinkOpener links;
  test::FakeFolders folders;
  std::shared_ptr<HookedRegistry> registry = std::make_shared<HookedRegistry>();
  std::shared_ptr<test::FakeScriptRunner> scripts = std::make_shared<test::FakeScriptRunner>();
  std::shared_ptr<GameSystem> system = std::make_shared<GameSystem>();
  // Declared last so that it is destroyed first, while the clock, sink, folders and fakes handed
  // to it still exist.
  std::unique_ptr<App> app;
};

TEST_F(GamesTest, FirstCheckShowsHashingThenReadyAndARepeatSendsNoState) {
  const fs::path folder = install_scum();
  // Runs the refresh on this thread, so its events are complete when it returns and no waiting is
  // needed.
  status_refresh(*app, *system);
  EXPECT_EQ(state_words(), (std::vector<std::string>{"hashing", "ready"}));
  GameStatus ready = status();
  EXPECT_EQ(ready.state, "ready");
  EXPECT_EQ(ready.game, "scum");
  EXPECT_EQ(ready.folder, folder);
  EXPECT_EQ(ready.build, "17260211");
  // Paths are relative to the game folder with forward slashes, and Binaries comes before Content
  // although the pak was written first.
  EXPECT_EQ(ready.files, (std::vector<HashedFile>{{"SCUM/Binaries/Win64/SCUM.exe", 2, sha256_hex("MZ")},
                                                  {"SCUM/Content/Paks/pakchunk0-WindowsNoEditor.pak", 5000,
                                                   sha256_hex(std::string(5000, 'p'))}}));
  auto progress = events.named("gamefiles-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().payload, "100");
  with_inner([](Inner& in) { EXPECT_EQ(in.scan_percent->load(), 100); });
  // The snapshot sent with "ready" carries the folder and the percentage.
  auto last = json::parse(events.named("state").back().payload);
  EXPECT_EQ(last["gameDir"], hash_path_text(folder));
  EXPECT_EQ(last["scanPercent"], 100);
  // The cache file was saved in the roaming folder.
  EXPECT_EQ(load_hash_store(roaming / "com.zorvik.launcher" / "game-file-hashes.json").entries.size(), 2u);

  // The re-check of a ready game: files replaced silently.
  events.clear();
  write_bytes(folder / "SCUM/Content/Paks/extra.pak", "e");
  status_refresh(*app, *system);
  EXPECT_TRUE(events.named("state").empty());
  // Even the silent re-check reports progress once. The new file shows up in the count below, 2 +
  // 1 = 3, without a state event.
  EXPECT_EQ(events.named("gamefiles-progress").size(), 1u);
  EXPECT_EQ(status().files.size(), 3u);
}

// Runs one refresh per combination of selected key, policy and installed files. With SCUM on disk,
// "dayz" under a policy that lacks it finds the folder but ends as "none", and "theisle" ends as
// "no_game" because its entry names another folder.
TEST_F(GamesTest, RefreshOutcomesTable) {
  struct Case {
    const char* name;
    std::string key;
    std::optional<Policy> policy;
    bool install;
    std::string state;
    bool folder;
  };
  Policy with_isle;
  with_isle.games = {game_entry("theisle", "The Isle", 376210, "The Isle")};
  Policy empty_list;  // no `games`: one "scum" entry from the single-game record
  empty_list.game.installDirName = "SCUM";
  empty_list.game.steamAppId = 513710;
  const Case cases[] = {
      {"no policy: SCUM with 513710", "scum", std::nullopt, true, "ready", true},
      {"not installed", "scum", std::nullopt, false, "no_game", false},
      {"other key without entry looks for SCUM", "dayz", with_isle, true, "none", true},
      {"other key, nothing installed", "dayz", std::nullopt, false, "no_game", false},
      {"the policy's folder name is used", "theisle", with_isle, true, "no_game", false},
      {"single-game policy", "scum", empty_list, true, "ready", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case installed; otherwise a "not installed" case would find the
    // SCUM folder left by the one before.
    fs::remove_all(steam / "steamapps");
    fs::create_directories(steam / "steamapps");
    if (c.install) install_scum();
    with_inner([&](Inner& in) {
      in.selected_game = c.key;
      // Starts from idle for the new key, so that the result of the previous case cannot influence
      // this one.
      in.game_status = new_game_status(kGameIdle, c.key);
      in.policy = c.policy;
    });
    status_refresh(*app, *system);
    GameStatus s = status();
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.game, c.key);
    EXPECT_EQ(s.folder.has_value(), c.folder);
    // The build is expected in the ready cases alone: the "none" case has a folder but no build.
    EXPECT_EQ(s.build.has_value(), c.state == "ready");
  }
}

TEST_F(GamesTest, SteamUpdateTurnsReadyIntoUpdatingAndBackThroughHashing) {
  install_scum();
  status_refresh(*app, *system);
  ASSERT_EQ(status().state, "ready");
  // Same build number, different flags: the flags alone move the game out of "ready", and its file
  // list is dropped.
  write_manifest(513710, "1026", "17260211");
  events.clear();
  status_refresh(*app, *system);
  EXPECT_EQ(status().state, "updating");
  EXPECT_TRUE(status().files.empty());
  // Flags back at "4" with a new build. The game passes through "hashing" again before "ready",
  // since the file list was emptied during the update.
  write_manifest(513710, "4", "17300000");
  status_refresh(*app, *system);
  EXPECT_EQ(state_words(), (std::vector<std::string>{"updating", "hashing", "ready"}));
  EXPECT_EQ(status().build, "17300000");
}

TEST_F(GamesTest, SelectingTheSameKeyStartsNoRefresh) {
  auto answer = select_game(*app, call("select_game", {{"key", "scum"}}), system);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["selectedGame"], "scum");
  EXPECT_EQ((*answer)["gameScan"], (json{{"state", "idle"}, {"game", "scum"}}));
  // Without this wait, a refresh posted by mistake might not have run yet, and the zero reads
  // below would prove nothing.
  drain_tasks();
  EXPECT_EQ(registry->reads.load(), 0);
  EXPECT_EQ(status().state, "idle");
}

TEST_F(GamesTest, SelectingAnotherKeyAnswersIdleThenRefreshes) {
  install_scum();
  auto answer = select_game(*app, call("select_game", {{"key", "theisle"}}), system);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["selectedGame"], "theisle");
  // The answer describes the moment of selection, before the posted refresh has a result, so it
  // holds just the state and the key.
  EXPECT_EQ((*answer)["gameScan"], (json{{"state", "idle"}, {"game", "theisle"}}));
  drain_tasks();
  EXPECT_EQ(registry->reads.load(), 1);
  // No policy: The Isle is looked for as SCUM and found, then checked.
  EXPECT_EQ(state_words(), (std::vector<std::string>{"hashing", "ready"}));
  EXPECT_EQ(status().game, "theisle");

  auto missing = select_game(*app, call("select_game", json::object()), system);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "invalid args `key` for command `select_game`: command select_game missing required key key");
}

TEST_F(GamesTest, ARefreshOvertakenByAnotherSelectionLeavesNoTrace) {
  install_scum();
  // Switches the selection once the refresh of "scum" is already at the registry. SCUM is
  // installed, so the refresh would otherwise report "hashing" and "ready"; its result must not
  // overwrite the idle status of the new key.
  registry->hook = [this] {
    auto inner = app->inner->lock();
    inner->selected_game = "theisle";
    inner->game_status = new_game_status(kGameIdle, "theisle");
  };
  status_refresh(*app, *system);  // a refresh of "scum"
  EXPECT_TRUE(events.named("state").empty());
  EXPECT_EQ(status(), new_game_status(kGameIdle, "theisle"));
}

TEST_F(GamesTest, RecheckDuringHashingOnlyWakesTheHeartbeat) {
  // Taking the wake-up signal here clears one that may be left over, so the take after the recheck
  // proves that the recheck itself set it.
  with_inner([](Inner& in) {
    in.game_status = new_game_status(kGameHashing, "scum", fs::path("/x"));
    (void)in.heartbeat_now->take();
  });
  auto answer = recheck(*app, *system);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(registry->reads.load(), 0);
  with_inner([](Inner& in) { EXPECT_TRUE(in.heartbeat_now->take()); });

  // From idle the recheck does refresh, and before it returns: the read is counted without
  // draining tasks. Nothing is installed, hence "no_game". The heartbeat is woken in this case
  // too.
  with_inner([](Inner& in) { in.game_status = new_game_status(kGameIdle, "scum"); });
  ASSERT_TRUE(recheck(*app, *system).has_value());
  EXPECT_EQ(registry->reads.load(), 1);
  EXPECT_EQ(status().state, "no_game");
  with_inner([](Inner& in) { EXPECT_TRUE(in.heartbeat_now->take()); });
}

TEST_F(GamesTest, VerifyGameOpensSteamsValidation) {
  // With no policy the link falls back to SCUM's id, 513710; with an entry for the selected key,
  // that entry's id is used.
  ASSERT_TRUE(verify_game(*app).has_value());
  with_inner([](Inner& in) {
    Policy p;
    p.games = {game_entry("theisle", "The Isle", 376210, "The Isle")};
    in.policy = p;
    in.selected_game = "theisle";
    in.game_running = true;  // no test of its own
  });
  ASSERT_TRUE(verify_game(*app).has_value());
  EXPECT_EQ(links.opened(), (std::vector<std::string>{"steam://validate/513710", "steam://validate/376210"}));
  links.fail_with("no handler for steam://");
  auto failed = verify_game(*app);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "no handler for steam://");
}

// The script text carried by -EncodedCommand.
std::string decoded_script(const std::vector<std::string>& arguments) {
  // PowerShell's -EncodedCommand takes Base64 of UTF-16LE text, here the last argument. Text that
  // does not decode gives an empty string, so a search in it fails the test.
  auto bytes = decode_base64_strict(arguments.back());
  if (!bytes) return {};
  std::u16string units;
  // Joins two bytes into one unit, low byte first: 0x45 0x00 becomes "E". The bound i + 1 keeps
  // the second read inside the buffer when the length is odd.
  for (std::size_t i = 0; i + 1 < bytes->size(); i += 2)
    units += static_cast<char16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8));
  return utf16_to_utf8(units).value_or("");
}

// Adds what a full repair needs: a policy entry for SCUM, a setup program in the game folder and a
// cache under APPDATA. No manifest is written, so the repair has to find the game by its folder
// alone.
class EacRepairTest : public GamesTest {
 protected:
  EacRepairTest() {
    with_inner([](Inner& in) {
      Policy p;
      p.games = {game_entry("scum", "SCUM", 513710, "SCUM")};
      in.policy = p;
    });
    game = steam / "steamapps" / "common" / "SCUM";
    fs::create_directories(game);
    write_bytes(game / "EasyAntiCheat" / "EasyAntiCheat_EOS_Setup.exe", "MZ");
    write_bytes(roaming / "EasyAntiCheat" / "cache.bin", "c");
  }
  fs::path game;
};

TEST_F(EacRepairTest, CompleteRepairReportsThreeSteps) {
  scripts->output = "exit=0\r\n";
  auto answer = eac_repair(*app, *system);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // One sentence per step, in order: the setup finished, the cache was deleted, Steam is checking
  // the files.
  EXPECT_EQ(
      *answer,
      "Trình cài EAC chạy xong. Đã xoá cache EAC. Steam đang kiểm tra file game: chờ xong rồi bấm Vào game.");
  EXPECT_FALSE(fs::exists(roaming / "EasyAntiCheat"));
  EXPECT_EQ(links.opened(), std::vector<std::string>{"steam://validate/513710"});
  ASSERT_EQ(scripts->runs.size(), 1u);
  EXPECT_EQ(scripts->runs[0].limit, 300s);
  // The closing quote in the search text shows that the path is quoted in the script and ends with
  // this file name.
  EXPECT_NE(decoded_script(scripts->runs[0].arguments).find("EasyAntiCheat_EOS_Setup.exe'"),
            std::string::npos);
}

TEST_F(EacRepairTest, TheCacheInAVietnameseFolderGoesAndALinkInsideItKeepsItsTarget) {
  // APPDATA of an account named in Vietnamese; in the cache a junction (or a
  // link) to a folder of the member's: the link goes, never what it leads to.
  const fs::path appdata = roaming / test::kVietnameseName;
  // Replaces the APPDATA set by the fixture, so the repair has to work on the cache created here.
  folders.env["APPDATA"] = test::utf8_of(appdata);
  write_bytes(appdata / "EasyAntiCheat" / "cache.bin", "c");
  write_bytes(roaming / "documents" / "keep.txt", "keep");
  test::make_junction(roaming / "documents", appdata / "EasyAntiCheat" / "documents");
  scripts->output = "exit=0\r\n";
  auto answer = eac_repair(*app, *system);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Deleting through the link would have emptied the documents folder, so this file is what shows
  // that the link was not followed.
  EXPECT_EQ(test::read_bytes(roaming / "documents" / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(appdata / "EasyAntiCheat" / "cache.bin"));
  if (test::under_wine()) {
    // wine cannot delete its links (the host's own): the folder stays, and
    // the report does not claim it gone.
    EXPECT_EQ(*answer, "Trình cài EAC chạy xong. Steam đang kiểm tra file game: chờ xong rồi bấm Vào game.");
  } else {
    EXPECT_FALSE(fs::exists(appdata / "EasyAntiCheat"));
    EXPECT_EQ(*answer,
              "Trình cài EAC chạy xong. Đã xoá cache EAC. Steam đang kiểm tra file game: chờ xong rồi bấm Vào game.");
  }
}

// A setup program that fails in one of these ways does not stop the repair: the cache is still
// deleted and Steam still opened, so the answers share one tail. A missing output is reported as a
// timeout, an empty one as no result.
TEST_F(EacRepairTest, OutcomeTable) {
  struct Case {
    const char* name;
    std::optional<std::string> output;
    std::string answer;
  };
  const std::string tail = " Đã xoá cache EAC. Steam đang kiểm tra file game: chờ xong rồi bấm Vào game.";
  const Case cases[] = {
      {"exit code 1", "exit=1\n", "Trình cài EAC thoát với mã 1." + tail},
      {"exit code -1 keeps its sign", "exit=-1\n", "Trình cài EAC thoát với mã -1." + tail},
      {"failure message", "error=Access is denied\n", "Trình cài EAC lỗi: Access is denied." + tail},
      {"no output at all", std::nullopt, "Trình cài EAC lỗi: hết thời gian." + tail},
      {"empty output", "", "Trình cài EAC lỗi: không có kết quả." + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case deleted the cache. Without a new one the answer would lack the cache
    // sentence and no longer match the tail.
    write_bytes(roaming / "EasyAntiCheat" / "cache.bin", "c");
    scripts->output = c.output;
    auto answer = eac_repair(*app, *system);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, c.answer);
  }
}

TEST_F(EacRepairTest, RefusalsAnswerOneErrorAndDoNothing) {
  struct Case {
    const char* name;
    std::function<void(Inner&)> setup;
    std::string error;
  };
  const Case cases[] = {
      {"game running, even without an entry",
       [](Inner& in) {
         // Both conditions hold here, a running game and no policy. The answer names the running
         // game, which fixes the order of the two checks.
         in.game_running = true;
         in.policy.reset();
       },
       "Thoát hẳn game rồi mới sửa EAC."},
      {"no policy", [](Inner& in) { in.policy.reset(); }, "Chưa chọn game."},
      {"no entry for the key", [](Inner& in) { in.selected_game = "dayz"; }, "Chưa chọn game."},
      {"folder not in the libraries",
       [](Inner& in) {
         Policy p;
         // The folder SCUM2 does not exist. The display name differs from the folder name to show
         // that the message uses the display name.
         p.games = {game_entry("scum", "SCUM bản Việt", 513710, "SCUM2")};
         in.policy = p;
       },
       "Không tìm thấy thư mục SCUM bản Việt trong thư viện Steam."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores a state in which the repair would go ahead, then lets the case break it, so a
    // refusal comes from that case's change and not from an earlier one.
    with_inner([&](Inner& in) {
      Policy p;
      p.games = {game_entry("scum", "SCUM", 513710, "SCUM")};
      in.policy = p;
      in.selected_game = "scum";
      in.game_running = false;
      c.setup(in);
    });
    auto answer = eac_repair(*app, *system);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.error);
  }
  // Checked once after the loop: the cache from the fixture, never rewritten here, must have
  // survived all the refusals.
  EXPECT_TRUE(scripts->runs.empty());
  EXPECT_TRUE(links.opened().empty());
  EXPECT_TRUE(fs::exists(roaming / "EasyAntiCheat" / "cache.bin"));
}

TEST_F(EacRepairTest, DeclinedPromptStopsBeforeTheCacheAndSteam) {
  // Unlike the failures in the outcome table, a declined prompt ends the repair with an error,
  // leaving the cache and Steam untouched.
  scripts->output = "cancelled\n";
  auto answer = eac_repair(*app, *system);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Cần bấm Yes ở hộp quyền Administrator thì mới sửa được EAC.");
  EXPECT_TRUE(fs::exists(roaming / "EasyAntiCheat" / "cache.bin"));
  EXPECT_TRUE(links.opened().empty());
}

TEST_F(EacRepairTest, WithoutSetupOrCacheTheRestStillRuns) {
  fs::remove_all(game / "EasyAntiCheat");
  fs::remove_all(roaming / "EasyAntiCheat");
  auto answer = eac_repair(*app, *system);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(
      *answer,
      "Thư mục game thiếu bộ cài EAC: Steam sẽ tải lại khi kiểm tra file. Steam đang kiểm tra file game: chờ "
      "xong rồi bấm Vào game.");
  // With no setup program there is nothing to run, so no permission prompt is raised. The missing
  // cache merely leaves its sentence out of the answer.
  EXPECT_TRUE(scripts->runs.empty());

  // Only the older setup program: that one runs.
  write_bytes(game / "EasyAntiCheat" / "EasyAntiCheat_Setup.exe", "MZ");
  scripts->output = "exit=0\n";
  ASSERT_TRUE(eac_repair(*app, *system).has_value());
  ASSERT_EQ(scripts->runs.size(), 1u);
  EXPECT_NE(decoded_script(scripts->runs[0].arguments).find("EasyAntiCheat_Setup.exe'"), std::string::npos);

  // The opener's failure is the answer.
  links.fail_with("shell refused");
  auto failed = eac_repair(*app, *system);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "shell refused");
}

TEST_F(GamesTest, WatcherLoadsTheCacheOnceThenRefreshesEveryMinute) {
  install_scum();
  HashStore saved;
  saved.entries["/elsewhere/kept.pak"] = {1, 2, std::string(64, 'a')};
  const fs::path cache = roaming / "com.zorvik.launcher" / "game-file-hashes.json";
  ASSERT_TRUE(save_hash_store(saved, cache).has_value());
  // Keeps a handle to the app's own store, so the hook can inspect it from the watcher's thread
  // without going through inner.
  HashStoreHandle store;
  with_inner([&](Inner& in) { store = in.hash_store; });

  // The loaded content is in the store before the first check prunes it.
  registry->hook = [&] {
    std::lock_guard lock(store->mutex);
    EXPECT_TRUE(store->store.entries.contains("/elsewhere/kept.pak"));
  };
  start_status_watcher(*app, system);
  ASSERT_TRUE(events.wait_for("state", 2));  // hashing, ready
  // Wait until the watcher sleeps on the clock. From then on nobody calls the hook, so it can be
  // cleared, and the sleep is already registered when the clock advances by 60 s.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(registry->reads.load(), 1);
  registry->hook = nullptr;

  // 60 s later the next refresh runs; a ready game sends no state.
  clock.advance(60s);
  // The refresh runs on another thread in real time, so this polls for up to 500 x 10 ms = 5 s
  // instead of assuming it has finished.
  for (int i = 0; i < 500 && registry->reads.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(registry->reads.load(), 2);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(events.named("state").size(), 2u);
}

TEST_F(GamesTest, SetupLoadsLaunchFileFromTheRoamingFolder) {
  const fs::path path = roaming / "com.zorvik.launcher" / "launch.json";
  write_bytes(path, R"({"playPressedAt":1750000000,"launched":[{"pid":4120,"started":1750000000}]})");
  load_launch_file(*app);
  with_inner([&](Inner& in) {
    // The press time and the launched process, pid 4120 with its start time, come back as written
    // in the file.
    EXPECT_EQ(in.launch_tracker, (LaunchTracker{1750000000, {{4120, 1750000000}}}));
    EXPECT_EQ(in.launch_file, path);
  });
}

// Does not use GamesTest, whose constructor sets a roaming folder. Loading must then leave an
// empty tracker and no file path.
TEST(GamesSetup, NoRoamingFolderLeavesTheTrackerInMemoryOnly) {
  VirtualClock clock;
  test::RecordingEventSink events;
  test::FakeCredentialStore credentials;
  test::FakeLinkOpener links;
  test::FakeFolders folders;  // no roaming folder
  auto client = new_api_client("http://127.0.0.1:9", clock);
  ASSERT_TRUE(client.has_value());
  App app(AppServices{clock, events, credentials, links, folders, 1, 1}, *client, "dev-1");
  load_launch_file(app);
  // Declared after app, so the lock is released before the app is destroyed.
  auto inner = app.inner->lock();
  EXPECT_EQ(inner->launch_tracker, LaunchTracker{});
  EXPECT_EQ(inner->launch_file, std::nullopt);
}

}  // namespace
}  // namespace zorvik
