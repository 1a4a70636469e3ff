/*
 * Presses Play against an App whose clock, Steam, links and service are fakes, and checks what the
 * press refuses, in which order, and what it does on a launch. The fixture puts everything in
 * place for a launch of SCUM; a test then breaks one thing under the lock on Inner and presses. A
 * press passes its checks, records the time, tells the service and opens a Steam link. Timeouts
 * run on the virtual clock, so a test waits until the press is waiting before it advances. The
 * later tests cover a session renewal that outlasts the press.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/commands/play.h"
#include "app/play_access.h"
#include "app/state.h"
#include "core/games/launch_tracker.h"
#include "tests/support/fake_credential_store.h"
#include "tests/support/fake_folders.h"
#include "tests/support/fake_link_opener.h"
#include "tests/support/fake_script_runner.h"
#include "tests/support/fake_service/fake_service.h"
#include "tests/support/fake_steam_registry.h"
#include "tests/support/http_server.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

using namespace std::chrono_literals;

// The three answers of the rights script: Steam at the launcher's level 8192 passes, an empty list
// means Steam is closed, and Steam at 12288 above the launcher's 8192 is refused.
constexpr const char* kSteamNormal = R"({"self":8192,"steam":[{"level":8192,"same":true}]})";
constexpr const char* kSteamClosed = R"({"self":8192,"steam":[]})";
constexpr const char* kSteamElevated = R"({"self":8192,"steam":[{"level":12288,"same":true}]})";

// The 42 is the value the tests store in scan_percent.
const std::string kHashingText = "Đang kiểm tra file game lần đầu (42%). Chờ xong rồi bấm lại.";
const std::string kBusyText = "Đang kiểm tra để vào game, chờ một chút.";
const std::string kNoHeartbeatText = "Chưa kiểm tra xong với server, thử lại sau vài giây.";
const std::string kRunningText = "Game đang chạy. Muốn vào lại server thì thoát game rồi bấm Vào game.";
const std::string kSteamClosedText =
    "Steam chưa chạy: launcher vừa mở Steam. Đăng nhập Steam xong rồi bấm Vào game lại.";
const std::string kSteamRightsText =
    "Steam đang chạy bằng quyền Administrator (hoặc tài khoản Windows khác) còn launcher thì không: game sẽ lỗi "
    "overlay và EAC. Thoát hẳn Steam (cả ở khay hệ thống), mở lại bình thường (không \"Run as administrator\") rồi "
    "bấm Vào game.";
const std::string kNoAccessText = "Chưa vào được: xem danh sách kiểm tra.";
const std::string kModsBusyText = "Đang cài mod của server, chờ một chút rồi bấm lại.";

const std::string kScumUrl = "steam://run/513710//+connect%20203.0.113.5:7777";
const std::string kIsleUrl = "steam://run/376210//+connect%20isle.example-1.net:27015";
const std::string kDayzUrl = "steam://rungameid/221100";

GameEntry game_entry(std::string key, uint32_t app_id, std::optional<std::string> connect) {
  GameEntry entry;
  entry.key = std::move(key);
  entry.name = entry.key;
  entry.steamAppId = app_id;
  entry.processName = entry.key + ".exe";
  entry.installDirName = entry.key;
  entry.connect = std::move(connect);
  return entry;
}

// The kind matters to the press: a missing "pak" mod can hold the launch back, a missing "locres"
// one does not.
ModView mod_row(std::string id, std::string kind, bool installed) {
  ModView row;
  row.id = std::move(id);
  row.enabled = true;
  row.installed = installed;
  row.kind = std::move(kind);
  return row;
}

// Stands in for the heartbeat loop: each raise of heartbeat-now ends a round
// at once (in real time) and raises heartbeat-done.
class HeartbeatResponder {
 public:
  // The thread holds its own shared pointers to both signals, so they live as long as it does.
  HeartbeatResponder(std::shared_ptr<Signal> now, std::shared_ptr<Broadcast> done)
      : thread_([this, now, done](std::stop_token stop) {
          while (!stop.stop_requested()) {
            // Waits in real time, not on the fixture's clock, so it is not counted among that
            // clock's waiters. The 20 ms also bound how long a stop request goes unseen.
            if (now->wait_for(system_clock(), 20ms)) {
              // Counted before the press is woken, so a test that reads rounds after the answer
              // sees this round.
              ++rounds;
              done->notify_all();
            }
          }
        }) {}
  // Declared before thread_, so it exists before the thread starts and outlives it.
  std::atomic<int> rounds{0};

 private:
  // Its destructor asks the thread to stop and joins it, so resetting the responder ends the
  // rounds for good.
  std::jthread thread_;
};

// Holds the App, the fakes around it and the switches the tests work with. hold_reply and hold_cv
// keep a service reply back, the responder ends heartbeat rounds, and refreshes counts the status
// refreshes a press asks for.
class PlayTest : public ::testing::Test {
 public:
  // The App's client talks to `service` (the loopback server below unless
  // given).
  explicit PlayTest(std::optional<std::string> service = std::nullopt) {
    // The request is recorded when it arrives and answered only once hold_reply is false, so a
    // test can see it come in while the press still waits for the reply.
    server.on("POST", "/launcher/play", [this](const test::Request&) {
      std::unique_lock lock(hold_mutex);
      hold_cv.wait(lock, [this] { return !hold_reply; });
      return test::Reply::json("{}");
    });
    auto client = new_api_client(service.value_or(server.base_url()), clock);
    EXPECT_TRUE(client.has_value());
    app = std::make_unique<App>(AppServices{clock, events, credentials, links, folders},
                                with_device_id(*client, "dev-1"), "dev-1");
    scripts.output = kSteamNormal;
    folders.env["LOCALAPPDATA"] = (local / "").string();
    // Only counts: a real refresh would overwrite the game status a test has just set.
    deps.refresh_status = [this](App&) { ++refreshes; };
    deps.read_steam_rights = [this](App&) { return read_steam_elevation(scripts, "pwsh"); };

    // Stays locked to the end of the constructor, as baseline needs a locked Inner and the
    // responder takes its two signals from it.
    auto inner = app->inner->lock();
    // Without a refresh token the session has nothing to renew with, so plain launches stay clear
    // of renewals. Tests about renewals log in again with one.
    inner->client = set_login_tokens(inner->client, "access-1", std::nullopt);
    inner->launch_file = data / "launch.json";
    baseline(*inner);
    responder = std::make_unique<HeartbeatResponder>(inner->heartbeat_now, inner->heartbeat_done);
  }
  ~PlayTest() override {
    // Handlers still holding a reply have to be let go before the members are torn down, or the
    // server would wait for them.
    release_reply();
    responder.reset();
  }

  // Everything in place for a launch of SCUM.
  void baseline(Inner& in) {
    scripts.output = kSteamNormal;
    in.selected_game = "scum";
    in.game_status = new_game_status(kGameReady, "scum");
    in.scan_percent->store(0);
    in.game_running = false;
    Policy policy;
    policy.games = {game_entry("scum", 513710, "203.0.113.5:7777"),
                    game_entry("theisle", 376210, "isle.example-1.net:27015"),
                    game_entry("dayz", 221100, std::nullopt)};
    in.policy = policy;
    HeartbeatResponse reply;
    // SCUM has no entry of its own and so rests on this overall verdict, while the other two games
    // need the entries below to be allowed.
    reply.allowed = true;
    reply.games = {{"theisle", GameAccess{true, {}}}, {"dayz", GameAccess{true, {}}}};
    in.last_heartbeat = reply;
    in.scum_mods = ModsStatus{};
    in.scum_mods.state = "ok";
    in.feature_switches = Features::all_on();
    // Clears the time of an earlier press, so a test can tell that a refused press recorded none.
    in.launch_tracker = LaunchTracker{};
  }
  // Restores only what baseline sets. Opened links, received requests and the counters carry on,
  // so tests that press in a loop compare totals or look at the last link.
  void reset() {
    with_inner([this](Inner& in) { baseline(in); });
  }

  template <class F>
  void with_inner(F f) {
    // The lock is held while f runs, so a press belongs after the call and not inside f.
    auto inner = app->inner->lock();
    f(*inner);
  }
  CommandResult press() { return play(*app, deps); }
  // Presses on another thread, which leaves the test's thread free to advance the clock or release
  // a reply while the press waits.
  std::future<CommandResult> press_async() {
    return std::async(std::launch::async, [this] { return play(*app, deps); });
  }
  void hold_replies() {
    std::lock_guard lock(hold_mutex);
    hold_reply = true;
  }
  void release_reply() {
    {
      std::lock_guard lock(hold_mutex);
      hold_reply = false;
    }
    hold_cv.notify_all();
  }
  // A launch gets a text of its own, so a refusal that failed to come shows as "(launched)" in the
  // test's output.
  std::string error_of(const CommandResult& result) { return result ? "(launched)" : result.error(); }

  test::TempFolder local{"play-local"};
  test::TempFolder data{"play-data"};
  VirtualClock clock;
  test::RecordingEventSink events;
  test::FakeCredentialStore credentials;
  test::FakeLinkOpener links;
  test::FakeFolders folders;
  test::FakeScriptRunner scripts;
  test::HttpServer server;
  std::mutex hold_mutex;
  std::condition_variable hold_cv;
  bool hold_reply = false;
  std::unique_ptr<App> app;
  std::unique_ptr<HeartbeatResponder> responder;
  std::atomic<int> refreshes{0};
  PlayDeps deps;
};

TEST_F(PlayTest, LaunchesScumIntoTheServerAndTellsTheService) {
  auto answer = press();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(links.opened(), std::vector<std::string>{kScumUrl});
  EXPECT_EQ(refreshes.load(), 1);
  EXPECT_EQ(responder->rounds.load(), 1);

  auto requests = server.requests("POST", "/launcher/play");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(requests[0].body), (nlohmann::json{{"game", "scum"}}));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(requests[0].header("X-Device-Id"), "dev-1");

  // The clock has not moved since the press, so the time read now is the time that was recorded.
  uint64_t pressed = unix_seconds_from_ms(clock.unix_ms());
  with_inner([&](Inner& inner) {
    EXPECT_EQ(inner.launch_tracker.playPressedAt, pressed);
    EXPECT_TRUE(inner.launch_tracker.launched.empty());
  });
  // The press has to be in the file as well as in memory, so that it can be loaded again from
  // there.
  EXPECT_EQ(load_launch_tracker(data / "launch.json").playPressedAt, pressed);
}

// Each case breaks its own check and every later one, so the text shows which
// check comes first.
TEST_F(PlayTest, RefusalsComeInTheOrderOfTheChecks) {
  // apply gets the fixture as well as Inner, since the Steam cases change the script's output and
  // not the App's state.
  struct Breaker {
    std::string text;
    std::function<void(PlayTest&, Inner&)> apply;
  };
  const std::vector<Breaker> breakers = {
      {kHashingText,
       [](PlayTest&, Inner& in) {
         in.game_status = new_game_status(kGameHashing, "scum");
         in.scan_percent->store(42);
       }},
      {kRunningText, [](PlayTest&, Inner& in) { in.game_running = true; }},
      {kSteamClosedText, [](PlayTest& t, Inner&) { t.scripts.output = kSteamClosed; }},
      {kSteamRightsText, [](PlayTest& t, Inner&) { t.scripts.output = kSteamElevated; }},
      {kNoAccessText, [](PlayTest&, Inner& in) { in.last_heartbeat->allowed = false; }},
      {"Chưa cài được mod của server: disk full",
       [](PlayTest&, Inner& in) {
         in.scum_mods.state = "error";
         in.scum_mods.detail = "disk full";
         in.scum_mods.mods = {mod_row("core", "pak", false)};
       }},
  };
  for (size_t first = 0; first < breakers.size(); ++first) {
    SCOPED_TRACE("breaking from check " + std::to_string(first));
    reset();
    // Applied from the last to the first, so the earliest check's setting wins
    // where two checks share a setting.
    with_inner([&](Inner& in) {
      // Counts down to first inclusive: with six breakers and first at 2 it applies 5, 4, 3 and 2.
      // Number 2 (Steam closed) then overwrites the script output number 3 (Steam elevated) has
      // set. The decrement sits in the condition, so the unsigned index does not wrap when first
      // is 0.
      for (size_t i = breakers.size(); i-- > first;) breakers[i].apply(*this, in);
    });
    EXPECT_EQ(error_of(press()), breakers[first].text);
    // A refusal must leave no trace: neither a request to the service nor a recorded press time.
    EXPECT_TRUE(server.requests("POST", "/launcher/play").empty());
    with_inner([](Inner& in) { EXPECT_FALSE(in.launch_tracker.playPressedAt.has_value()); });
  }
  // Only the Steam-closed refusal opened anything: Steam's main window.
  EXPECT_EQ(links.opened(), std::vector<std::string>{"steam://open/main"});
}

// Uses The Isle, so the file check is seen to hold for it as well as for SCUM. The zero counts
// show that the refusal comes before the status refresh, the heartbeat round and the Steam script.
TEST_F(PlayTest, HashingRefusalRunsNothingElse) {
  with_inner([](Inner& in) {
    in.selected_game = "theisle";
    in.game_status = new_game_status(kGameHashing, "theisle");
    in.scan_percent->store(42);
  });
  EXPECT_EQ(error_of(press()), kHashingText);
  EXPECT_EQ(refreshes.load(), 0);
  EXPECT_EQ(responder->rounds.load(), 0);
  EXPECT_EQ(scripts.run_count(), 0u);
}

TEST_F(PlayTest, WaitsTwentyFiveSecondsForAHeartbeatThenRefuses) {
  responder.reset();  // nobody signed in: no heartbeat loop
  auto answer = press_async();
  // The clock may move only once the press waits on it; moved earlier, the 24 seconds would not
  // count towards the wait.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(24s);
  // The 100 ms are real time, which gives a press that ends too early the chance to show it.
  EXPECT_EQ(answer.wait_for(100ms), std::future_status::timeout);
  clock.advance(1s);
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(error_of(answer.get()), kNoHeartbeatText);
  // The Steam script has not run, so the heartbeat wait comes before the Steam check.
  EXPECT_EQ(scripts.run_count(), 0u);
  EXPECT_TRUE(links.opened().empty());
}

// The hashing status and the syncing mods would each refuse SCUM. DayZ launches in spite of both,
// without a refresh or a heartbeat round of its own.
TEST_F(PlayTest, OtherGamesSkipFileCheckAndFreshHeartbeat) {
  with_inner([](Inner& in) {
    in.selected_game = "dayz";
    in.game_status = new_game_status(kGameHashing, "dayz");
    in.scan_percent->store(42);
    in.scum_mods.state = "syncing";
  });
  auto answer = press();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(links.opened(), std::vector<std::string>{kDayzUrl});
  EXPECT_EQ(refreshes.load(), 0);
  EXPECT_EQ(responder->rounds.load(), 0);
  EXPECT_EQ(nlohmann::json::parse(server.requests("POST", "/launcher/play").at(0).body),
            (nlohmann::json{{"game", "dayz"}}));
}

TEST_F(PlayTest, RunningGameComesBeforeTheSteamCheck) {
  with_inner([](Inner& in) { in.game_running = true; });
  scripts.output = kSteamClosed;
  EXPECT_EQ(error_of(press()), kRunningText);
  // Not even the script was started, and Steam was not opened, although it counts as closed here.
  EXPECT_EQ(scripts.run_count(), 0u);
  EXPECT_TRUE(links.opened().empty());
}

TEST_F(PlayTest, UndeterminedSteamRightsDoNotBlock) {
  // No output at all and output that cannot be parsed both leave the rights unknown. Neither is
  // taken for a closed or an elevated Steam.
  for (std::optional<std::string> output : {std::optional<std::string>{}, std::optional<std::string>{"not json"}}) {
    scripts.output = output;
    auto answer = press();
    ASSERT_TRUE(answer.has_value()) << answer.error();
  }
  EXPECT_EQ(links.opened(), (std::vector<std::string>{kScumUrl, kScumUrl}));
}

TEST_F(PlayTest, SteamCheckWithoutAnAnswerCountsAsSteamClosed) {
  // The exception must not leave play: it ends as an ordinary refusal that also opens Steam.
  deps.read_steam_rights = [](App&) -> SteamRights { throw std::runtime_error("job failed"); };
  EXPECT_EQ(error_of(press()), kSteamClosedText);
  EXPECT_EQ(links.opened(), std::vector<std::string>{"steam://open/main"});
}

// SCUM needs both an allowing verdict and a policy entry to launch. The erased entry is the first
// in the list, which is SCUM's in the baseline.
TEST_F(PlayTest, AccessNeedsAnAllowingVerdictAndAPolicyEntry) {
  struct Case {
    const char* name;
    std::function<void(Inner&)> setup;
    bool launches;
  };
  const Case cases[] = {
      {"no heartbeat reply yet", [](Inner& in) { in.last_heartbeat.reset(); }, false},
      {"no policy", [](Inner& in) { in.policy.reset(); }, false},
      {"allowed but no policy entry", [](Inner& in) { in.policy->games.erase(in.policy->games.begin()); }, false},
      {"per-game entry refuses scum", [](Inner& in) { in.last_heartbeat->games["scum"] = GameAccess{false, {"x"}}; },
       false},
      {"empty game list stands for scum",
       [](Inner& in) {
         // Only an empty list lets the single-game record stand in. In the case above, where the
         // list still names the other games, SCUM counts as missing.
         in.policy->games.clear();
         in.policy->game = GamePolicy{"SCUM", 513710, "SCUM.exe", "SCUM"};
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    with_inner(c.setup);
    auto answer = press();
    if (c.launches)
      EXPECT_TRUE(answer.has_value());
    else
      EXPECT_EQ(error_of(answer), kNoAccessText);
  }
  // The single-game record has no connect address.
  EXPECT_EQ(links.opened(), std::vector<std::string>{"steam://rungameid/513710"});
}

// With rows present, the launch hangs on the missing pak mod and the state only picks the text.
// Without rows, "syncing" and "checking" still hold the press back, while "error" lets it through.
TEST_F(PlayTest, ScumModsRefuseByTheirState) {
  struct Case {
    std::string state;
    std::optional<std::string> detail;
    std::vector<ModView> rows;
    std::string expected;  // empty: launches
  };
  // The two lists differ only in which mod is missing, so the different outcomes under "waiting"
  // come from the kind alone.
  const std::vector<ModView> pak_missing = {mod_row("core", "pak", false), mod_row("vi", "locres", true)};
  const std::vector<ModView> locres_missing = {mod_row("core", "pak", true), mod_row("vi", "locres", false)};
  const Case cases[] = {
      {"error", "disk full", pak_missing, "Chưa cài được mod của server: disk full"},
      {"error", std::nullopt, pak_missing, "Chưa cài được mod của server: "},
      {"no_game", std::nullopt, pak_missing, "Không tìm thấy thư mục SCUM để cài mod của server."},
      {"waiting", std::nullopt, pak_missing, kModsBusyText},
      {"syncing", std::nullopt, {}, kModsBusyText},
      {"checking", std::nullopt, {}, kModsBusyText},
      {"waiting", std::nullopt, locres_missing, ""},
      {"error", "late", {}, ""},
  };
  size_t launches = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state + " " + c.expected);
    reset();
    with_inner([&](Inner& in) {
      in.scum_mods.state = c.state;
      in.scum_mods.detail = c.detail;
      in.scum_mods.mods = c.rows;
    });
    auto answer = press();
    if (c.expected.empty()) {
      EXPECT_TRUE(answer.has_value()) << answer.error();
      ++launches;
    } else {
      EXPECT_EQ(error_of(answer), c.expected);
    }
  }
  // reset does not clear the opened links, so their total has to equal the cases that launched. A
  // refusal that opened something would show here.
  EXPECT_EQ(links.opened().size(), launches);
}

TEST_F(PlayTest, IsleOverlaysForceBorderlessFullscreenBeforeSteam) {
  const auto client_ini = local / "TheIsle/Saved/Config/WindowsClient/GameUserSettings.ini";
  const auto windows_ini = local / "TheIsle/Saved/Config/Windows/GameUserSettings.ini";
  struct Case {
    bool isle_map;
    bool notifications;
    bool rewritten;
  };
  // Either switch alone is enough for the rewrite; with both off the files have to stay byte for
  // byte as they were.
  const Case cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.isle_map) + std::to_string(c.notifications));
    // One file has CRLF line ends and a section header, the other LF and the LastConfirmed key.
    // The comparison of bytes shows that only the value changes. Both are written anew for each
    // case, as an earlier one may have rewritten them.
    test::write_bytes(client_ini, "[ScalabilityGroups]\r\nFullscreenMode=0\r\n");
    test::write_bytes(windows_ini, "LastConfirmedFullscreenMode=0\n");
    reset();
    with_inner([&](Inner& in) {
      in.selected_game = "theisle";
      in.game_status = new_game_status(kGameReady, "theisle");
      // Starts from all switches off, so a rewrite can only be due to the two set next.
      in.feature_switches = Features::all_off();
      in.feature_switches.isleMap = c.isle_map;
      in.feature_switches.notifications = c.notifications;
    });
    auto answer = press();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(test::read_bytes(client_ini),
              c.rewritten ? "[ScalabilityGroups]\r\nFullscreenMode=1\r\n" : "[ScalabilityGroups]\r\nFullscreenMode=0\r\n");
    EXPECT_EQ(test::read_bytes(windows_ini),
              c.rewritten ? "LastConfirmedFullscreenMode=1\n" : "LastConfirmedFullscreenMode=0\n");
    EXPECT_EQ(links.opened().back(), kIsleUrl);
  }
}

TEST_F(PlayTest, BorderlessRewriteFindsTheSettingsInAVietnameseLocalAppDataFolder) {
  const std::filesystem::path base = local / test::kVietnameseName;
  // The fake environment holds UTF-8 text, so the press has to turn it back into a path correctly
  // to find the file.
  folders.env["LOCALAPPDATA"] = test::utf8_of(base);
  const auto client_ini = base / "TheIsle/Saved/Config/WindowsClient/GameUserSettings.ini";
  // Only this one file exists here, so the rewrite also has to cope with the other one missing.
  test::write_bytes(client_ini, "FullscreenMode=0\n");
  with_inner([&](Inner& in) {
    in.selected_game = "theisle";
    in.game_status = new_game_status(kGameReady, "theisle");
    in.feature_switches = Features::all_off();
    in.feature_switches.isleMap = true;
  });
  auto answer = press();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(test::read_bytes(client_ini), "FullscreenMode=1\n");
  EXPECT_EQ(links.opened().back(), kIsleUrl);
}

TEST_F(PlayTest, IsleWithoutLocalAppDataStillLaunches) {
  // The baseline has all switches on, so the press does want the rewrite but has no folder to look
  // in. It goes on to the launch without it.
  folders.env.erase("LOCALAPPDATA");
  with_inner([](Inner& in) { in.selected_game = "theisle"; });
  auto answer = press();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(links.opened(), std::vector<std::string>{kIsleUrl});
}

TEST_F(PlayTest, LinkOpenerFailureIsTheAnswerAfterThePressIsRecorded) {
  links.fail_with("no handler for steam://");
  // Without a launch file the press is kept in memory only, which the missing launch.json below
  // confirms.
  with_inner([](Inner& in) { in.launch_file.reset(); });
  EXPECT_EQ(error_of(press()), "no handler for steam://");
  with_inner([&](Inner& in) { EXPECT_EQ(in.launch_tracker.playPressedAt, unix_seconds_from_ms(clock.unix_ms())); });
  EXPECT_FALSE(std::filesystem::exists(data / "launch.json"));
  // The service has been told of the press although the link could not be opened.
  EXPECT_EQ(server.count("POST", "/launcher/play"), 1u);
}

TEST_F(PlayTest, ServiceErrorsDoNotStopTheLaunch) {
  // Takes the place of the constructor's handler for this path. The 500 is an answer like any
  // other to the press, so it does not wait for the time limit.
  server.on("POST", "/launcher/play", [](const test::Request&) { return test::Reply::json(R"({"error":"x"})", 500); });
  auto answer = press();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(links.opened(), std::vector<std::string>{kScumUrl});
}

// The service holds its reply: after five seconds of the App's clock the game
// is launched anyway, and a second press meanwhile is refused at once.
TEST_F(PlayTest, SlowServiceIsWaitedForFiveSecondsAndASecondPressIsRefused) {
  hold_replies();
  auto first = press_async();
  ASSERT_TRUE(server.wait_for("POST", "/launcher/play", 1));
  // The request has arrived, so the heartbeat wait is over and this waiter is the limit on the
  // service's reply. Advancing before it is there could leave the press waiting for good.
  ASSERT_TRUE(clock.wait_for_waiters(1));

  // Runs on the test's own thread: if the second press waited for the first, the test would hang
  // here, as nobody else moves the clock.
  EXPECT_EQ(error_of(press()), kBusyText);
  EXPECT_EQ(refreshes.load(), 1);  // the second press ran no check

  clock.advance(4s);
  EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout);
  EXPECT_TRUE(links.opened().empty());
  clock.advance(1s);
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  auto answer = first.get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(links.opened(), std::vector<std::string>{kScumUrl});
  // Lets the held handler finish and keeps the next press from being held as well.
  release_reply();

  // The flag is free again once the call has answered.
  EXPECT_TRUE(press().has_value());
}

// The Play request renews the session and the service holds the renewal:
// the press stops waiting after its limit all the same, the renewal runs on
// to its end, and a call made meanwhile waits for it and goes on with its new
// tokens instead of renewing again.
TEST_F(PlayTest, AnAbandonedRequestLeavesItsRenewalToRunOn) {
  // Shares hold_reply with the Play handler, so one switch holds back both.
  server.on("POST", "/launcher/auth/refresh", [this](const test::Request&) {
    std::unique_lock lock(hold_mutex);
    hold_cv.wait(lock, [this] { return !hold_reply; });
    return test::Reply::json(R"({"token":"access-2","refreshToken":"refresh-2","expiresIn":3600})");
  });
  // Takes only the renewed token, so a good answer proves that the call went on with the result of
  // the renewal.
  server.on("GET", "/launcher/me", [](const test::Request& r) {
    return r.header("Authorization") == "Bearer access-2" ? test::Reply::json(R"({"id":7})")
                                                          : test::Reply::json("{}", 401);
  });
  ApiClient client;
  with_inner([&](Inner& in) {
    in.client = set_login_tokens(in.client, "access-1", "refresh-1");
    // A copy of the client shares its token state with the App's, which is why the waiters and the
    // new token can be seen through it below.
    client = in.client;
  });
  // Moved before the press, so the limits of the press are counted from the new time and five more
  // seconds are enough to end its wait.
  clock.advance(481s);  // the login's tokens are due for renewal
  hold_replies();
  auto first = press_async();
  ASSERT_TRUE(server.wait_for("POST", "/launcher/auth/refresh", 1));
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(5s);
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(first.get().has_value());
  // The Play request itself was not sent, because it had to wait for new tokens first.
  EXPECT_EQ(server.count("POST", "/launcher/play"), 0u);

  auto other = std::async(std::launch::async, [client] { return api_call(client, "GET", "/launcher/me"); });
  // Polls in real time, as the number of waiters is only available by reading it. The deadline
  // turns a call that does not queue into a failure rather than a hang.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (client.refresh_waiters() != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(client.refresh_waiters(), 1u) << "the call waits for the renewal still running";
  release_reply();
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
  auto me = other.get();
  EXPECT_TRUE(me.has_value()) << format_api_error(me.error());
  // One renewal served both calls; a second would have sent refresh-1 again.
  EXPECT_EQ(server.count("POST", "/launcher/auth/refresh"), 1u);
  EXPECT_EQ(client.token_state().access_token, "access-2");
  EXPECT_EQ(credentials.secret(std::string(kCredentialService), std::string(kCredentialUser)), "refresh-2") << "the session hook was told";
  // The renewal goes on in the App's runtime after the press has answered. Only when that is idle
  // does a count of zero show that no late Play request followed.
  ASSERT_TRUE(app->runtime.wait_detached_idle(10s));
  EXPECT_EQ(server.count("POST", "/launcher/play"), 0u) << "the abandoned request is not sent afterwards";
}

// The fake community service on loopback, up before the App that talks to it
// and down after it.
class FakeServiceHost {
 protected:
  FakeServiceHost() : state(std::filesystem::path(ZORVIK_SOURCE_DIR) / "tests/support/fake_service/data") {
    fake::install_all(service, state);
    // Binding first makes the port known, so base_url is complete before the server starts to
    // listen.
    const int port = service.bind_to_any_port("127.0.0.1");
    state.base_url = "http://127.0.0.1:" + std::to_string(port);
    thread = std::thread([this] { service.listen_after_bind(); });
    // Waits until the server is up, so the App's first call finds it and the destructor has a
    // running server to stop.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!service.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
  ~FakeServiceHost() {
    // A held renewal keeps a server thread busy, and the join below would then wait for it, so the
    // hold goes first.
    state.release_renewals();
    service.stop();
    thread.join();
  }

  // Declared before the server, so it outlives the handlers that use it.
  fake::ServiceState state;
  httplib::Server service;
  std::thread thread;
};

// The order of the bases matters: the host is built first, so its address exists when PlayTest
// creates the client, and it is destroyed last, after the App that calls it.
class PlayWithFakeService : public FakeServiceHost, public PlayTest {
 protected:
  PlayWithFakeService() : PlayTest(state.base_url) {}
};

// The service spends the refresh token of a renewal it holds past the Play
// limit and then answers a new pair: the session goes on with that pair, and
// the next renewal sends the new refresh token (the old one would be refused
// and end the session).
TEST_F(PlayWithFakeService, ARenewalHeldPastThePlayLimitKeepsTheSession) {
  // The pair has to come from the service itself, which checks refresh tokens, unlike the plain
  // loopback handlers.
  const auto [access, refresh] = state.issue_session();
  with_inner([&](Inner& in) { in.client = set_login_tokens(in.client, access, refresh); });
  clock.advance(481s);  // the login's tokens are due for renewal
  // Held before the press, so that the renewal cannot finish within the limit.
  state.hold_renewals();
  auto pressed = press_async();
  ASSERT_TRUE(state.wait_renewals(1));  // the old refresh token is spent
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(5s);
  ASSERT_EQ(pressed.wait_for(10s), std::future_status::ready) << "the press does not wait for the renewal";
  auto answer = pressed.get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(links.opened(), std::vector<std::string>{kScumUrl});

  state.release_renewals();
  // Until the runtime is idle the new tokens may not be stored yet, and the checks below could
  // read the old pair.
  ASSERT_TRUE(app->runtime.wait_detached_idle(10s));
  ApiClient client = app->inner->lock()->client;
  const TokenState renewed = client.token_state();
  ASSERT_TRUE(renewed.refresh_token.has_value()) << "the session was lost";
  EXPECT_NE(*renewed.refresh_token, refresh);
  EXPECT_NE(renewed.access_token, access);
  // The saved token must change along with the one in memory, or the next start would use the
  // spent one.
  EXPECT_EQ(credentials.secret(std::string(kCredentialService), std::string(kCredentialUser)), renewed.refresh_token)
      << "the saved session holds the new refresh token";

  // Past the new pair's expiry the next call renews with the new refresh
  // token, and the service takes it.
  clock.advance(900s);
  auto me = api_me(client);
  EXPECT_TRUE(me.has_value()) << format_api_error(me.error());
  // The exact list shows two renewals in all, the first with the old token and the second with the
  // new one, so the spent token was not sent twice.
  EXPECT_EQ(state.renewal_tokens(), (std::vector<std::string>{refresh, *renewed.refresh_token}));
  EXPECT_TRUE(is_logged_in(app->inner->lock()->client));
  EXPECT_NE(credentials.secret(std::string(kCredentialService), std::string(kCredentialUser)), std::nullopt);
}

// The Play request waits for a renewal another call runs: abandoned, it
// leaves the queue at once.
TEST_F(PlayTest, AnAbandonedRequestLeavesTheRenewalQueue) {
  server.on("POST", "/launcher/auth/refresh", [this](const test::Request&) {
    std::unique_lock lock(hold_mutex);
    hold_cv.wait(lock, [this] { return !hold_reply; });
    return test::Reply::json(R"({"token":"access-2","refreshToken":"refresh-2","expiresIn":3600})");
  });
  ApiClient client;
  with_inner([&](Inner& in) {
    in.client = set_login_tokens(in.client, "access-1", "refresh-1");
    client = in.client;
  });
  // Makes the tokens due, so that the call started next begins a renewal.
  clock.advance(481s);
  hold_replies();
  auto renewing = std::async(std::launch::async, [client] { return api_call(client, "GET", "/launcher/me"); });
  // The other call must hold the renewal before the press starts; otherwise the press could begin
  // it and there would be no queue to leave.
  ASSERT_TRUE(server.wait_for("POST", "/launcher/auth/refresh", 1));

  auto first = press_async();
  // Polls for up to five seconds of real time and returns false when the count is not reached. The
  // else belongs to the if, so the loop only yields while time is left.
  auto waiters_become = [&](size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (client.refresh_waiters() != n)
      if (std::chrono::steady_clock::now() > deadline) return false;
      else std::this_thread::yield();
    return true;
  };
  ASSERT_TRUE(waiters_become(1));  // the press's request waits its turn
  ASSERT_TRUE(clock.wait_for_waiters(1));  // and the press waits for it
  clock.advance(5s);
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(first.get().has_value());
  // The renewal is still held at this point, so the queue can only have emptied because the
  // abandoned request left it.
  EXPECT_TRUE(waiters_become(0));
  release_reply();
  // Only the end of this call matters. No handler for /launcher/me is set up in this test, so its
  // result is not checked.
  ASSERT_EQ(renewing.wait_for(10s), std::future_status::ready);
  (void)renewing.get();
  EXPECT_EQ(server.count("POST", "/launcher/auth/refresh"), 1u);
}

// The flag has to be freed on the way out of a refusal too; otherwise the second press would get
// the busy text.
TEST_F(PlayTest, RefusalsReleaseTheBusyFlag) {
  with_inner([](Inner& in) { in.game_running = true; });
  EXPECT_EQ(error_of(press()), kRunningText);
  with_inner([](Inner& in) { in.game_running = false; });
  EXPECT_TRUE(press().has_value());
}

// The registered command with the launcher's own refresh and rights check on
// a given system: the refresh stores what it found (no Steam here), the token
// script goes to the system's PowerShell host, and the game is launched.
TEST_F(PlayTest, RegisteredCommandRefreshesStatusAndAsksTheSystemsPowerShell) {
  auto steam = std::make_shared<test::FakeSteamRegistry>();
  auto system = std::make_shared<GameSystem>();
  system->steam = steam;
  // The fixture owns scripts, so the shared pointer gets a deleter that does nothing.
  system->scripts = std::shared_ptr<platform::ScriptRunner>(&scripts, [](platform::ScriptRunner*) {});
  system->powershell = "/opt/ps/pwsh";
  CommandTable table;
  register_play_commands(table, system);
  const auto* entry = table.find("play");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->kind, CommandKind::Task);

  // Calls the function from the table, so the press uses the refresh and the rights check that
  // registration built from system, not the fixture's deps.
  auto answer = entry->fn(*app, Call{.name = "play"});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(links.opened(), std::vector<std::string>{kScumUrl});
  // The refresh replaced the baseline's ready status, and the press launched all the same: a game
  // that is not found does not hold it back.
  with_inner([](Inner& in) { EXPECT_EQ(in.game_status.state, kGameNoGame); });
  EXPECT_GE(steam->reads, 1);
  // runs is read directly here, so the fake's own mutex has to be held.
  std::lock_guard lock(scripts.mutex);
  ASSERT_EQ(scripts.runs.size(), 1u);
  EXPECT_EQ(scripts.runs[0].program, std::filesystem::path("/opt/ps/pwsh"));
}

}  // namespace
}  // namespace zorvik
