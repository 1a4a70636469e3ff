// The self-update loop against a loopback service in virtual time.
#include <gtest/gtest.h>

#include <thread>

#include "app/tasks/self_update.h"
#include "core/update/patch.h"
#include "tests/app/update/update_fixture.h"

namespace zorvik {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::Request;
using test::status_call;

// Changes ASCII letters only, which covers the hex digits a to f of a digest.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Fixture with a loopback service whose replies each test sets. Tests either run the whole loop
// through start() and move the virtual clock, or call run_update_cycle directly when one cycle's
// returned error matters. Statuses are counted from the start of the test, so an expected count
// includes those of earlier cycles.
class SelfUpdate : public test::UpdateAppTest {
 protected:
  // The image and its digest come first because offer() describes them. The handlers read the
  // members at each request, not when they are registered, so a test can change the reply between
  // two cycles.
  SelfUpdate() {
    new_image = new_builder().build();
    digest = sha256_hex(new_image);
    // The mutex guards the reply members, which the test body changes while the loop may be asking
    // for them.
    server.on("GET", "/launcher/update", [this](const Request&) {
      std::lock_guard lock(mutex);
      return Reply::json(reply.dump(), reply_status);
    });
    server.on("GET", "/files/full", [this](const Request&) {
      std::lock_guard lock(mutex);
      return Reply::text(full_body ? *full_body : new_image, 200, "application/octet-stream");
    });
    server.on("GET", "/files/patch", [this](const Request&) {
      std::lock_guard lock(mutex);
      return Reply::text(patch_body, 200, "application/octet-stream");
    });
    make_app(server.base_url());
  }

  // Same builder as the old image but another payload, so the two images have different digests
  // and a delta between them has something to carry.
  static test::PeImageBuilder new_builder() {
    test::PeImageBuilder b;
    b.payload = "zorvik launcher 0.29.0 with more bytes";
    return b;
  }

  // A release of 0.29.0 offered in full.
  nlohmann::json offer(bool mandatory = true) {
    // The signature covers the version and the digest together. A test that changes "sha256" must
    // therefore sign again, or the image is refused for its signature instead of for the fault
    // under test.
    return {{"upToDate", false},
            {"latest", "0.29.0"},
            {"mandatory", mandatory},
            {"sha256", digest},
            {"size", new_image.size()},
            {"signature", test::sign_update(key, "0.29.0", digest)},
            {"fullUrl", "/files/full"}};
  }
  // Replaces the whole reply, including a patch added before, so offer_patch has to be called
  // after this and not before.
  void set_reply(nlohmann::json value, int status = 200) {
    std::lock_guard lock(mutex);
    reply = std::move(value);
    reply_status = status;
  }
  // Adds the patch to the reply already set. Without an announced digest it announces the body's
  // real one, so the patch file passes its own check and a later step decides.
  void offer_patch(const std::string& body, std::optional<std::string> announced_digest = std::nullopt) {
    std::lock_guard lock(mutex);
    patch_body = body;
    reply["patch"] = {{"url", "/files/patch"}, {"size", body.size()}, {"sha256", announced_digest.value_or(sha256_hex(body))}};
  }
  // The delta applies to old_image only, so exe must hold that image when a cycle uses the patch.
  std::string good_patch() { return test::deflate_raw(test::make_delta_stream(old_image, new_image)); }

  // Returns once the loop is in its first sleep. Moving the clock before that would be lost on a
  // sleep that had not begun, and the test would hang or see the wrong count.
  void start() {
    start_self_update(*app, system());
    ASSERT_TRUE(clock.wait_for_waiters(1));
  }
  // Moves past the next sleep and waits until n statuses were sent in all.
  void advance_to_status(Duration d, size_t n) {
    // The loop must already be asleep when this is called: in a second or later round, wait for
    // the waiter first.
    clock.advance(d);
    ASSERT_TRUE(shell.wait_for_calls("emit update-status", n)) << ::testing::PrintToString(statuses());
  }
  void focus_main() {
    shell.set_focused("main", true);
  }

