/*
 * Drives the heartbeat loop against a scripted server, a clock that moves only when a test
 * advances it, and scripted processes, files and credentials. A typical test scripts the replies,
 * starts the loop, waits for the end of a numbered round, then checks the requests sent, the
 * events emitted and the state behind app->inner. Replies and state must be in place before the
 * round that reads them. The inner lock is taken in short blocks and dropped before a wait,
 * because a round stores its results under the same lock. The first two tests need no loop and
 * check the clamp and the privacy gate alone.
 */
#include "app/tasks/heartbeat.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/settings.h"
#include "tests/support/temp_folder.h"

#include "core/util/crypto.h"
#include "heartbeat_fixture.h"

namespace zorvik {
namespace {

using namespace std::chrono_literals;
using test::me_json;
using test::policy_json;
using test::reply_json;

class Heartbeat : public test::HeartbeatTest {};

TEST(HeartbeatSeconds, HeldBetweenTenAndThreeHundred) {
  // Both limits stand in the table as values that pass unchanged, with others beyond them: 7 rises
  // to 10 and 1000 falls to 300. Zero also becomes 10, so a reply of 0 cannot make the loop run
  // without a pause.
  const std::pair<uint64_t, uint64_t> table[] = {{0, 10}, {5, 10}, {7, 10}, {10, 10}, {45, 45},
                                                 {300, 300}, {1000, 300}, {3600, 300}};
  for (auto [in, out] : table) EXPECT_EQ(clamp_heartbeat_seconds(in), out) << in;
}

TEST(PrivacyGate, ChecksRunFromTheLargerOfSixAndThePolicysVersion) {
  // The threshold is max(6, required). With 5 accepted and 0 required the gate stays shut, because
  // the floor of 6 holds even when the policy asks for nothing; 6 against 8 is shut and 8 against
  // 8 is open.
  struct Row {
    uint32_t accepted;
    uint32_t required;
    bool open;
  } rows[] = {{5, 0, false}, {6, 0, true}, {6, 6, true}, {6, 8, false}, {8, 8, true}, {0, 0, false}};
  Policy policy;
  policy.isleReplayWatch.enabled = true;
  policy.isleIniCheck.enabled = true;
  for (const auto& r : rows) {
    policy.privacyVersion = r.required;
    // The same policy serves every row, and a row that shuts the gate comes before one that
    // expects it open, so the gate must work on a copy and leave its argument alone.
    const Policy gated = gate_policy_for_scan(policy, r.accepted);
    EXPECT_EQ(gated.isleReplayWatch.enabled, r.open) << r.accepted << " / " << r.required;
    EXPECT_EQ(gated.isleIniCheck.enabled, r.open) << r.accepted << " / " << r.required;
    // Only the enabled flags may change; the other settings of a section come through whether the
    // gate is open or shut.
    EXPECT_EQ(gated.isleReplayWatch.client, policy.isleReplayWatch.client);
  }
}

TEST_F(Heartbeat, ARoundAsksForThePolicyOnlyWhenItsVersionChanged) {
  script(me_json(3), policy_json(3), {reply_json(60)});
  start();
  ASSERT_TRUE(wait_round_end(1));
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET /launcher/me", "GET /launcher/policy", "POST /launcher/heartbeat"}));

  clock.advance(60s);
  ASSERT_TRUE(wait_round_end(2));
  // Three calls from the first round and two from this one: the account reply still names version
  // 3, which is already kept, so the policy request is left out.
  EXPECT_EQ(calls().size(), 5u);
  EXPECT_EQ(calls()[3], "GET /launcher/me");
  EXPECT_EQ(calls()[4], "POST /launcher/heartbeat");

  // The new replies go in before the clock moves, since the advance starts the next round at once.
  script(me_json(4), policy_json(4), {reply_json(60)});
  clock.advance(60s);
  ASSERT_TRUE(wait_round_end(3));
  const auto all = calls();
  // The version went from 3 to 4, so this round makes all three calls again: 5 + 3 = 8.
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(all.begin() + 5, all.end()),
            (std::vector<std::string>{"GET /launcher/me", "GET /launcher/policy", "POST /launcher/heartbeat"}));

