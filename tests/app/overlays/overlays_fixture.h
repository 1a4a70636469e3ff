// An App on a recording shell, a scripted shortcut service and a mouse hook
// of its own whose thread never starts, with its settings in a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "app/dispatch.h"
#include "app/state.h"
#include "tests/support/fake_credential_store.h"
#include "tests/support/fake_folders.h"
#include "tests/support/fake_global_shortcuts.h"
#include "tests/support/fake_link_opener.h"
#include "tests/support/fake_shell.h"
#include "tests/support/temp_folder.h"

namespace zorvik::test {

class OverlaysFixture : public ::testing::Test {
 protected:
  void SetUp() override { app = make_app(); }
  // The app uses what derived fixtures own (their loopback service, their
  // foreground windows): it ends while those are still there.
  void TearDown() override { app.reset(); }
  ~OverlaysFixture() override { EXPECT_EQ(app, nullptr) << "the app outlived TearDown: it could reach members that are gone"; }

  // Events go to the recording shell unless another sink is given.
  std::unique_ptr<App> make_app(const std::string& base = "http://127.0.0.1:1", EventSink* events = nullptr) {
    auto client = new_api_client(base, clock);
    EXPECT_TRUE(client.has_value());
    AppServices services{clock, events != nullptr ? *events : static_cast<EventSink&>(shell), credentials, links,
                         folders};
    services.shortcuts = &shortcuts;
    services.mouse_hook = &mouse_hook;
    services.foreground = foreground_service();
    return std::make_unique<App>(services, *client, "dev-1");
  }
  virtual platform::ForegroundWindows* foreground_service() { return nullptr; }

  void set_features(const Features& f) { *app->features_on.lock() = f; }

  std::string settings_text() {
    std::ifstream in(*app->settings_file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write_settings(std::string_view text) { write_bytes(*app->settings_file(), text); }

  // Runs a command through the dispatcher and hands back its one answer.
  CommandResult call(const CommandTable& table, std::string name, nlohmann::json args = nlohmann::json::object()) {
    std::optional<CommandResult> answer;
    Call c{std::move(name), std::move(args), "main", [&answer](CommandResult r) { answer = std::move(r); }};
    const std::string command = c.name;
    if (!dispatch_command(*app, table, std::move(c))) return std::unexpected("not found: " + command);
    EXPECT_TRUE(answer.has_value()) << command << " answers at once";
    return answer.value_or(std::unexpected(std::string("no answer")));
  }

  VirtualClock clock;
  FakeCredentialStore credentials;
  FakeLinkOpener links;
  TempFolder temp{"zorvik-overlays"};
  FakeFolders folders{temp.path(), temp.path()};
  FakeShell shell;
  FakeGlobalShortcuts shortcuts;
  int hook_starts = 0;
  platform::MouseHook mouse_hook{[this](platform::MouseHook&) { ++hook_starts; }};
  std::unique_ptr<App> app;
};

}  // namespace zorvik::test