  std::string new_image;
  std::string digest;
  // Until a test sets another reply, the service says that the launcher is up to date.
  nlohmann::json reply = {{"upToDate", true}, {"mandatory", false}};
  int reply_status = 200;
  std::string patch_body;
  std::optional<std::string> full_body;
};

TEST_F(SelfUpdate, UpToDateIsCurrentAndTheCheckCarriesNoSession) {
  {
    // The block ends the lock before start(), as the loop uses the same state. The token is set so
    // that the missing Authorization header below means something: the client has a session and
    // the check leaves it out.
    auto inner = app->inner->lock();
    inner->client = with_session_token(inner->client, std::string("access-token"));
  }
  save_settings(app->settings_file(), "updateChannel", "beta");
  start();
  // One millisecond short of the first check at 3 s: no request may have been made, and the next 1
  // ms brings it.
  clock.advance(2999ms);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(server.count("GET", "/launcher/update"), 0u);
  advance_to_status(1ms, 1);
  EXPECT_EQ(statuses(), std::vector<std::string>{status_call("current", std::nullopt, std::nullopt)});
  // Kept as sent, for main's page when it loads again.
  EXPECT_EQ("emit update-status " + app->update_status.lock()->value_or("none"),
            status_call("current", std::nullopt, std::nullopt));
  auto requests = server.requests("GET", "/launcher/update");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "version=0.28.0&channel=beta");
  EXPECT_FALSE(requests[0].has_header("Authorization"));
  EXPECT_FALSE(requests[0].has_header("X-Device-Id"));
  EXPECT_EQ(requests[0].header("User-Agent"), "zorvik-launcher/0.28.0");
  EXPECT_EQ(test::read_text(exe), old_image);
  // The next check comes 1800 s later, with the channel read again.
  save_settings(app->settings_file(), "updateChannel", "stable");
  ASSERT_TRUE(clock.wait_for_waiters(1));
  // Again both sides of the limit: 1799 s gives no second check, one more second gives it.
  clock.advance(1799s);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(server.count("GET", "/launcher/update"), 1u);
  advance_to_status(1s, 2);
  EXPECT_EQ(server.requests("GET", "/launcher/update")[1].query, "version=0.28.0&channel=stable");
}

TEST_F(SelfUpdate, FailedChecksShowTheClientErrorText) {
  struct Row {
    std::string body;
    int status;
    std::string detail;
  };
  // One row for each kind of failure: an error status with its body in the text, a 401 with a
  // fixed text, and a 200 whose JSON lacks "mandatory" and so cannot be decoded.
  const Row rows[] = {
      {R"({"error":"down"})", 500, R"(server error 500: {"error":"down"})"},
      {"{}", 401, "not logged in"},
      {R"({"upToDate":true})", 200, "network error: error decoding response body"},
  };
  start();
  size_t n = 0;
  for (const Row& row : rows) {
    set_reply(nlohmann::json::parse(row.body), row.status);
    ASSERT_TRUE(clock.wait_for_waiters(1));
    // The first check comes after 3 s and each later one after 1800 s: a failure does not bring
    // the next check forward. Each failed check sends one status, so n counts both.
    const Duration wait = n == 0 ? Duration(3s) : Duration(1800s);
    ++n;
    advance_to_status(wait, n);
    EXPECT_EQ(statuses().back(), status_call("failed", std::nullopt, row.detail)) << row.body;
  }
}

TEST_F(SelfUpdate, FullDownloadIsVerifiedSwappedRecordedAndRestartsWhenMainHasTheFocus) {
  set_reply(offer());
  focus_main();
  start();
  advance_to_status(3s, 2);
  // The size is in whole KiB, rounded down by the integer division, and is the full image's
  // because no patch is offered.
  EXPECT_EQ(statuses()[0], status_call("downloading", "0.29.0", std::to_string(new_image.size() / 1024) + " KB"));
  EXPECT_EQ(statuses()[1], status_call("restarting", "0.29.0", "full download"));
  EXPECT_EQ(test::read_text(exe), new_image);
  EXPECT_EQ(test::read_text(exe.string() + ".old"), old_image);
  // No "active" or "lastKnownGood" here: those come from post_update_check, which this test does
  // not run. The digest is recorded so that the next start can confirm the image.
  EXPECT_EQ(test::read_text(state_file()),
            "{\n  \"revisions\": {},\n  \"pending\": \"0.29.0\",\n  \"pendingSha256\": \"" + digest + "\"\n}");
  // The restart comes 800 ms after "restarting", into the executable's path.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(799ms);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(restart_count(), 0u);
  clock.advance(1ms);
  // Waits for the detached tasks to end, the loop among them, so the restart count read next is
  // final.
  ASSERT_TRUE(app->runtime.wait_detached_idle());
  ASSERT_EQ(restart_count(), 1u);
  EXPECT_EQ(restarts[0], exe);
  // The flag is for a restart that waits for the focus. Here the cycle restarts by itself and
  // leaves it unset.
  EXPECT_FALSE(app->pending_restart);
}