  auto inner = app->inner->lock();
  ASSERT_TRUE(inner->policy.has_value());
  EXPECT_EQ(inner->policy->version, 4);
  ASSERT_TRUE(inner->me.has_value());
  EXPECT_EQ(inner->me->policyVersion, 4);
  ASSERT_TRUE(inner->last_heartbeat.has_value());
  EXPECT_EQ(inner->last_heartbeat->nextHeartbeatSeconds, 60u);
}

// The body is compared as one string, so the order of the fields, the nulls and the empty arrays
// are all fixed by this test, not just the values.
TEST_F(Heartbeat, TheBodyOfAScriptedMachineByteForByte) {
  test::TempFolder steam_root;
  const auto game = steam_root / "steamapps/common/SCUM";
  test::write_bytes(game / "SCUM/Binaries/Win64/SCUM.exe", "game exe");
  // Of the two paks below ~mods only Other/x.pak is reported as foreign, with its path given
  // relative to ~mods; the one in the Thalvoren folder is left out.
  test::write_bytes(game / "SCUM/Content/Paks/~mods/Other/x.pak", "");
  test::write_bytes(game / "SCUM/Content/Paks/~mods/Thalvoren/ours.pak", "");
  steam.value = steam_root.path().string();
  test::TempFolder data;
  const auto cheat = data / "cheat.exe";
  test::write_bytes(cheat, "cheat");

  // The game's entry has no path, yet it still counts as running. The second entry has one, which
  // is the key to its version strings below.
  processes = {{"SCUM.exe", 40, 1'699'999'995, std::nullopt}, {"cheat.exe", 41, 1'699'000'000, cheat}};
  // The blacklist pattern MEMORY is not in the name cheat.exe; it matches this version string,
  // regardless of case. The report then carries the process name and the rule's label, not the
  // string that matched.
  versions.strings[cheat] = {"Memory \"Tool\"", std::nullopt};
  const std::string digest = sha256_hex(std::string_view("game exe"));
  // One listed file exists with the right digest and the other does not exist, which gives checked
  // 1, nothing mismatched and one missing: a missing file is not counted as checked.
  script(me_json(3),
         policy_json(3, R"(,"processBlacklist":[{"pattern":"MEMORY","label":"mem","action":"flag"}],)"
                        R"("gameFiles":[{"path":"SCUM/Binaries/Win64/SCUM.exe","sha256":")" + digest +
                            R"("},{"path":"SCUM/missing.pak","sha256":"00"}])"),
         {reply_json(60)});
  {
    auto inner = app->inner->lock();
    // Acceptances are kept per account. The report is for account 123 and must carry its 7, not
    // the higher 9 of the other account.
    inner->privacy_accepted = nlohmann::json{{"123", 7}, {"456", 9}};
    inner->game_status = new_game_status(kGameReady, "scum", game);
    // The size 8 is the length of "game exe", the content written above, and the digest is taken
    // from the same bytes.
    inner->game_status.files = {{"SCUM/Binaries/Win64/SCUM.exe", 8, digest}};
    inner->game_status.build = "12345";
    inner->replay_finds = {{"viewer.exe", std::nullopt}};
    inner->launch_tracker.playPressedAt = 1'699'999'990;  // 10 s before now; the game started 5 s after it
    inner->launch_file = data / "launch.json";
  }
  start();
  ASSERT_TRUE(wait_round_end(1));

  const auto posts = server.requests("POST", "/launcher/heartbeat");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  // clientTimeMs is the scripted clock's 1,700,000,000 s in milliseconds, the same "now" the
  // launch times above are measured from.
  EXPECT_EQ(posts[0].body,
            R"({"deviceId":"dev-1","launcherVersion":"0.28.0","privacyVersion":7,"privacyAccount":"123",)"
            R"("clientTimeMs":1700000000000,"report":{"gameRunning":true,)"
            R"("processMatches":[{"name":"cheat.exe","label":"mem"}],"windowMatches":[],"driverMatches":[],)"
            R"("hashMatches":[],"launcherHash":null,"runningGame":"scum","overlayMatches":[],)"
            R"("integrity":{"checked":1,"mismatched":[],"missing":["SCUM/missing.pak"]},"debugger":false,)"
            R"("vm":false,"foreignPaks":["Other/x.pak"],"gameBuild":"12345",)"
            R"("gameFiles":[{"path":"SCUM/Binaries/Win64/SCUM.exe","size":8,"sha256":")" +
                digest +
                R"("}],"launchedByLauncher":true,"filesGame":"scum",)"
                R"("replayReaders":[{"name":"viewer.exe","sha256":null}],"isleIniViolations":[]}})");

  auto inner = app->inner->lock();
  EXPECT_TRUE(inner->game_running);
  EXPECT_EQ(inner->game_pids, (std::vector<uint32_t>{40}));
  // The finds went out with this report, so they are taken out of the shared state; otherwise the
  // next round would send them again.
  EXPECT_TRUE(inner->replay_finds.empty());
  // The start 5 s after the press counts as the launcher's own. The process is remembered by pid
  // and start time together, and the tracker is also written to the launch file, so both copies
  // must agree.
  EXPECT_EQ(inner->launch_tracker.launched, (std::vector<GameProcess>{{40, 1'699'999'995}}));
  EXPECT_EQ(load_launch_tracker(data / "launch.json"), inner->launch_tracker);
}

TEST_F(Heartbeat, AGameNotReadySendsNoFilesAndAnUnrunGameNoVerdict) {
  script(me_json(3), policy_json(3), {reply_json(60)});
  {
    auto inner = app->inner->lock();
    // The status is still hashing, so build, files and the game they belong to are held back
    // rather than sent half done.
    inner->game_status = new_game_status(kGameHashing, "scum");
  }
  start();
  ASSERT_TRUE(wait_round_end(1));
  const auto body = nlohmann::json::parse(server.requests("POST", "/launcher/heartbeat").at(0).body);
  EXPECT_TRUE(body["report"]["gameBuild"].is_null());
  EXPECT_EQ(body["report"]["gameFiles"], nlohmann::json::array());
  EXPECT_TRUE(body["report"]["filesGame"].is_null());
  // With no game process there is nothing to judge, so the verdict is null, which differs from a
  // false for a game started elsewhere.
  EXPECT_TRUE(body["report"]["launchedByLauncher"].is_null());
  // No acceptance is stored for the account, and that is sent as 0 rather than null.
  EXPECT_EQ(body["privacyVersion"], 0);
}

TEST_F(Heartbeat, TheWaitFollowsTheReplyHeldBetweenTenAndThreeHundredSeconds) {
  const std::vector<std::pair<uint64_t, uint64_t>> rounds = {{0, 10}, {5, 10}, {45, 45}, {1000, 300}};
  std::vector<test::Reply> scripted;
  for (auto [next, wait] : rounds) scripted.push_back(test::Reply::json(reply_json(next)));
  // One reply more than the table has rows: the last advance starts a fifth round, which needs an
  // answer too.
  scripted.push_back(test::Reply::json(reply_json(60)));
  script(me_json(3), policy_json(3), {});
  set_heartbeat_replies(scripted);
  start();
  for (size_t i = 0; i < rounds.size(); ++i) {
    ASSERT_TRUE(wait_round_end(i + 1)) << i;
    // Counted after the round has ended, so a further request can only belong to the next round.
    const size_t before = server.count("GET", "/launcher/me");
    // One second short of the wait must bring no request, and the last second must bring it. After
    // a reply of 1000 that means silence at 299 s and a request at 300 s. The 150 ms are real
    // time, which gives a loop that woke too early the chance to show itself.
    clock.advance(std::chrono::seconds(rounds[i].second - 1));
    EXPECT_FALSE(server.wait_for("GET", "/launcher/me", before + 1, 150ms)) << "early after reply " << rounds[i].first;
    clock.advance(1s);
    EXPECT_TRUE(server.wait_for("GET", "/launcher/me", before + 1)) << "late after reply " << rounds[i].first;
  }
}

TEST_F(Heartbeat, AFailedRoundReportsTheErrorAndTriesAgainAfterFifteenSeconds) {
  script(me_json(3), policy_json(3), {});
  // The first report is refused and the second accepted, so one test sees both the failure and the
  // recovery.
  set_heartbeat_replies({test::Reply::text("busy", 503), test::Reply::json(reply_json(60))});
  processes = {{"SCUM.exe", 40, 5, std::nullopt}};
  start();
  ASSERT_TRUE(wait_round_end(1));
  const auto errors = events.named("heartbeat-error");
  ASSERT_EQ(errors.size(), 1u);
  // The payload is a JSON string, so the quotes belong to it.
  EXPECT_EQ(errors[0].payload, R"("server error 503: busy")");
  {
    auto inner = app->inner->lock();
    // The account and policy requests had succeeded, but their results are stored only once the
    // report is accepted, so a failed report leaves neither behind.
    EXPECT_FALSE(inner->me.has_value());
    EXPECT_FALSE(inner->policy.has_value());
    EXPECT_FALSE(inner->last_heartbeat.has_value());
    EXPECT_TRUE(inner->game_running);  // the scan's part was stored before the POST failed
  }
  // 14 s and then 1 s more enclose the retry delay of 15 s; no reply set a wait for this round.
  clock.advance(14s);
  EXPECT_FALSE(server.wait_for("GET", "/launcher/me", 2, 150ms));
  clock.advance(1s);
  ASSERT_TRUE(wait_round_end(2));
  // The policy of the failed round was not kept, so it is fetched again.
  EXPECT_EQ(server.count("GET", "/launcher/policy"), 2u);
  EXPECT_EQ(events.named("heartbeat-error").size(), 1u);
  auto inner = app->inner->lock();
  EXPECT_TRUE(inner->last_heartbeat.has_value());
}

TEST_F(Heartbeat, AFailedRoundStillRaisesHeartbeatDone) {
  script(me_json(3), policy_json(3), {});
  // The round fails at its very first request, so nothing after it can be what raises the signal.
  set_me_reply(test::Reply::text("down", 500));
  std::shared_ptr<Broadcast> done;
  {
    auto inner = app->inner->lock();
    done = inner->heartbeat_done;
  }
  // Read before the loop starts, so a round that ends before the wait below begins still counts as
  // later than this generation.
  const uint64_t seen = done->generation();
  start();
  // This limit runs on the system clock, because the scripted one stands still and would never
  // reach it.
  EXPECT_TRUE(done->wait_after(system_clock(), seen, 5s));
  EXPECT_TRUE(events.wait_for("heartbeat-error"));
  EXPECT_EQ(events.named("heartbeat-error")[0].payload, R"("server error 500: down")");
}

TEST_F(Heartbeat, HeartbeatNowEndsTheWaitAtOnceAlsoWhenRaisedDuringARound) {
  script(me_json(3), policy_json(3), {reply_json(300)});
  start();
  ASSERT_TRUE(wait_round_end(1));
  std::shared_ptr<Signal> now;
  {
    auto inner = app->inner->lock();
    now = inner->heartbeat_now;
  }
  now->raise();  // no time passes
  ASSERT_TRUE(wait_round_end(2));

  // Raised while the round is under way: the next wait ends at once.
  hold_heartbeats();
  // Uses up the 300 s wait set by the second reply. The third round then stops at its held report,
  // which is the state the raises below need.
  clock.advance(300s);
  ASSERT_TRUE(wait_posts(3));
  now->raise();
  now->raise();  // two raises count as one
  release_heartbeat();
  // Round 3 ends once its report is released. Round 4 follows with no advance of the clock,
  // because the raise made during round 3 was kept for the next wait.
  ASSERT_TRUE(wait_round_end(3));
  ASSERT_TRUE(wait_round_end(4));
  // Both raises were used up by the one wake-up, so the loop is waiting again and no fifth round
  // starts.
  EXPECT_FALSE(server.wait_for("GET", "/launcher/me", 5, 150ms));
  EXPECT_EQ(server.count("POST", "/launcher/heartbeat"), 4u);
}

TEST_F(Heartbeat, ALogoutDuringARoundEndsTheLoopAndTheRoundStoresNothing) {
  script(me_json(3), policy_json(3), {reply_json(30)});
  hold_heartbeats();
  start();
  ASSERT_TRUE(wait_posts(1));
  std::shared_ptr<Broadcast> done;
  {
    auto inner = app->inner->lock();
    inner->session_counter += 1;  // what logout does
    done = inner->heartbeat_done;
  }
  // Taken while the report is still held, so the end of this round is sure to come after it.
  const uint64_t seen = done->generation();
  release_heartbeat();
  // The round completes with a snapshot and its end (a Play waiting for it
  // goes on), and the loop ends without another heartbeat.
  ASSERT_TRUE(events.wait_for("state", 1));
  EXPECT_TRUE(app->runtime.wait_detached_idle());
  // The loop has already gone, so the signal was raised or never will be; a wait of 0 ms only asks
  // which.
  EXPECT_TRUE(done->wait_after(system_clock(), seen, 0ms));
  {
    auto inner = app->inner->lock();
    EXPECT_FALSE(inner->me.has_value());
    EXPECT_FALSE(inner->policy.has_value());
    EXPECT_FALSE(inner->last_heartbeat.has_value());
  }
  // The counts stay at one round's worth: the session is compared again before another round
  // starts.
  EXPECT_EQ(server.count("GET", "/launcher/me"), 1u);
  EXPECT_EQ(server.count("POST", "/launcher/heartbeat"), 1u);
}

TEST_F(Heartbeat, ALoopOfAnOlderSessionEndsBeforeItsFirstRound) {
  script(me_json(3), policy_json(3), {reply_json(30)});
  {
    auto inner = app->inner->lock();
    // The loop below is started for session 1 while the counter stands at 2. The mismatch is found
    // before the first request, so neither a request nor an event comes out of it.
    inner->session_counter = 2;
  }
  start(1);
  EXPECT_TRUE(app->runtime.wait_detached_idle());
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_TRUE(events.events().empty());
}

TEST_F(Heartbeat, AFinalRejectionLogsTheSessionOut) {
  script(me_json(3), policy_json(3), {reply_json(30)});
  start();
  ASSERT_TRUE(wait_round_end(1));
  // A 401 to the account request is final: the loop logs out and ends instead of trying again
  // after 15 s, and it emits no heartbeat-error.
  set_me_reply(test::Reply::status_only(401));
  std::shared_ptr<Broadcast> done;
  {
    auto inner = app->inner->lock();
    done = inner->heartbeat_done;
  }
  const uint64_t seen = done->generation();
  clock.advance(30s);
  // The first state event came from the good round and the second comes from the logout.
  ASSERT_TRUE(events.wait_for("state", 2));
  EXPECT_TRUE(app->runtime.wait_detached_idle());
  EXPECT_FALSE(done->wait_after(system_clock(), seen, 0ms));  // not raised on this path
  {
    auto inner = app->inner->lock();
    EXPECT_FALSE(inner->me.has_value());
    EXPECT_FALSE(inner->last_heartbeat.has_value());
    EXPECT_TRUE(inner->policy.has_value());  // the policy stays
    EXPECT_FALSE(is_logged_in(inner->client));
  }
  // The stored secret goes as well as the token in memory, so a later start does not pick up the
  // rejected session again.
  EXPECT_EQ(credentials.secret("zorvik-launcher", "session"), std::nullopt);
  const auto state = nlohmann::json::parse(events.named("state").back().payload);
  EXPECT_EQ(state["loggedIn"], false);
  EXPECT_TRUE(events.named("heartbeat-error").empty());
  // 300 s is the longest wait a reply can set, so a loop still alive would send its third account
  // request here.
  clock.advance(300s);
  EXPECT_FALSE(server.wait_for("GET", "/launcher/me", 3, 150ms));
}

TEST_F(Heartbeat, ARejectionArrivingAfterANewLoginLeavesTheNewSessionAlone) {
  script(me_json(3), policy_json(3), {});
  set_heartbeat_replies({test::Reply::status_only(401)});
  hold_heartbeats();
  start();
  ASSERT_TRUE(wait_posts(1));
  {
    auto inner = app->inner->lock();
    inner->session_counter += 1;  // a newer login took over
    // The rejection on its way belongs to the old token. The new one is put both in the client and
    // in the credential store, since a logout would clear both, and the checks below cover each.
    inner->client = set_login_tokens(inner->client, "access-2", std::nullopt);
  }
  credentials.put("zorvik-launcher", "session", "access-2");
  release_heartbeat();
  ASSERT_TRUE(events.wait_for("state", 1));
  EXPECT_TRUE(app->runtime.wait_detached_idle());
  EXPECT_EQ(credentials.secret("zorvik-launcher", "session"), "access-2");
  auto inner = app->inner->lock();
  EXPECT_TRUE(is_logged_in(inner->client));
}

TEST_F(Heartbeat, AScanThatFailsIsAFailedRoundAndTheNextStartsFromAFreshState) {
  script(me_json(3), policy_json(3), {reply_json(60)});
  scan_throws = 1;
  start();
  ASSERT_TRUE(wait_round_end(1));
  const auto errors = events.named("heartbeat-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload, R"("scan task panicked")");
  // The scan comes before the report, so a round whose scan fails sends none.
  EXPECT_EQ(server.count("POST", "/launcher/heartbeat"), 0u);
  // The state went down with the failed scan: a new one (with a new process
  // table) stands ready for the next round, which uses it.
  EXPECT_EQ(tables, 2);
  clock.advance(14s);
  EXPECT_FALSE(server.wait_for("GET", "/launcher/me", 2, 150ms));
  clock.advance(1s);
  ASSERT_TRUE(wait_round_end(2));
  EXPECT_EQ(server.count("POST", "/launcher/heartbeat"), 1u);
  // Still 2: this round used the state made ready after the failure and built no other process
  // table.
  EXPECT_EQ(tables, 2);
}

TEST_F(Heartbeat, ThePrivacyGateKeepsTheSettingsFileCheckOffBelowTheRequiredVersion) {
  test::TempFolder local;
  folders.env["LOCALAPPDATA"] = local.path().string();
  // This line breaks the rule below, where r.Fog in section S is a violation with any value, so an
  // empty list in the report can only come from the gate.
  test::write_bytes(local / "TheIsle/Saved/Config/Engine.ini", "[S]\nr.Fog=0\n");
  const std::string check =
      R"(,"privacyVersion":8,"isleIniCheck":{"enabled":true,"files":["Engine.ini"],"sections":["S"],)"
      R"("rules":[{"key":"r.Fog","op":"any"}]})";
  script(me_json(3), policy_json(3, check), {reply_json(60)});
  {
    auto inner = app->inner->lock();
    inner->privacy_accepted = nlohmann::json{{"123", 7}};  // below the policy's 8
  }
  start();
  ASSERT_TRUE(wait_round_end(1));
  auto body = nlohmann::json::parse(server.requests("POST", "/launcher/heartbeat").at(0).body);
  EXPECT_EQ(body["report"]["isleIniViolations"], nlohmann::json::array());
  {
    auto inner = app->inner->lock();
    // The gate works on the copy given to the scan. The stored policy keeps its own flag, so a
    // later acceptance opens the check without a new policy request.
    EXPECT_TRUE(inner->policy->isleIniCheck.enabled);  // the kept policy is not changed
    // Now 8 meets the required 8, and the next round reports the violation under the same policy.
    inner->privacy_accepted = nlohmann::json{{"123", 8}};
    inner->heartbeat_now->raise();
  }
  ASSERT_TRUE(wait_round_end(2));
  body = nlohmann::json::parse(server.requests("POST", "/launcher/heartbeat").at(1).body);
  EXPECT_EQ(body["report"]["isleIniViolations"],
            nlohmann::json::parse(R"([{"file":"Engine.ini","section":"S","key":"r.Fog","value":"0"}])"));
}

TEST_F(Heartbeat, FeatureSwitchesOfThePolicyAreAppliedWhenTheyDiffer) {
  script(me_json(3), policy_json(3, R"(,"features":{"map":false})"), {reply_json(60)});
  start();
  ASSERT_TRUE(wait_round_end(1));
  Features expected = Features::all_on();
  expected.map = false;
  {
    auto inner = app->inner->lock();
    // Two places hold the switches: feature_switches records what the policy last set, and
    // features_on holds what is in effect. Both must follow the policy.
    EXPECT_EQ(inner->feature_switches, expected);
  }
  EXPECT_EQ(*app->features_on.lock(), expected);

  // The same switches again: nothing is applied a second time.
  *app->features_on.lock() = Features::all_off();
  {
    auto inner = app->inner->lock();
    inner->heartbeat_now->raise();
  }
  ASSERT_TRUE(wait_round_end(2));
  // The all-off value written by the test survives, which shows that the policy is compared with
  // the recorded switches and that equal ones cause no write.
  EXPECT_EQ(*app->features_on.lock(), Features::all_off());

  // A policy whose switches differ again is applied again.
  script(me_json(4), policy_json(4, R"(,"features":{"map":false,"radio":false})"), {reply_json(60)});
  {
    auto inner = app->inner->lock();
    inner->heartbeat_now->raise();
  }
  ASSERT_TRUE(wait_round_end(3));
  expected.radio = false;
  // Radio is now off too, so the whole set is written again and replaces the all-off value.
  EXPECT_EQ(*app->features_on.lock(), expected);
}

// A round whose reply names a newest notification starts the fetch; the
// first fetch of an installation only stores that id.
TEST_F(Heartbeat, ANewestNotificationStartsTheFetch) {
  test::TempFolder roaming{"zorvik-heartbeat-notify"};
  // The settings file is read back below, so the roaming folder is a temporary one of this test
  // and starts without a stored id.
  folders.roaming = roaming.path();
  script(me_json(3), policy_json(3, R"(,"features":{"notifications":true})"),
         {reply_json(60, R"(,"notifyLatest":57)")});
  server.on("GET", "/launcher/notifications", [](const test::Request&) {
    return test::Reply::json(R"({"notifications":[{"id":57,"kind":"system"}]})");
  });
  start();
  ASSERT_TRUE(wait_round_end(1));
  // Read from disk on each call: the end of the round does not wait for the fetch, so the test
  // looks again until the id appears or 10 s have passed.
  auto stored = [&] { return load_settings(app->settings_file()).value("notifySeen", nlohmann::json()); };
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (stored().is_null() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_EQ(stored(), 57);
  // A first run: the newest entry alone, marked and not shown.
  const auto fetched = server.requests("GET", "/launcher/notifications");
  ASSERT_EQ(fetched.size(), 1u);
  // 56 is the announced 57 less one, so the service is asked for the newest entry and not for the
  // whole list.
  EXPECT_EQ(fetched[0].query, "after=56");
}

}  // namespace
}  // namespace zorvik
