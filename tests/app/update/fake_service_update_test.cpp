// End to end against the fake service's update area with the development key:
// a patch whose digest is wrong falls back to the full image, which is
// verified and swapped in; the state records it; later cycles ask nothing.
#include <gtest/gtest.h>

#include <thread>

#include "app/startup.h"
#include "app/tasks/self_update.h"
#include "tests/app/update/update_fixture.h"
#include "tests/support/fake_service/fake_service.h"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::status_call;

class FakeServiceUpdate : public test::UpdateAppTest {
 protected:
  FakeServiceUpdate() : state(fs::path(ZORVIK_SOURCE_DIR) / "tests/support/fake_service/data") {
    key = test::SigningKey::dev();
    fake::install_all(service, state);
    // Counted as each request arrives: the logger runs only after the reply
    // has been written, when the client may already have gone on.
    service.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex);
      hits.push_back(req.path);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    port = service.bind_to_any_port("127.0.0.1");
    state.base_url = "http://127.0.0.1:" + std::to_string(port);
    thread = std::thread([this] { service.listen_after_bind(); });
    while (!service.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    make_app(state.base_url);
  }
  // The base's TearDown has ended the app and its tasks before the service goes.
  ~FakeServiceUpdate() override {
    service.stop();
    thread.join();
  }
  size_t count(const std::string& path) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count(hits.begin(), hits.end(), path));
  }

  fake::ServiceState state;
  httplib::Server service;
  int port = 0;
  std::thread thread;
  std::vector<std::string> hits;
};

TEST_F(FakeServiceUpdate, WrongPatchDigestFallsBackToTheVerifiedFullImage) {
  test::PeImageBuilder fresh = old_builder();
  fresh.payload = "zorvik launcher 0.29.0, from the fake service";
  const std::string image = fresh.build();
  state.update_release = fake::ServiceState::UpdateRelease{
      "0.29.0", image, test::deflate_raw(test::make_delta_stream(old_image, image)), true, false};

  post_update_check(*app, exe);  // the start-up: a fresh state file
  start_self_update(*app, system());
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(3s);
  ASSERT_TRUE(shell.wait_for_calls("emit update-status", 2)) << ::testing::PrintToString(statuses());
  EXPECT_EQ(statuses()[1], status_call("ready", "0.29.0", "full download"));
  EXPECT_EQ(count("/files/update/patch"), 1u);
  EXPECT_EQ(count("/files/update/full"), 1u);
  EXPECT_EQ(test::read_text(exe), image);
  EXPECT_EQ(test::read_text(exe.string() + ".old"), old_image);
  EXPECT_EQ(test::read_text(state_file()), "{\n  \"revisions\": {},\n  \"active\": \"0.28.0\",\n  \"lastKnownGood\": "
                                           "\"0.28.0\",\n  \"pending\": \"0.29.0\",\n  \"pendingSha256\": \"" +
                                               sha256_hex(image) + "\"\n}");
  EXPECT_TRUE(app->pending_restart);
  // Later cycles make no request.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(1800s);
  }
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(count("/launcher/update"), 1u);

  // The window handler starts the restart when main gains the focus.
  on_main_window_event(shell, *app, "main", WindowEvent{WindowEventKind::Focused, true});
  ASSERT_TRUE(shell.wait_for_calls("emit update-status", 3));
  EXPECT_EQ(statuses()[2], status_call("restarting", std::nullopt, std::nullopt));
  ASSERT_TRUE(clock.wait_for_waiters(2));
  clock.advance(600ms);
  ASSERT_TRUE(wait_for_restarts(1));
  EXPECT_EQ(restarts[0], exe);
}

TEST_F(FakeServiceUpdate, NotMandatoryWithTheGameRunningWaitsAndDownloadsNothing) {
  test::PeImageBuilder fresh = old_builder();
  fresh.payload = "zorvik launcher 0.29.0";
  state.update_release = fake::ServiceState::UpdateRelease{"0.29.0", fresh.build(), std::nullopt, false, false};
  app->inner->lock()->game_running = true;
  start_self_update(*app, system());
  const std::string waiting = status_call("waiting", "0.29.0", "sẽ cập nhật khi bạn thoát game");
  for (size_t n = 1; n <= 5; ++n) {
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(n == 1 ? 3s : 30s);
    ASSERT_TRUE(shell.wait_for_calls("emit update-status", n));
    EXPECT_EQ(statuses().back(), waiting);
  }
  EXPECT_EQ(count("/launcher/update"), 1u);
  EXPECT_EQ(count("/files/update/full"), 0u);
  EXPECT_EQ(test::read_text(exe), old_image);
  // No focus restart either: nothing is staged.
  on_main_window_event(shell, *app, "main", WindowEvent{WindowEventKind::Focused, true});
  EXPECT_EQ(statuses().size(), 5u);
}

TEST_F(FakeServiceUpdate, WithoutAReleaseTheLauncherIsCurrent) {
  start_self_update(*app, system());
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(3s);
  ASSERT_TRUE(shell.wait_for_calls("emit update-status", 1));
  EXPECT_EQ(statuses()[0], status_call("current", std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace zorvik
