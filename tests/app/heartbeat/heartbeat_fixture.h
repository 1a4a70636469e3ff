// A launcher App against the loopback service in virtual time, with a
// scripted machine behind the heartbeat's scan.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/state.h"
#include "app/tasks/heartbeat.h"
#include "tests/support/fake_credential_store.h"
#include "tests/support/fake_drivers.h"
#include "tests/support/fake_file_lockers.h"
#include "tests/support/fake_file_version.h"
#include "tests/support/fake_folders.h"
#include "tests/support/fake_link_opener.h"
#include "tests/support/fake_processes.h"
#include "tests/support/fake_steam_registry.h"
#include "tests/support/fake_windows.h"
#include "tests/support/http_server.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/temp_folder.h"

namespace zorvik::test {

using namespace std::chrono_literals;

inline std::string me_json(int64_t policy_version, std::string_view discord_id = "123") {
  return R"({"user":{"discordUsername":"tran","discordId":")" + std::string(discord_id) +
         R"(","privacyVersion":0},"status":{"steamLinked":true,"whitelisted":true,"flagged":[],"allowed":true,)"
         R"("reasons":[]},"policyVersion":)" +
         std::to_string(policy_version) + "}";
}

inline std::string reply_json(uint64_t next_seconds, std::string_view extra = "") {
  return R"({"allowed":true,"reasons":[],"nextHeartbeatSeconds":)" + std::to_string(next_seconds) +
         R"(,"policyVersion":3)" + std::string(extra) + "}";
}

// A process table whose refresh can be made to throw, as a scan that fails
// unexpectedly would.
class ThrowingProcessTable final : public platform::ProcessTable {
 public:
  ThrowingProcessTable(const std::vector<platform::ProcessEntry>* source, std::atomic<int>* throws)
      : source_(source), throws_(throws) {}
  void refresh() override {
    if (throws_->load() > 0) {
      throws_->fetch_sub(1);
      throw std::runtime_error("process list failed");
    }
    rows_ = *source_;
  }
  const std::vector<platform::ProcessEntry>& processes() const override { return rows_; }

 private:
  const std::vector<platform::ProcessEntry>* source_;
  std::atomic<int>* throws_;
  std::vector<platform::ProcessEntry> rows_;
};

class HeartbeatTest : public ::testing::Test {
 protected:
  HeartbeatTest() {
    server.on("GET", "/launcher/me", [this](const Request&) {
      std::lock_guard lock(mutex);
      return me_reply;
    });
    server.on("GET", "/launcher/policy", [this](const Request&) {
      std::lock_guard lock(mutex);
      return Reply::json(policy_body);
    });
    server.on("POST", "/launcher/heartbeat", [this](const Request&) {
      std::unique_lock lock(mutex);
      ++posts_arrived;
      changed.notify_all();
      changed.wait(lock, [this] { return !hold_heartbeat; });
      if (replies.empty()) return Reply::json(reply_json(60));
      Reply r = replies.front();
      if (replies.size() > 1) replies.pop_front();
      return r;
    });
    auto client = new_api_client(server.base_url(), clock);
    EXPECT_TRUE(client.has_value());
    app = std::make_unique<App>(AppServices{clock, events, credentials, links, folders}, *client, "dev-1");
    credentials.put("zorvik-launcher", "session", "access-1");
    auto inner = app->inner->lock();
    inner->client = set_login_tokens(inner->client, "access-1", std::nullopt);
  }

  // The app's loops use what derived fixtures hand them (a restart manager of
  // their own) and the service's handlers read the members below: the loops
  // end, and the last handler returns, while all of it is still there.
  void TearDown() override {
    release_heartbeat();
    app.reset();
    server.stop();
  }
  ~HeartbeatTest() override {
    EXPECT_EQ(app, nullptr) << "the app outlived TearDown: its loops could reach members that are gone";
    EXPECT_TRUE(server.stopped()) << "the service outlived TearDown: a handler could read members that are gone";
    app.reset();
  }

  void script(std::string me, std::string policy, std::vector<std::string> heartbeat_replies) {
    std::lock_guard lock(mutex);
    me_reply = Reply::json(std::move(me));
    policy_body = std::move(policy);
    replies.clear();
    for (auto& r : heartbeat_replies) replies.push_back(Reply::json(std::move(r)));
  }
  void set_me_reply(Reply r) {
    std::lock_guard lock(mutex);
    me_reply = std::move(r);
  }
  void set_heartbeat_replies(std::vector<Reply> r) {
    std::lock_guard lock(mutex);
    replies.assign(r.begin(), r.end());
  }
  void hold_heartbeats() {
    std::lock_guard lock(mutex);
    hold_heartbeat = true;
  }
  void release_heartbeat() {
    std::lock_guard lock(mutex);
    hold_heartbeat = false;
    changed.notify_all();
  }
  // Waits until n heartbeat POSTs reached the service (and are held there
  // when holding is on).
  bool wait_posts(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return posts_arrived >= n; });
  }

  HeartbeatSystem system() {
    HeartbeatSystem s;
    s.scan.new_process_table = [this]() -> std::unique_ptr<platform::ProcessTable> {
      ++tables;
      return std::make_unique<ThrowingProcessTable>(&processes, &scan_throws);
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
    return s;
  }

  void start(uint64_t session = 0) {
    install_heartbeat(*app, system());
    app->start_heartbeat(*app, session);
  }

  // Waits until round n ended (its `state` event) and the loop waits again.
  bool wait_round_end(size_t n) { return events.wait_for("state", n) && clock.wait_for_waiters(1); }

  // The service calls of the heartbeat, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.path == "/launcher/me" || r.path == "/launcher/policy" || r.path == "/launcher/heartbeat")
        out.push_back(r.method + " " + r.path);
    }
    return out;
  }

  // The scripted machine.
  std::vector<platform::ProcessEntry> processes;
  std::atomic<int> scan_throws{0};
  std::atomic<int> tables{0};
  FakeFileVersionReader versions;
  FakeWindowSystem windows;
  FakeDriverLister drivers;
  FakeRestartManager rm;
  FakeSteamRegistry steam;
  FakeFolders folders;

  VirtualClock clock;
  RecordingEventSink events;
  FakeCredentialStore credentials;
  FakeLinkOpener links;

  std::mutex mutex;
  std::condition_variable changed;
  Reply me_reply = Reply::json(me_json(3));
  std::string policy_body;
  std::deque<Reply> replies;
  bool hold_heartbeat = false;
  int posts_arrived = 0;

  // Stopped by TearDown once a held heartbeat is released.
  HttpServer server;
  std::unique_ptr<App> app;  // last: goes first, with its tasks
};

// A policy with the given version and extra members.
inline std::string policy_json(int64_t version, std::string_view extra = "") {
  return R"({"version":)" + std::to_string(version) +
         R"(,"heartbeatSeconds":30,"minLauncherVersion":"0.1.0",)"
         R"("game":{"name":"SCUM","steamAppId":513710,"processName":"SCUM.exe","installDirName":"SCUM"},)"
         R"("processBlacklist":[],"gameFiles":[])" +
         std::string(extra) + "}";
}

}  // namespace zorvik::test
