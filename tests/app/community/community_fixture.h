// An App on a loopback service for the community commands: every command
// of the community table registered, calls made through the dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/commands/community.h"
#include "tests/support/fake_credential_store.h"
#include "tests/support/fake_folders.h"
#include "tests/support/fake_link_opener.h"
#include "tests/support/http_server.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/temp_folder.h"

namespace zorvik::test {

class CommunityFixture : public ::testing::Test {
 protected:
  void SetUp() override { build(std::nullopt); }
  void TearDown() override {
    if (app) {
      EXPECT_TRUE(app->runtime.wait_detached_idle());
    }
  }

  // A client seeded from a saved token as start-up does.
  void build(std::optional<std::string> saved) {
    auto client = new_api_client(server.base_url(), clock);
    ASSERT_TRUE(client.has_value());
    install(with_device_id(with_session_token(*client, saved), "dev-1"));
  }
  // A client holding a fresh login's access and refresh tokens (no renewal
  // before the first request).
  void build_logged_in(std::string access, std::string refresh) {
    auto client = new_api_client(server.base_url(), clock);
    ASSERT_TRUE(client.has_value());
    install(with_device_id(set_login_tokens(*client, std::move(access), std::move(refresh)), "dev-1"));
  }
  void install(ApiClient client) {
    app.reset();
    app = std::make_unique<App>(AppServices{clock, events, credentials, links, folders}, std::move(client), "dev-1");
    table = CommandTable();
    register_community_commands(table);
  }
  void set_switches(const Features& features) { app->inner->lock()->feature_switches = features; }

  CommandResult run(std::string name, nlohmann::json args = nlohmann::json::object()) {
    std::promise<CommandResult> answer;
    Call call{.name = std::move(name), .args = std::move(args), .window = "main",
              .respond = [&](CommandResult r) { answer.set_value(std::move(r)); }};
    EXPECT_TRUE(dispatch_command(*app, table, std::move(call)));
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

  HttpServer server;
  VirtualClock clock;
  RecordingEventSink events;
  FakeCredentialStore credentials;
  FakeLinkOpener links;
  TempFolder temp{"zorvik-community"};
  FakeFolders folders{temp / "roaming", temp / "local"};
  CommandTable table;
  std::unique_ptr<App> app;
};

}  // namespace zorvik::test