TEST_F(SelfUpdate, PatchRoute) {
  set_reply(offer());
  offer_patch(good_patch(), upper(sha256_hex(good_patch())));  // an upper-case patch digest is accepted
  start();
  advance_to_status(3s, 2);
  EXPECT_EQ(statuses()[0], status_call("downloading", "0.29.0", std::to_string(good_patch().size() / 1024) + " KB"));
  EXPECT_EQ(statuses()[1], status_call("ready", "0.29.0", "patch applied"));
  // The patch alone gave the new image, so the full one is not fetched.
  EXPECT_EQ(server.count("GET", "/files/full"), 0u);
  EXPECT_EQ(test::read_text(exe), new_image);
  EXPECT_TRUE(app->pending_restart);
}

TEST_F(SelfUpdate, PatchFailuresFallBackToTheFullImage) {
  struct Row {
    std::string name;
    std::string patch;
    std::optional<std::string> announced;
  };
  // Each row breaks the patch at a later step: its digest, its decompression, its header, the
  // digest of the image it gives. In the second row the first byte, 0x07, has the low bits 111, a
  // last block of the reserved type 3, which no deflate decoder accepts. The size of the last row
  // is changed in the loop.
  const Row rows[] = {
      {"wrong patch digest", good_patch(), sha256_hex(std::string("x"))},
      {"patch that does not decompress", "\x07 not deflate", std::nullopt},
      {"patch with a wrong magic", test::deflate_raw(test::patch_stream({}, 0x1000)), std::nullopt},
      {"patch giving another image", test::deflate_raw(test::make_delta_stream(old_image, new_image + "x")),
       std::nullopt},
      {"patch larger than announced", good_patch(), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row before has installed the new image. The patches need the old one as their base, and
    // the check of exe at the end would pass without any install.
    test::write_bytes(exe, old_image);
    app->pending_restart = false;
    server.clear_requests();
    set_reply(offer());
    offer_patch(row.patch, row.announced);
    // An announced size of 10 bytes is below the real patch, so its download is stopped although
    // the digest is right.
    if (row.name == "patch larger than announced") {
      std::lock_guard lock(mutex);
      reply["patch"]["size"] = 10;
    }
    const size_t before = statuses().size();
    UpdateCycleEnd end = run_update_cycle(*app, system(), {});
    EXPECT_EQ(end.error, std::nullopt);
    // Two statuses only, "downloading" and "ready": the change from patch to full image is not
    // reported. The request counts below show that both were tried, once each.
    ASSERT_EQ(statuses().size(), before + 2);
    EXPECT_EQ(statuses().back(), status_call("ready", "0.29.0", "full download"));
    EXPECT_EQ(server.count("GET", "/files/patch"), 1u);
    EXPECT_EQ(server.count("GET", "/files/full"), 1u);
    EXPECT_EQ(test::read_text(exe), new_image);
  }
}

// The patched image is bounded by the release's announced size like the full
// download: a patch whose image passes it is dropped, and the full download
// is then refused by the same bound.
TEST_F(SelfUpdate, APatchedImagePastTheAnnouncedSizeIsNotInstalled) {
  nlohmann::json release = offer();
  // One byte less than the real image. Digest and signature still match, so nothing but the size
  // limit can refuse it.
  release["size"] = new_image.size() - 1;
  set_reply(release);
  offer_patch(good_patch());
  UpdateCycleEnd end = run_update_cycle(*app, system(), {});
  EXPECT_EQ(end.error, "download is larger than announced (" + std::to_string(new_image.size() - 1) + " bytes max)");
  EXPECT_EQ(server.count("GET", "/files/patch"), 1u);
  EXPECT_EQ(server.count("GET", "/files/full"), 1u);
  EXPECT_EQ(test::read_text(exe), old_image);
  EXPECT_FALSE(app->pending_restart);
}

TEST_F(SelfUpdate, FinalFailuresLeaveTheExecutableAlone) {
  test::PeImageBuilder console = new_builder();
  // An image that differs from a good one in its subsystem only. Its row has a right digest,
  // signature and patch, so the refusal must come from the check of the image itself.
  console.subsystem = 3;
  const std::string console_image = console.build();
  const std::string console_patch = test::deflate_raw(test::make_delta_stream(old_image, console_image));
  struct Row {
    std::string name;
    std::function<void(nlohmann::json&)> change;
    std::string detail;
    size_t full_downloads;
  };
  // A well-formed signature made with another key, so it fails at verification and not at
  // decoding.
  const std::string forged = test::SigningKey::generate().sign_base64("anything");
  // The last number tells how far a cycle got: 1 when the full image was fetched and then refused,
  // 0 when the cycle ended earlier. A patched image with the right digest but a bad signature
  // gives 0, since the full image with that digest would be the same bytes and fail the same way.
  const Row rows[] = {
      {"no fullUrl, even with a patch", [&](nlohmann::json& r) {
         r.erase("fullUrl");
         r["patch"] = {{"url", "/files/patch"}, {"size", 1}, {"sha256", "00"}};
       },
       "patch failed: incomplete update info", 0},
      {"no signature", [](nlohmann::json& r) { r.erase("signature"); }, "patch failed: incomplete update info", 0},
      {"full image not signed by the release key", [&](nlohmann::json& r) { r["signature"] = forged; },
       "update is not signed by the zorvik release key", 1},
      {"patched image not signed is not fetched in full", [&](nlohmann::json& r) {
         r["signature"] = forged;
         r["patch"] = {{"url", "/files/patch"}, {"size", good_patch().size()}, {"sha256", sha256_hex(good_patch())}};
       },
       "update is not signed by the zorvik release key", 0},
      {"patched image that is not a launcher", [&](nlohmann::json& r) {
         // Digest, signature and patch change together, otherwise the cycle would stop at one of
         // the earlier checks.
         r["sha256"] = sha256_hex(console_image);
         r["signature"] = test::sign_update(key, "0.29.0", sha256_hex(console_image));
         r["patch"] = {{"url", "/files/patch"}, {"size", console_patch.size()}, {"sha256", sha256_hex(console_patch)}};
       },
       std::string(kInvalidImageDetail), 0},
      {"full image whose digest differs", [&](nlohmann::json& r) {
         // Signed for the changed digest, so the signature fits the release and the mismatch with
         // the downloaded bytes is what fails.
         r["sha256"] = sha256_hex(std::string("other"));
         r["signature"] = test::sign_update(key, "0.29.0", sha256_hex(std::string("other")));
       },
       "downloaded update doesn't match the release (hash mismatch)", 1},
      {"full image above its announced size", [](nlohmann::json& r) { r["size"] = 100; },
       "download is larger than announced (100 bytes max)", 1},
      {"full image missing on the service", [](nlohmann::json& r) { r["fullUrl"] = "/files/none"; },
       "server error 404: ", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server.clear_requests();
    nlohmann::json r = offer();
    row.change(r);
    set_reply(r);
    {
      // Rows whose reply has no "patch" do not ask for this body, so setting it for all of them
      // does no harm.
      std::lock_guard lock(mutex);
      patch_body = row.name == "patched image that is not a launcher" ? console_patch : good_patch();
    }
    const size_t before = statuses().size();
    UpdateCycleEnd end = run_update_cycle(*app, system(), {});
    EXPECT_EQ(end.error, row.detail);
    // The cycle sends "downloading" and returns the failure as its error. Sending "failed" is left
    // to the loop, so a direct call shows one status.
    ASSERT_EQ(statuses().size(), before + 1);
    EXPECT_TRUE(statuses().back().starts_with(R"(emit update-status {"state":"downloading","version":"0.29.0",)"));
    EXPECT_EQ(server.count("GET", "/files/full"), row.full_downloads);
    EXPECT_EQ(test::read_text(exe), old_image);
    EXPECT_FALSE(std::filesystem::exists(exe.string() + ".old"));
  }
}

TEST_F(SelfUpdate, FailedCycleIsReportedByTheLoopWithNullVersion) {
  nlohmann::json r = offer();
  r.erase("fullUrl");
  set_reply(r);
  start();
  advance_to_status(3s, 2);
  EXPECT_EQ(statuses()[1], status_call("failed", std::nullopt, "patch failed: incomplete update info"));
}

TEST_F(SelfUpdate, DownloadingAnnouncesTheSizeInKiB) {
  struct Row {
    std::function<void(nlohmann::json&)> change;
    std::string detail;
  };
  // The patch size counts when there is a patch: 1048576 / 1024 = 1024. A missing size counts as
  // 0, and 2047 / 1024 is cut to 1.
  const Row rows[] = {
      {[](nlohmann::json& r) { r["patch"] = {{"url", "/files/patch"}, {"size", 1048576}, {"sha256", "00"}}; }, "1024 KB"},
      {[](nlohmann::json& r) { r.erase("size"); }, "0 KB"},
      {[](nlohmann::json& r) { r["size"] = 2047; }, "1 KB"},
  };
  for (const Row& row : rows) {
    nlohmann::json r = offer();
    r.erase("fullUrl");  // stop right after the announcement
    row.change(r);
    set_reply(r);
    (void)run_update_cycle(*app, system(), {});
    EXPECT_EQ(statuses().back(), status_call("downloading", "0.29.0", row.detail));
  }
}

TEST_F(SelfUpdate, WaitsWhileTheGameRunsUnlessMandatory) {
  set_reply(offer(false));
  // The lock is a temporary that ends with this statement, so the loop started next can take it.
  app->inner->lock()->game_running = true;
  start();
  advance_to_status(3s, 1);
  const std::string waiting = status_call("waiting", "0.29.0", "sẽ cập nhật khi bạn thoát game");
  EXPECT_EQ(statuses().back(), waiting);
  for (size_t n = 2; n <= 4; ++n) {
    ASSERT_TRUE(clock.wait_for_waiters(1));
    // The wait is 30 s: after 29 s there is no new status, and the last second brings the next
    // one.
    clock.advance(29s);
    ASSERT_TRUE(clock.wait_for_waiters(1));
    EXPECT_EQ(statuses().size(), n - 1);
    advance_to_status(1s, n);
    EXPECT_EQ(statuses().back(), waiting);
  }
  // The one reply stays in use: no further check, nothing downloaded.
  EXPECT_EQ(server.count("GET", "/launcher/update"), 1u);
  EXPECT_EQ(server.count("GET", "/files/full"), 0u);
  app->inner->lock()->game_running = false;
  ASSERT_TRUE(clock.wait_for_waiters(1));
  // Four "waiting" statuses came before, so "downloading" is the fifth and "ready" the sixth, at
  // index 5.
  advance_to_status(30s, 6);
  EXPECT_EQ(statuses()[5], status_call("ready", "0.29.0", "full download"));
  EXPECT_EQ(server.count("GET", "/launcher/update"), 1u);
}

TEST_F(SelfUpdate, MandatoryInstallsWhileTheGameRunsAndRestartsOnlyByTheWindow) {
  set_reply(offer(true));
  app->inner->lock()->game_running = true;
  focus_main();
  start();
  advance_to_status(3s, 2);
  EXPECT_EQ(statuses()[0].find("waiting"), std::string::npos);
  // The running game holds back neither the install nor this restart: with main focused the cycle
  // goes straight to "restarting". A restart begun later by a focus gain does wait for the game,
  // as the next test shows.
  EXPECT_EQ(statuses()[1], status_call("restarting", "0.29.0", "full download"));
}

TEST_F(SelfUpdate, ReadyThenNoMoreChecksAndTheFocusRestartsWithTheGameClosed) {
  set_reply(offer());
  start();  // main visible, not minimized, not focused
  advance_to_status(3s, 2);
  EXPECT_EQ(statuses()[1], status_call("ready", "0.29.0", "full download"));
  EXPECT_TRUE(app->pending_restart);
  // Later cycles only sleep.
  for (int i = 0; i < 3; ++i) {
    // The loop must be asleep again before each step, or one long advance could pass where two
    // sleeps are meant.
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(1800s);
  }
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(server.count("GET", "/launcher/update"), 1u);
  EXPECT_EQ(statuses().size(), 2u);

  // Focus while the game runs: nothing.
  app->inner->lock()->game_running = true;
  // The loop sets this hook, through which the window code starts the restart.
  ASSERT_TRUE(app->start_pending_restart);
  // Called directly and not through the hook: it returns when done, so the absence of a status can
  // be checked at once without waiting for a task.
  apply_pending_restart(*app, system(), {});
  EXPECT_EQ(statuses().size(), 2u);
  EXPECT_EQ(restart_count(), 0u);
  // With the game closed: "restarting" with nulls, the restart 600 ms later.
  app->inner->lock()->game_running = false;
  app->start_pending_restart(*app);
  ASSERT_TRUE(shell.wait_for_calls("emit update-status", 3));
  EXPECT_EQ(statuses()[2], status_call("restarting", std::nullopt, std::nullopt));
  ASSERT_TRUE(clock.wait_for_waiters(2));  // the loop and the restart task
  clock.advance(599ms);
  ASSERT_TRUE(clock.wait_for_waiters(2));
  EXPECT_EQ(restart_count(), 0u);
  clock.advance(1ms);
  ASSERT_TRUE(wait_for_restarts(1));
  EXPECT_EQ(restarts[0], exe);
}

// A new image the system cannot start (removed by an antivirus, not a
// program): the launcher goes on with the previous executable back in place,
// nothing staged, and "failed" with the start's error text.
TEST_F(SelfUpdate, ARestartThatCannotStartTheNewImagePutsThePreviousOneBackAndFails) {
  restart_error = std::make_error_code(std::errc::executable_format_error);
  // The text is made from the same error code because the system's wording differs between
  // platforms.
  const std::string start_text = format_io_failure(IoFailure::system(restart_error));
  set_reply(offer());
  focus_main();
  start();
  advance_to_status(3s, 2);
  EXPECT_EQ(statuses()[1], status_call("restarting", "0.29.0", "full download"));
  ASSERT_TRUE(clock.wait_for_waiters(1));
  advance_to_status(800ms, 3);
  ASSERT_EQ(restart_count(), 1u);
  EXPECT_EQ(statuses()[2], status_call("failed", std::nullopt, start_text));
  EXPECT_EQ(test::read_text(exe), old_image);
  EXPECT_FALSE(std::filesystem::exists(exe.string() + ".old"));
  EXPECT_FALSE(std::filesystem::exists(exe.string() + ".new"));
  // Both pending fields are gone. Had they stayed, the next start would take the old image for an
  // update still to be confirmed.
  EXPECT_EQ(test::read_text(state_file()), "{\n  \"revisions\": {}\n}");
  EXPECT_FALSE(app->pending_restart);
  // The loop goes on: the next check 1800 s later, installing again.
  restart_error = {};
  ASSERT_TRUE(clock.wait_for_waiters(1));
  // Three statuses so far, then "downloading" and "restarting" from the new cycle make five. The
  // second install also shows that the old image was put back whole.
  advance_to_status(1800s, 5);
  EXPECT_EQ(statuses()[4], status_call("restarting", "0.29.0", "full download"));
  EXPECT_EQ(test::read_text(exe), new_image);
}

TEST_F(SelfUpdate, AFocusRestartThatCannotStartTheNewImagePutsThePreviousOneBackAndFails) {
  restart_error = std::make_error_code(std::errc::no_such_file_or_directory);
  set_reply(offer());
  start();  // not focused: the restart waits for the focus
  advance_to_status(3s, 2);
  EXPECT_EQ(statuses()[1], status_call("ready", "0.29.0", "full download"));
  ASSERT_TRUE(app->pending_restart);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  // Two focus gains: two restart tasks; the first one's failure ends the second.
  app->start_pending_restart(*app);
  app->start_pending_restart(*app);
  // "downloading" and "ready" from the cycle, then one "restarting" from each task. The three
  // waiters below are the loop and the two tasks, so both tasks are in their pause before the
  // clock moves.
  ASSERT_TRUE(shell.wait_for_calls("emit update-status", 4));
  ASSERT_TRUE(clock.wait_for_waiters(3));
  clock.advance(600ms);
  ASSERT_TRUE(shell.wait_for_calls("emit update-status", 5));
  // Both restart tasks have ended; the loop sleeps on.
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (app->runtime.detached_running() > 1 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  // The tasks end in real time, hence the yield loop with its limit of 5 s. The counts below are
  // read only after this: a second restart or a second "failed" might otherwise still be on its
  // way.
  ASSERT_EQ(app->runtime.detached_running(), 1u);
  EXPECT_EQ(restart_count(), 1u);
  EXPECT_EQ(statuses()[4], status_call("failed", std::nullopt, format_io_failure(IoFailure::system(restart_error))));
  EXPECT_EQ(statuses().size(), 5u);
  EXPECT_EQ(test::read_text(exe), old_image);
  EXPECT_FALSE(std::filesystem::exists(exe.string() + ".old"));
  EXPECT_EQ(test::read_text(state_file()), "{\n  \"revisions\": {}\n}");
  EXPECT_FALSE(app->pending_restart);
  // Nothing is pending any more: the loop checks again at its next turn.
  clock.advance(1800s);
  // The sixth status is the first one of the new cycle.
  ASSERT_TRUE(shell.wait_for_calls("emit update-status", 6));
  EXPECT_EQ(server.count("GET", "/launcher/update"), 2u);
}

TEST_F(SelfUpdate, NoSwapOrRestartStartsOnceTheSessionIsEnding) {
  set_reply(offer());
  // A log-off comes while the update downloads: the image is not swapped in.
  shell.ending_session = true;
  // Giving up because of the log-off is no failure: the cycle returns no error, so the loop would
  // not report "failed".
  EXPECT_EQ(run_update_cycle(*app, system(), {}).error, std::nullopt);
  EXPECT_EQ(test::read_text(exe), old_image);
  EXPECT_FALSE(std::filesystem::exists(exe.string() + ".old"));
  EXPECT_FALSE(app->pending_restart);

  // Swapped in with `main` in front, then the session starts ending during
  // the pause before the restart: no restart.
  shell.ending_session = false;
  focus_main();
  // The cycle blocks in its 800 ms pause until the clock is moved, so it needs a thread of its own
  // while the test changes the session state.
  std::thread cycle([&] { run_update_cycle(*app, system(), {}); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  // The swap is done before the pause, so the new image is already in place when the session
  // starts ending. Only the restart is dropped.
  EXPECT_EQ(test::read_text(exe), new_image);
  shell.ending_session = true;
  clock.advance(800ms);
  cycle.join();

  // The same for the restart a focus gain starts.
  shell.ending_session = false;
  std::thread restart([&] { apply_pending_restart(*app, system(), {}); });
  // A waiter here means that apply_pending_restart has passed its first checks and is in its 600
  // ms pause. The session state must therefore be looked at again after the pause.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  shell.ending_session = true;
  clock.advance(600ms);
  restart.join();
  // Covers both halves: neither the cycle nor the focus restart got as far as starting the
  // program.
  EXPECT_EQ(restart_count(), 0u);
}

TEST_F(SelfUpdate, WithoutWindowMainTheProgramExits) {
  set_reply(offer());
  shell.remove_window("main");
  EXPECT_EQ(run_update_cycle(*app, system(), {}).error, std::nullopt);
  // With no window to return to, the program ends instead of restarting. The new image is already
  // in place and runs at the next start.
  EXPECT_EQ(shell.calls_starting("exit"), std::vector<std::string>{"exit 0"});
  EXPECT_FALSE(app->pending_restart);
  EXPECT_EQ(test::read_text(exe), new_image);
}

TEST_F(SelfUpdate, ABuildThatDoesNotInstallVerifiesAndStops) {
  set_reply(offer());
  SelfUpdateSystem checking = system();
  checking.installs = false;
  // The image is fetched and checked in full, and the cycle stops just before it would write
  // anything: no ".new" file, no state file, exe unchanged.
  EXPECT_EQ(run_update_cycle(*app, checking, {}).error, std::string(kNotInstalledDetail));
  EXPECT_EQ(server.count("GET", "/files/full"), 1u);
  EXPECT_EQ(test::read_text(exe), old_image);
  EXPECT_FALSE(std::filesystem::exists(exe.string() + ".new"));
  EXPECT_FALSE(std::filesystem::exists(state_file()));
  EXPECT_FALSE(app->pending_restart);
  // A bad image is still refused with its own text.
  nlohmann::json r = offer();
  r["signature"] = test::SigningKey::generate().sign_base64("x");
  set_reply(r);
  // The signature is checked before the installs flag, so a bad image gives its own error here
  // too.
  EXPECT_EQ(run_update_cycle(*app, checking, {}).error, "update is not signed by the zorvik release key");
}

TEST_F(SelfUpdate, DirectiveDecisions) {
  // The signature covers channel, revision, target and digest, so a case that changes one of them
  // needs a signature of its own.
  const std::string sig_ok = test::sign_directive(key, "stable", 5, "0.29.0", digest).signature;
  // Takes the offer by value, so each case builds on a fresh one. The default revision 5 is the
  // one sig_ok is signed for.
  auto with_directive = [&](nlohmann::json r, std::string target, std::string signature, uint64_t revision = 5) {
    r["directive"] = {{"channel", "stable"}, {"revision", revision}, {"target", target}, {"targetSha256", digest}};
    r["directiveSignature"] = signature;
    return r;
  };
  // A bad signature on an offer that is not up to date: "failed" with latest.
  set_reply(with_directive(offer(), "0.29.0", test::SigningKey::generate().sign_base64("x")));
  // A refused directive is reported by the cycle itself and returns no error, so the loop adds no
  // second "failed" with a null version.
  EXPECT_EQ(run_update_cycle(*app, system(), {}).error, std::nullopt);
  EXPECT_EQ(statuses().back(), status_call("failed", "0.29.0", "chỉ thị cập nhật sai chữ ký — bỏ qua"));
  // A verified directive naming another version than the offer: "failed" with the target.
  const std::string sig_other = test::sign_directive(key, "stable", 5, "0.29.5", digest).signature;
  set_reply(with_directive(offer(), "0.29.5", sig_other));
  EXPECT_EQ(run_update_cycle(*app, system(), {}).error, std::nullopt);
  EXPECT_EQ(statuses().back(), status_call("failed", "0.29.5", "máy chủ trả bản không khớp chỉ thị đã ký"));
  // Neither refused directive may leave a trace: a revision written from one would raise the floor
  // for later checks.
  EXPECT_FALSE(std::filesystem::exists(state_file()));
  // An accepted directive raises the floor before the download, which then fails.
  nlohmann::json r = with_directive(offer(), "0.29.0", sig_ok);
  r["fullUrl"] = "/files/none";
  set_reply(r);
  EXPECT_EQ(run_update_cycle(*app, system(), {}).error, "server error 404: ");
  // The floor is saved although the download failed, so a failing download cannot bring back the
  // state in which older directives are accepted.
  EXPECT_EQ(load_update_state(state_file()).revisions, (std::map<std::string, uint64_t>{{"stable", 5}}));
  // From now on an offer without a directive is not installed on this channel.
  set_reply(offer());
  EXPECT_EQ(run_update_cycle(*app, system(), {}).error, std::nullopt);
  // The floor is now 5 for "stable", and the plain offer of 0.29.0, installed without question in
  // the tests above, is treated as nothing new.
  EXPECT_EQ(statuses().back(), status_call("current", std::nullopt, std::nullopt));
  EXPECT_EQ(test::read_text(exe), old_image);
  // A directive for the running version raises the floor and stays current.
  set_reply(with_directive(offer(), "0.28.0", test::sign_directive(key, "stable", 9, "0.28.0", digest).signature, 9));
  EXPECT_EQ(run_update_cycle(*app, system(), {}).error, std::nullopt);
  EXPECT_EQ(statuses().back(), status_call("current", std::nullopt, std::nullopt));
  // The directive decides and not the offer: 0.29.0 is on offer, but the target is the running
  // 0.28.0. Revision 9 is above the floor of 5 and replaces it.
  EXPECT_EQ(load_update_state(state_file()).revisions, (std::map<std::string, uint64_t>{{"stable", 9}}));
}

}  // namespace
}  // namespace zorvik
