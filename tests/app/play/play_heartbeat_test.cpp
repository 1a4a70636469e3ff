// Play beside the real heartbeat loop: a saved session, a first round against
// the loopback service, then a press whose fresh round carries the verdict.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "app/commands/play.h"
#include "app/commands/session.h"
#include "app/state.h"
#include "app/tasks/heartbeat.h"
#include "tests/support/fake_credential_store.h"
#include "tests/support/fake_drivers.h"
#include "tests/support/fake_file_lockers.h"
#include "tests/support/fake_file_version.h"
#include "tests/support/fake_folders.h"
#include "tests/support/fake_link_opener.h"
#include "tests/support/fake_processes.h"
#include "tests/support/fake_script_runner.h"
#include "tests/support/fake_steam_registry.h"
#include "tests/support/fake_windows.h"
#include "tests/support/http_server.h"
#include "tests/support/recording_event_sink.h"

namespace zorvik {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMe =
    R"({"user":{"discordUsername":"tran","discordId":"123","privacyVersion":0},"status":{"steamLinked":true,)"
    R"("whitelisted":true,"flagged":[],"allowed":true,"reasons":[]},"policyVersion":3})";
// Both feature switches are off, so a press on The Isle has no overlay to prepare for. The 60
// seconds between rounds never pass here, because the tests do not advance the clock.
constexpr const char* kPolicy =
    R"({"version":3,"heartbeatSeconds":60,"minLauncherVersion":"0.1.0",)"
    R"("game":{"name":"SCUM","steamAppId":513710,"processName":"SCUM.exe","installDirName":"SCUM"},)"
    R"("games":[{"key":"scum","name":"SCUM","steamAppId":513710,"processName":"SCUM.exe","installDirName":"SCUM"},)"
    R"({"key":"theisle","name":"The Isle","steamAppId":376210,"processName":"TheIsle.exe",)"
    R"("installDirName":"The Isle","connect":"203.0.113.9:7777"}],)"
    R"("processBlacklist":[],"gameFiles":[],"features":{"isleMap":false,"notifications":false}})";

// The overall verdict is a refusal either way, so a launch can only come from the entry for
// theisle.
std::string heartbeat_reply(bool isle_allowed) {
  return std::string(R"({"allowed":false,"reasons":["r"],"nextHeartbeatSeconds":60,"policyVersion":3,)") +
         R"("games":{"theisle":{"allowed":)" + (isle_allowed ? "true" : "false") + R"(,"reasons":[]}}})";
}

// Runs the App with its real heartbeat task, while the service, the clock and the system around it
// are fakes. A test chooses the service's answer with set_heartbeat, starts the loop, waits until
// it sleeps and only then presses Play.
class PlayHeartbeatTest : public ::testing::Test {
 public:
  PlayHeartbeatTest() {
    server.on("GET", "/launcher/me", [](const test::Request&) { return test::Reply::json(kMe); });
    server.on("GET", "/launcher/policy", [](const test::Request&) { return test::Reply::json(kPolicy); });
    // The answer is read after the wait, so a reply set while a round is held is the one that
    // round gets.
    server.on("POST", "/launcher/heartbeat", [this](const test::Request&) {
      std::unique_lock lock(mutex);
      held.wait(lock, [this] { return !hold; });
      return next_heartbeat;
    });
    server.on("POST", "/launcher/play", [](const test::Request&) { return test::Reply::json("{}"); });
    // The saved session has to be in the store before the client is built, since the client's
    // token is read from there.
    credentials.put("zorvik-launcher", "session", "saved-access");
    auto client = new_api_client(server.base_url(), clock);
    EXPECT_TRUE(client.has_value());
    auto saved = read_saved_session_token(credentials);
    app = std::make_unique<App>(AppServices{clock, events, credentials, links, folders},
                                with_device_id(with_session_token(*client, saved), "dev-1"), "dev-1");
    app->inner->lock()->selected_game = "theisle";
    // Steam runs at the launcher's own level and under the same account, so the rights check lets
    // the press through.
    scripts.output = R"({"self":8192,"steam":[{"level":8192,"same":true}]})";
    deps.refresh_status = [](App&) {};
    deps.read_steam_rights = [this](App&) { return read_steam_elevation(scripts, "pwsh"); };
  }
  // A held handler is let go first: the App's heartbeat task may be waiting for that reply while
  // the App is being torn down.
  ~PlayHeartbeatTest() override {
    release_heartbeats();
    app.reset();
  }

  // Kept out of the constructor so that a test can choose the reply of the first round. The loop
  // gets pointers to the fixture's fakes, which therefore have to outlive the App.
  void start_heartbeat() {
    HeartbeatSystem s;
    s.scan.new_process_table = []() -> std::unique_ptr<platform::ProcessTable> {
      return std::make_unique<test::FakeProcessTable>();
    };
    s.scan.versions = &versions;
    s.scan.windows = &windows;
    s.scan.drivers = &drivers;
    s.scan.restart_manager = &rm;
    s.scan.folders = &folders;
    s.scan.own_pid = 1;
    s.scan.debugger_attached = [] { return false; };
    s.scan.running_in_vm = [] { return false; };
    s.steam = &steam;
    install_heartbeat(*app, s);
    app->start_heartbeat(*app, 0);
  }
  void hold_heartbeats() {
    std::lock_guard lock(mutex);
    hold = true;
  }
  // The lock is dropped before the notify, so a woken handler can take the mutex at once.
  void release_heartbeats() {
    {
      std::lock_guard lock(mutex);
      hold = false;
    }
    held.notify_all();
  }
  void set_heartbeat(test::Reply reply) {
    std::lock_guard lock(mutex);
    next_heartbeat = std::move(reply);
  }

