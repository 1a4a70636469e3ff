// An App on fakes beside a loopback service that lists signed mods and serves
// their files, and a Steam library with SCUM and The Isle in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/state.h"
#include "app/tasks/mod_sync.h"
#include "core/mods/paths.h"
#include "tests/support/dev_release_key.h"
#include "tests/support/fake_credential_store.h"
#include "tests/support/fake_folders.h"
#include "tests/support/fake_link_opener.h"
#include "tests/support/fake_steam_registry.h"
#include "tests/support/http_server.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/temp_folder.h"

namespace zorvik::test {

class ModsAppTest : public ::testing::Test {
 protected:
  ModsAppTest() {
    folders.roaming = temp / "roaming";
    folders.local = temp / "local";
    folders.env["LOCALAPPDATA"] = (temp / "localappdata").string();
    std::filesystem::create_directories(scum_dir);
    std::filesystem::create_directories(isle_dir);
    server.on("GET", "/launcher/mods", [this](const Request& r) {
      std::lock_guard lock(mutex);
      if (!list_reply.empty()) return Reply::json(list_reply, list_status);
      auto files = r.query == "game=theisle" ? isle_files : scum_files;
      return Reply::json(signed_mod_list(key, files).dump());
    });
    auto client = new_api_client(server.base_url(), clock);
    EXPECT_TRUE(client.has_value());
    // Steam is looked for only in the test's folder (not in the registry or a
    // ~/.steam of the machine running the tests).
    steam_registry.fallbacks = {steam};
    AppServices services{clock, events, credentials, links, folders};
    services.steam = &steam_registry;
    app = std::make_unique<App>(services, *client, "dev-1");
  }
  // The app's tasks and the service's handlers read the members below and
  // those of derived fixtures (another service): both stop while these are
  // all still there.
  void TearDown() override {
    app.reset();
    server.stop();
  }
  ~ModsAppTest() override {
    EXPECT_EQ(app, nullptr) << "the app outlived TearDown: its tasks could reach members that are gone";
    EXPECT_TRUE(server.stopped()) << "the service outlived TearDown: a handler could read members that are gone";
    app.reset();
  }

  // Lists the files for a game and serves their content at their urls.
  void publish(std::string_view game, std::vector<ModFile> files) {
    for (const ModFile& f : files)
      server.on("GET", f.url, [content = f.content](const Request&) {
        return Reply::text(content, 200, "application/octet-stream");
      });
    std::lock_guard lock(mutex);
    (game == "theisle" ? isle_files : scum_files) = std::move(files);
  }

  static ModFile pak(std::string id, std::string file_name, std::string content) {
    ModFile f;
    f.id = id;
    f.name = "Mod " + id;
    f.fileName = file_name;
    f.content = std::move(content);
    f.url = "/files/" + file_name;
    return f;
  }
  static ModFile translation(std::string id, std::string culture, std::string content, bool optional = false) {
    ModFile f;
    f.id = id;
    f.name = "Dich " + id;
    f.fileName = "Game.locres";
    f.content = std::move(content);
    f.kind = "locres";
    f.culture = culture;
    f.optional = optional;
    f.url = "/files/" + culture + "/" + id + "/Game.locres";
    return f;
  }

  std::expected<void, std::string> sync(std::string_view game) { return mods_sync(*app, game, key.public_base64()); }

  ModsStatus status(std::string_view game) {
    auto inner = app->inner->lock();
    return game == "theisle" ? inner->isle_mods : inner->scum_mods;
  }

  size_t downloads(const ModFile& f) { return server.count("GET", f.url); }

  std::filesystem::path scum_ini() const {
    return temp / "localappdata" / "SCUM" / "Saved" / "Config" / "WindowsNoEditor" / "GameUserSettings.ini";
  }

  TempFolder temp{"zorvik-mods-app"};
  FakeFolders folders;
  std::filesystem::path steam = temp / "local" / "Steam";
  std::filesystem::path scum_dir = steam / "steamapps" / "common" / "SCUM";
  std::filesystem::path isle_dir = steam / "steamapps" / "common" / "The Isle";
  std::filesystem::path scum_mods = scum_dir / scum_game_paths().mods_folder;
  std::filesystem::path scum_loc = scum_dir / scum_game_paths().localization_folder;
  FakeSteamRegistry steam_registry;
  HttpServer server;
  SigningKey key = SigningKey::generate();
  VirtualClock clock;
  RecordingEventSink events;
  FakeCredentialStore credentials;
  FakeLinkOpener links;
  std::mutex mutex;
  std::vector<ModFile> scum_files, isle_files;
  std::string list_reply;  // when set, answered instead of the lists
  int list_status = 200;
  std::unique_ptr<App> app;
};

}  // namespace zorvik::test
