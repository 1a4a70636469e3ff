// An App built with fakes around a loopback service, in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/commands/session.h"
#include "app/state.h"
#include "tests/support/fake_credential_store.h"
#include "tests/support/fake_folders.h"
#include "tests/support/fake_link_opener.h"
#include "tests/support/http_server.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/temp_folder.h"

namespace zorvik::test {

// Gives the session tests an App wired to fakes, a loopback HTTP service and a virtual clock.
// SetUp builds it without a saved token; a test that needs one calls build() again, which drops
// the old App and everything set on it. TearDown waits for the background tasks before it destroys
// the App.
class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override { build(std::nullopt); }
  void TearDown() override {
    // There is no App if build() failed in one of its checks.
    if (app) {
      EXPECT_TRUE(app->runtime.wait_detached_idle()) << "a background task did not end";
    }
    app.reset();
  }
  // Rebuilds the App as start-up does with this saved token.
  void build(std::optional<std::string> saved) {
    // The old App must be gone before its successor is built on the same fakes.
    if (app) app.reset();
    auto client = new_api_client(server.base_url(), clock);
    ASSERT_TRUE(client.has_value());
    ApiClient c = with_device_id(with_session_token(*client, saved), "dev-1");
    app = std::make_unique<App>(AppServices{clock, events, credentials, links, folders}, c, "dev-1");
  }
  Call call(std::string name, nlohmann::json args = nlohmann::json::object()) {
    Call c;
    c.name = std::move(name);
    c.args = std::move(args);
    c.window = "main";
    return c;
  }
  // Empty when the credential store has no entry for the launcher.
  std::optional<std::string> saved_token() const {
    return credentials.secret(std::string(kCredentialService), std::string(kCredentialUser));
  }
  static Me account(std::string discord_id, std::optional<std::string> steam_id = std::nullopt,
                    uint32_t privacy = 0) {
    Me me;
    me.user.discordUsername = "member";
    me.user.discordId = std::move(discord_id);
    me.user.steamId = std::move(steam_id);
    me.user.privacyVersion = privacy;
    return me;
  }
  // The ids are pasted in unescaped. Without a Steam id the key stays and its value is null.
  static std::string me_json(const std::string& discord_id, const std::optional<std::string>& steam) {
    std::string steam_text = steam ? "\"" + *steam + "\"" : "null";
    return R"({"user":{"discordUsername":"member","discordId":")" + discord_id + R"(","steamId":)" + steam_text +
           R"(},"status":{"steamLinked":false,"whitelisted":true,"flagged":[],"allowed":true,"reasons":[]},"policyVersion":1})";
  }

  HttpServer server;
  VirtualClock clock;
  RecordingEventSink events;
  FakeCredentialStore credentials;
  FakeLinkOpener links;
  TempFolder temp{"zorvik-session"};
  // Uses temp's path, so temp must be declared before it.
  FakeFolders folders{temp.path(), temp.path()};
  std::unique_ptr<App> app;  // last: goes first
};

}  // namespace zorvik::test