  test::FakeFileVersionReader versions;
  test::FakeWindowSystem windows;
  test::FakeDriverLister drivers;
  test::FakeRestartManager rm;
  test::FakeSteamRegistry steam;
  test::FakeFolders folders;
  test::FakeScriptRunner scripts;
  VirtualClock clock;
  test::RecordingEventSink events;
  test::FakeCredentialStore credentials;
  test::FakeLinkOpener links;
  // Guards hold and next_heartbeat, which the test's thread writes and the server's handlers read.
  std::mutex mutex;
  std::condition_variable held;
  bool hold = false;
  test::Reply next_heartbeat = test::Reply::json(heartbeat_reply(false));
  PlayDeps deps;
  // After what its handlers read: it stops, with its handlers, before that goes.
  test::HttpServer server;
  std::unique_ptr<App> app;  // last: goes first, with its tasks
};

// The first round refuses The Isle; the press's own round allows it, and the
// press uses that fresh verdict.
TEST_F(PlayHeartbeatTest, PressUsesTheVerdictOfItsOwnRound) {
  start_heartbeat();
  // The three waits see the first round through to its end. With the request alone awaited, the
  // reply set below could still be picked up by the first round and the test would prove nothing
  // about the second.
  ASSERT_TRUE(server.wait_for("POST", "/launcher/heartbeat", 1));
  ASSERT_TRUE(events.wait_for("state", 1));
  ASSERT_TRUE(clock.wait_for_waiters(1));  // the loop sleeps until its next round
  set_heartbeat(test::Reply::json(heartbeat_reply(true)));

  auto answer = play(*app, deps);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The clock stands still, so the second round can only be the one the press asked for.
  EXPECT_EQ(server.count("POST", "/launcher/heartbeat"), 2u);
  // The address comes from the policy's connect field, with the space after +connect written as
  // %20.
  EXPECT_EQ(links.opened(), std::vector<std::string>{"steam://run/376210//+connect%20203.0.113.9:7777"});
  auto plays = server.requests("POST", "/launcher/play");
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_EQ(plays[0].body, R"({"game":"theisle"})");
  EXPECT_EQ(plays[0].header("Authorization"), "Bearer saved-access");
}

// A round that fails still ends the wait; the last good verdict decides.
TEST_F(PlayHeartbeatTest, FailedRoundEndsTheWaitWithTheLastVerdict) {
  set_heartbeat(test::Reply::json(heartbeat_reply(true)));
  start_heartbeat();
  ASSERT_TRUE(server.wait_for("POST", "/launcher/heartbeat", 1));
  ASSERT_TRUE(events.wait_for("state", 1));
  ASSERT_TRUE(clock.wait_for_waiters(1));
  // Set only once the loop sleeps, so the first round stores an allowing verdict and the press's
  // round gets the 503.
  set_heartbeat(test::Reply::json(R"({"error":"down"})", 503));

  auto answer = play(*app, deps);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The failed round did reach the service, so the launch is not due to a skipped round.
  EXPECT_EQ(server.count("POST", "/launcher/heartbeat"), 2u);
  EXPECT_EQ(links.opened(), std::vector<std::string>{"steam://run/376210//+connect%20203.0.113.9:7777"});
}

// A logout while the press's round is out: the round is cut short but still
// ends, so the press answers at once (the session is gone) instead of
// waiting its 25 s.
TEST_F(PlayHeartbeatTest, ALogoutDuringThePresssRoundEndsTheWaitAtOnce) {
  set_heartbeat(test::Reply::json(heartbeat_reply(true)));
  start_heartbeat();
  ASSERT_TRUE(server.wait_for("POST", "/launcher/heartbeat", 1));
  ASSERT_TRUE(events.wait_for("state", 1));
  ASSERT_TRUE(clock.wait_for_waiters(1));

  // Held before the press, so that its round is sure to hang in the service.
  hold_heartbeats();
  auto press = std::async(std::launch::async, [this] { return play(*app, deps); });
  // The second request is counted while its handler still holds the reply, which puts the logout
  // in the middle of the round.
  ASSERT_TRUE(server.wait_for("POST", "/launcher/heartbeat", 2));
  EXPECT_TRUE(logout(*app, Call{"logout", nlohmann::json::object(), "main", [](CommandResult) {}}).has_value());

  // No time passes on the App's clock.
  ASSERT_EQ(press.wait_for(5s), std::future_status::ready);
  auto answer = press.get();
  ASSERT_FALSE(answer.has_value());
  // This is the text for a missing verdict, not the one for a heartbeat that did not come in time,
  // so the wait was ended by the round.
  EXPECT_EQ(answer.error(), "Chưa vào được: xem danh sách kiểm tra.");
  EXPECT_TRUE(links.opened().empty());
  EXPECT_EQ(server.count("POST", "/launcher/play"), 0u);
}

}  // namespace
}  // namespace zorvik
